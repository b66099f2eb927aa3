#include "messaging/spotify.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include "core/http.h"
#include "core/log.h"
#include "core/secrets.h"
#include "core/signin.h"
#include "platform/credentials.h"
#include "platform/fake/credentials.h"
#include "platform/fake/launch.h"
#include "settings/store.h"
#include "tests/support/fake_host.h"
#include "tests/support/keyring_session.h"
#include "tests/support/loopback_server.h"
#include "tests/support/programs.h"
#include "tests/support/temp_env.h"

namespace tovel::spotify {
namespace {

using namespace std::chrono_literals;
using core::Json;
using test::HttpAnswer;
using test::HttpRequest;
using Result = std::expected<std::string, std::string>;

constexpr const char* kClient = "0123456789abcdefABCDEF0123456789";

// The services' answers as their typings have them (checked by the fixtures' type check).
Json fixture(const char* file, const char* name) {
    static std::map<std::string, Json> files;
    auto& j = files[file];
    if (j.is_null())
        j = Json::parse(test::read_file(std::filesystem::path(TOVEL_API_FIXTURES) / file));
    return j.at(name);
}
Json api_fixture(const char* name) { return fixture("spotify-api.json", name); }

signin::CallbackParams query_of(std::string_view target) {
    auto params =
        signin::parse_callback_request("GET " + std::string(target) + " HTTP/1.1\r\n\r\n");
    return params.value_or(signin::CallbackParams{});
}

std::string curl(const std::string& url, bool follow = false) {
    std::vector<std::string> argv = {"curl", "-s", "-i", "--max-time", "20"};
    if (follow) argv.push_back("-L");
    argv.push_back(url);
    return test::run_program(argv, {}, {}, 30s).value_or("<curl failed>");
}

// A clock that only moves when the code under test waits: the waits of a
// play take no real time, and the server sees the same time.
struct VirtualTime {
    std::shared_ptr<std::atomic<std::int64_t>> ms = std::make_shared<std::atomic<std::int64_t>>(0);
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    Clock clock() const {
        return {[ms = ms, start = start] { return start + std::chrono::milliseconds(ms->load()); },
                [ms = ms](std::chrono::milliseconds d) -> asio::awaitable<void> {
                    *ms += d.count();
                    co_return;
                }};
    }
    std::int64_t now() const { return ms->load(); }
};

// The accounts service and the Web API on one loopback server.
class Spotify : public ::testing::Test {
  protected:
    void SetUp() override {
        clear_token();
        server_.route("GET", "/authorize", [this](const HttpRequest& r) {
            auto q = query_of(r.target);
            HttpAnswer a = HttpAnswer::text(302, "");
            a.headers.push_back(
                {"Location", q["redirect_uri"] + "?" + authorize_answer_ + "&state=" + q["state"]});
            return a;
        });
        services_.clock = time_.clock();
        services_.region = [] { return std::string("BR"); };
    }
    void TearDown() override {
        http_->stop();
        clear_token();
    }

    template <class T>
    static T run_on(asio::io_context& io, asio::awaitable<T> task) {
        auto done = asio::co_spawn(io, std::move(task), asio::use_future);
        io.restart();
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (done.wait_for(0s) != std::future_status::ready &&
               std::chrono::steady_clock::now() < until)
            io.run_one_for(50ms);
        return done.get();
    }
    template <class T>
    T run(asio::awaitable<T> task) {
        return run_on(io_, std::move(task));
    }
    std::future<Result> start_connect(std::string client = kClient) {
        return std::async(std::launch::async,
                          [this, client] { return run(connect(services_, client)); });
    }
    // The authorize address once the sign-in has opened it in the browser.
    std::string opened() {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < until) {
            const auto launches = launcher_.launches();
            if (launches.size() > seen_) {
                seen_ = launches.size();
                return launches.back().args.at(0);
            }
            std::this_thread::sleep_for(5ms);
        }
        return {};
    }
    std::string log() { return test::read_file(core::local_dir() / "tovel.log"); }
    // A connected account, as a sign-in leaves it.
    void connected() {
        settings_->change([](settings::Settings& s) {
            s.spotify.client = kClient;
            s.spotify.user = "Ana";
        });
        ASSERT_TRUE(secrets_->write_secret("spotify-refresh-token", "refresh-1"));
    }
    static HttpAnswer token(std::string access, std::optional<std::string> refresh = {}) {
        Json j{{"access_token", access}, {"token_type", "Bearer"}, {"expires_in", 3600}};
        if (refresh) j["refresh_token"] = *refresh;
        return HttpAnswer::json(200, j);
    }
    std::vector<HttpRequest> api(std::string_view path) { return server_.requests_to(path); }

    test::TempEnv env_;
    test::LoopbackServer server_;
    test::ScopedEnv accounts_{"TOVEL_TEST_SPOTIFY_ACCOUNTS", server_.base()};
    test::ScopedEnv web_api_{"TOVEL_TEST_SPOTIFY_API", server_.base()};
    test::FakeHost host_;
    platform::fake::FakeCredentials store_;
    platform::fake::RecordingLauncher launcher_;
    std::shared_ptr<secrets::Secrets> secrets_ = std::make_shared<secrets::Secrets>(store_);
    std::shared_ptr<settings::SettingsStore> settings_ =
        std::make_shared<settings::SettingsStore>(settings::Settings{});
    std::shared_ptr<core::http::Client> http_ = std::make_shared<core::http::Client>();
    asio::thread_pool blocking_{2};
    asio::io_context io_;
    VirtualTime time_;
    Services services_{settings_,          host_, secrets_, blocking_,
                       io_.get_executor(), http_, nullptr,  &launcher_};
    std::string authorize_answer_ = "code=the-code";
    std::size_t seen_ = 0;
};

// --- the sign-in ---------------------------------------------------------------------

TEST_F(Spotify, ABrowserFollowingTheRedirectConnectsTheAccount) {
    server_.script("POST", "/api/token",
                   {HttpAnswer::json(200, fixture("spotify-accounts.json", "signed_in"))});
    server_.route("GET", "/v1/me",
                  [](const HttpRequest&) { return HttpAnswer::json(200, api_fixture("me")); });
    auto done = start_connect("  " + std::string(kClient) + "\t");
    const std::string authorize = opened();
    ASSERT_FALSE(authorize.empty());
    const std::string page = curl(authorize, true);
    EXPECT_NE(page.find(reply_page(true).substr(reply_page(true).find("<!doctype"))),
              std::string::npos)
        << page;
    ASSERT_EQ(done.get(), Result("Ana Lima"));

    // The authorisation address: its pairs in order, the challenge of the verifier sent later.
    const std::string query = authorize.substr(authorize.find('?') + 1);
    const auto q = query_of(authorize.substr(authorize.find("/authorize")));
    EXPECT_TRUE(query.starts_with(
        "client_id=" + std::string(kClient) +
        "&response_type=code&redirect_uri=http%3A%2F%2F127.0.0.1%3A43821%2Fcallback"
        "&scope=user-modify-playback-state+user-read-playback-state+playlist-read-private"
        "&code_challenge_method=S256&code_challenge="))
        << query;
    EXPECT_EQ(q.at("state").size(), 24u);
    const auto sent = server_.requests_to("/api/token");
    ASSERT_EQ(sent.size(), 1u);
    const auto form = query_of("/?" + sent[0].body);
    EXPECT_EQ(sent[0].body.substr(0, sent[0].body.find("&code_verifier")),
              "grant_type=authorization_code&code=the-code&redirect_uri=http%3A%2F%2F127.0.0.1%3A"
              "43821%2Fcallback&client_id=" +
                  std::string(kClient));
    EXPECT_EQ(form.at("code_verifier").size(), 64u);
    EXPECT_EQ(signin::pkce_challenge(form.at("code_verifier")), q.at("code_challenge"));
    const auto me = server_.requests_to("/v1/me");
    ASSERT_EQ(me.size(), 1u);
    EXPECT_EQ(me[0].header("Authorization"), "Bearer access-1");

    EXPECT_EQ(secrets_->read_secret("spotify-refresh-token"), "refresh-1");
    EXPECT_EQ(settings_->snapshot().spotify.client, kClient);
    EXPECT_EQ(settings_->snapshot().spotify.user, "Ana Lima");
    std::vector<std::string> events;
    for (const auto& e : host_.events()) events.push_back(e.event);
    EXPECT_NE(std::find(events.begin(), events.end(), "settings-changed"), events.end());
    ASSERT_FALSE(host_.events().empty());
    EXPECT_EQ(host_.events().back().event, "service-connected");
    EXPECT_EQ(host_.events().back().payload, (Json{{"service", "Spotify"}, {"who", "Ana Lima"}}));
    EXPECT_NE(log().find("spotify: connected"), std::string::npos);
    ASSERT_TRUE(cached_token_expiry());
    EXPECT_EQ(*cached_token_expiry(), time_.clock().now() + 3540s);
}

// The refresh token goes to the desktop's real keyring and leaves it at a disconnect.
TEST_F(Spotify, TheRefreshTokenIsKeptInTheKeyring) {
    test::KeyringSession keyring;
    auto store = platform::secret_service_credentials();
    Services services = services_;
    services.secrets = std::make_shared<secrets::Secrets>(*store);
    server_.script("POST", "/api/token",
                   {HttpAnswer::json(200, fixture("spotify-accounts.json", "signed_in"))});
    server_.route("GET", "/v1/me",
                  [](const HttpRequest&) { return HttpAnswer::json(200, api_fixture("me")); });
    auto done = std::async(std::launch::async, [&] { return run(connect(services, kClient)); });
    EXPECT_NE(curl(opened(), true).find("Pronto!"), std::string::npos);
    ASSERT_EQ(done.get(), Result("Ana Lima"));
    EXPECT_EQ(keyring.secret_tool({"lookup", "service", std::string(secrets::kService), "username",
                                   "spotify-refresh-token"}),
              "refresh-1");
    ASSERT_TRUE(disconnect(services));
    EXPECT_EQ(services.secrets->read_secret("spotify-refresh-token"), std::nullopt);
    EXPECT_EQ(settings_->snapshot().spotify.user, "");
}

TEST_F(Spotify, HowASignInEnds) {
    struct Case {
        const char* authorize;
        std::vector<HttpAnswer> tokens;
        HttpAnswer me;
        const char* page;  // the heading the browser sees
        Result result;
    };
    const std::vector<Case> cases = {
        {"error=access_denied", {}, {}, "Não deu certo", std::unexpected("cancelled")},
        {"error=server_error", {}, {}, "Não deu certo", std::unexpected("api: server_error")},
        {"nothing=here", {}, {}, "Não deu certo", std::unexpected("api: no code")},
        // A code shows the success page even when the exchange then fails.
        {"code=c",
         {HttpAnswer::json(400, {{"error", "invalid_grant"}})},
         {},
         "Pronto!",
         std::unexpected("reconnect")},
        {"code=c",
         {HttpAnswer::json(401, {{"error", "invalid_client"}})},
         {},
         "Pronto!",
         std::unexpected("badClient")},
        {"code=c",
         {HttpAnswer::json(400, {{"error", "odd"}, {"error_description", " Odd thing "}})},
         {},
         "Pronto!",
         std::unexpected("api: odd  Odd thing")},
        {"code=c", {token("a")}, {}, "Pronto!", std::unexpected("api: no refresh token")},
        {"code=c",
         {token("a", "r")},
         HttpAnswer::json(403, {{"error", {{"status", 403}}}}),
         "Pronto!",
         std::unexpected("notAllowed")},
        {"code=c",
         {token("a", "r")},
         HttpAnswer::json(200, {{"display_name", " "}, {"id", "ana.id"}}),
         "Pronto!",
         Result("ana.id")},
        {"code=c",
         {token("a", "r")},
         HttpAnswer::json(200, Json::object()),
         "Pronto!",
         Result("Spotify")},
    };
    for (const auto& c : cases) {
        authorize_answer_ = c.authorize;
        server_.script("POST", "/api/token", c.tokens);
        server_.route("GET", "/v1/me", [me = c.me](const HttpRequest&) { return me; });
        auto done = start_connect();
        const std::string page = curl(opened(), true);
        EXPECT_NE(page.find(c.page), std::string::npos) << c.authorize << "\n" << page;
        EXPECT_EQ(done.get(), c.result) << c.authorize;
        if (!c.result) {
            const std::string line = "spotify: sign-in failed (" + c.result.error() + ")";
            const std::string all = log();
            EXPECT_NE(all.find(line), std::string::npos) << all;
            EXPECT_EQ(all.find(line), all.rfind(line)) << "logged once: " << line;
        }
    }
}

TEST_F(Spotify, TheListenerAnswersOnlyTheCallbackWithItsState) {
    server_.script("POST", "/api/token", {token("a", "r")});
    server_.route("GET", "/v1/me", [](const HttpRequest&) {
        return HttpAnswer::json(200, {{"display_name", "Ana"}});
    });
    auto done = start_connect();
    const std::string authorize = opened();
    const auto q = query_of(authorize.substr(authorize.find("/authorize")));
    const std::string base = "http://127.0.0.1:43821";
    const std::string not_found(signin::kNotFound);
    EXPECT_EQ(curl(base + "/favicon.ico"), not_found);
    EXPECT_EQ(curl(base + "/callback?code=x&state=stale"), not_found);
    EXPECT_EQ(curl(base + "/callback?code=x"), not_found);
    // A second sign-in while this one waits finds the port taken.
    asio::io_context other;
    EXPECT_EQ(run_on(other, connect(services_, kClient)), Result(std::unexpected("portBusy")));
    EXPECT_EQ(curl(base + "/callback?code=x&state=" + q.at("state")), reply_page(true));
    EXPECT_EQ(done.get(), Result("Ana"));
    EXPECT_EQ(query_of("/?" + server_.requests_to("/api/token").at(0).body).at("code"), "x");
}

TEST_F(Spotify, BadClientIdsOpenNothing) {
    for (std::string id : {std::string(31, 'a'), std::string(33, 'a'), std::string(31, 'a') + "g",
                           std::string("")}) {
        EXPECT_EQ(run(connect(services_, id)), Result(std::unexpected("badClient"))) << id;
    }
    EXPECT_TRUE(launcher_.launches().empty());
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(Spotify, AClosedWindowCancelsAndTheDeadlineTimesOut) {
    auto done = start_connect();
    ASSERT_FALSE(opened().empty());
    // A closing wakes only the waits that listen already: close again until the sign-in has heard
    // it.
    for (int i = 0; i < 200 && done.wait_for(50ms) != std::future_status::ready; ++i)
        signin::signin_closed().fire();
    EXPECT_EQ(done.get(), Result(std::unexpected("cancelled")));
    services_.signin_wait = 300ms;
    EXPECT_EQ(run(connect(services_, kClient)), Result(std::unexpected("timeout")));
    // The port is free again once a sign-in has ended.
    services_.signin_wait = 300ms;
    EXPECT_EQ(run(connect(services_, kClient)), Result(std::unexpected("timeout")));
}

// --- tokens and the door to the Web API ------------------------------------------------

TEST_F(Spotify, TokenLifetimes) {
    const auto now = time_.clock().now();
    struct Case {
        Json reply;
        std::chrono::seconds lasts;
    };
    for (const Case& c : std::vector<Case>{
             {{{"access_token", "t"}, {"expires_in", 3600}}, 3540s},
             {{{"access_token", "t"}, {"expires_in", 100}}, 60s},
             {{{"access_token", "t"}, {"expires_in", 121}}, 61s},
             {{{"access_token", "t"}, {"expires_in", 0}}, 60s},
             {{{"access_token", "t"}}, 3540s},
             {{{"access_token", "t"}, {"expires_in", -5}}, 3540s},
             {{{"access_token", "t"}, {"expires_in", "3600"}}, 3540s},
         }) {
        ASSERT_EQ(store_access_token(c.reply, now), "t") << c.reply.dump();
        EXPECT_EQ(cached_token_expiry(), now + c.lasts) << c.reply.dump();
    }
    EXPECT_EQ(store_access_token({{"token_type", "Bearer"}}, now).error(), "api: no access token");
}

TEST_F(Spotify, ErrorWords) {
    struct Case {
        int status;
        Json body;
        const char* text;
    };
    for (const Case& c : std::vector<Case>{
             {403, {{"error", {{"reason", "PREMIUM_REQUIRED"}}}}, "premium"},
             {403,
              {{"error", {{"message", "Player command failed: PREMIUM required"}}}},
              "premium"},
             {404, {{"error", {{"reason", "NO_ACTIVE_DEVICE"}}}}, "noDevice"},
             {403, {{"error", {{"message", "Insufficient client Scope"}}}}, "reconnect"},
             {400,
              {{"error", {{"message", "Insufficient client scope"}}}},
              "api: 400 Insufficient client scope"},
             {429, {{"error", {{"reason", "RATE"}, {"message", "slow"}}}}, "api: 429 RATE"},
             {500, nullptr, "api: 500"},
         })
        EXPECT_EQ(api_error(c.status, c.body), c.text) << c.body.dump();
    for (auto [body, text] : std::vector<std::pair<std::string, std::string>>{
             {R"({"error":"unauthorized_client"})", "badClient"},
             {R"({"error":"invalid_client"})", "badClient"},
             {R"({"error":"invalid_grant","error_description":"revoked"})", "reconnect"},
             {R"({"error":"x","error_description":" why "})", "api: x  why"},
             {"<html>", "api:"},
         })
        EXPECT_EQ(token_error_text(body), text) << body;
}

TEST_F(Spotify, TheDoorRefreshesOnceAfterA401AndStoresARotatedToken) {
    connected();
    server_.script("POST", "/api/token", {token("t1", "refresh-2"), token("t2")});
    server_.script("GET", "/v1/me/player",
                   {HttpAnswer::json(401, Json::object()), HttpAnswer::json(200, {{"ok", 1}})});
    auto first = run(api_call(services_, "GET", "/me/player"));
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(first->body, (Json{{"ok", 1}}));
    const auto tokens = server_.requests_to("/api/token");
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0].body,
              "grant_type=refresh_token&refresh_token=refresh-1&client_id=" + std::string(kClient));
    EXPECT_EQ(query_of("/?" + tokens[1].body).at("refresh_token"), "refresh-2");
    EXPECT_EQ(secrets_->read_secret("spotify-refresh-token"), "refresh-2");
    const auto calls = api("/v1/me/player");
    EXPECT_EQ(calls[0].header("Authorization"), "Bearer t1");
    EXPECT_EQ(calls[1].header("Authorization"), "Bearer t2");

    // The cached token serves the next call; a 401 twice is "reconnect".
    server_.script("PUT", "/v1/me/player/pause", {HttpAnswer::text(204, "")});
    auto paused = run(api_call(services_, "PUT", "/me/player/pause"));
    ASSERT_TRUE(paused);
    EXPECT_EQ(paused->body, nullptr);
    EXPECT_EQ(api("/v1/me/player/pause")[0].header("Content-Length"), "0");
    EXPECT_EQ(server_.requests_to("/api/token").size(), 2u);
    server_.script("POST", "/api/token", {token("t3")});
    server_.script("GET", "/v1/me", {HttpAnswer::json(401, {}), HttpAnswer::json(401, {})});
    EXPECT_EQ(run(api_call(services_, "GET", "/me")).error(), "reconnect");
}

TEST_F(Spotify, WhatTheDoorNeedsBeforeAnyRequest) {
    EXPECT_EQ(run(api_call(services_, "GET", "/me")).error(), "notConnected");
    settings_->change([](settings::Settings& s) {
        s.spotify.client = kClient;
        s.spotify.user = "Ana";
    });
    EXPECT_EQ(run(api_call(services_, "GET", "/me")).error(), "reconnect");
    ASSERT_TRUE(secrets_->write_secret("spotify-refresh-token", "r"));
    server_.script("POST", "/api/token", {HttpAnswer::json(400, {{"error", "invalid_grant"}})});
    EXPECT_EQ(run(api_call(services_, "GET", "/me")).error(), "reconnect");
    EXPECT_EQ(api("/v1/me").size(), 0u);
}

TEST_F(Spotify, DisconnectKeepsTheClientAndAnswersAtOnceDuringASlowRefresh) {
    connected();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    server_.route("POST", "/api/token", [released](const HttpRequest&) {
        released.wait_for(10s);
        return token("late");
    });
    auto refreshing =
        std::async(std::launch::async, [this] { return run(api_call(services_, "GET", "/me")); });
    ASSERT_TRUE(server_.wait_for_requests(1));
    // The refresh holds no lock: the disconnect answers while it still waits.
    ASSERT_TRUE(disconnect(services_));
    release.set_value();
    (void)refreshing.get();
    EXPECT_EQ(settings_->snapshot().spotify.client, kClient);
    EXPECT_EQ(settings_->snapshot().spotify.user, "");
    EXPECT_EQ(secrets_->read_secret("spotify-refresh-token"), std::nullopt);
    EXPECT_NE(log().find("spotify: disconnected"), std::string::npos);
    clear_token();
    EXPECT_EQ(run(play(services_, "x", "track", false)).error(), "notConnected");
}

// --- playing ---------------------------------------------------------------------------

TEST(SpotifyPicks, FoldingKindsAndBodies) {
    for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
             {"Músicas de Verão", "musicas de verao"},
             {"  musicas de verao! ", "musicas de verao"},
             {"AÇÃO—Já, 2024", "acao ja 2024"},
             {"Ñandú   ÖL", "nandu ol"},
             {"!!!", ""},
         })
        EXPECT_EQ(fold_for_match(in), out) << in;
    for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{{"playlist", "playlist"},
                                                                           {"artist", "artist"},
                                                                           {"album", "album"},
                                                                           {"song", "track"},
                                                                           {"", "track"},
                                                                           {"Playlist", "track"}})
        EXPECT_EQ(normal_kind(in), out) << in;

    const Json own = {{"items",
                       {{{"name", "Treino"}, {"uri", "spotify:playlist:1"}},
                        {{"name", "musicas de verao!"}, {"uri", "spotify:playlist:2"}},
                        {{"name", "Verão 2020"}, {"uri", "spotify:playlist:3"}},
                        {{"name", "Verão sem uri"}}}}};
    EXPECT_EQ(pick_own_playlist("Músicas de Verão", own)->uri, "spotify:playlist:2");
    EXPECT_EQ(pick_own_playlist("verão", own)->uri, "spotify:playlist:2");
    EXPECT_EQ(pick_own_playlist("minha playlist de treino", own)->uri, "spotify:playlist:1");
    EXPECT_FALSE(pick_own_playlist("verão sem uri", own));
    EXPECT_FALSE(pick_own_playlist("jazz", own));

    const Json tracks = {{"tracks",
                          {{"items",
                            {{{"name", "no uri"}},
                             {{"name", "Oceano"},
                              {"uri", "spotify:track:9"},
                              {"artists", {{{"name", "Djavan"}}}},
                              {"album", {{"uri", "spotify:album:4"}}}}}}}}};
    const auto pick = pick_search_result("track", tracks);
    ASSERT_TRUE(pick);
    EXPECT_EQ(pick->uri, "spotify:track:9");
    EXPECT_EQ(pick->name, "Oceano");
    EXPECT_EQ(pick->by, "Djavan");
    EXPECT_EQ(album_of_track("spotify:track:9", tracks), "spotify:album:4");
    EXPECT_EQ(
        play_body("track", *pick, "spotify:album:4"),
        Json::parse(R"({"context_uri":"spotify:album:4","offset":{"uri":"spotify:track:9"}})"));
    EXPECT_EQ(play_body("track", *pick, std::nullopt),
              Json::parse(R"({"uris":["spotify:track:9"]})"));
    const Json lists = {{"playlists",
                         {{"items",
                           {{{"name", "Mix"},
                             {"uri", "spotify:playlist:7"},
                             {"owner", {{"display_name", "Rita"}}}}}}}}};
    EXPECT_EQ(pick_search_result("playlist", lists)->by, "Rita");
    EXPECT_EQ(play_body("playlist", *pick_search_result("playlist", lists), std::nullopt),
              Json::parse(R"({"context_uri":"spotify:playlist:7"})"));
    EXPECT_EQ(pick_search_result("artist", {{"artists", {{"items", {{{"uri", "u"}}}}}}})->by, "");
}

TEST(SpotifyMarket, TheLocalesTerritory) {
    struct Case {
        std::optional<std::string> all, address, lang;
        std::string region;
    };
    for (const Case& c : std::vector<Case>{
             {std::nullopt, std::nullopt, "pt_BR.UTF-8", "BR"},
             {"en_US.UTF-8", "de_DE", "pt_BR.UTF-8", "US"},
             {std::nullopt, "de_AT@euro", "pt_BR.UTF-8", "AT"},
             {"", std::nullopt, "fr_CA", "CA"},
             {std::nullopt, std::nullopt, "C.UTF-8", ""},
             {std::nullopt, std::nullopt, std::nullopt, ""},
         }) {
        test::ScopedEnv all("LC_ALL", c.all), address("LC_ADDRESS", c.address),
            lang("LANG", c.lang);
        EXPECT_EQ(locale_region(), c.region) << c.lang.value_or("-");
    }
}

class SpotifyPlay : public Spotify {
  protected:
    void SetUp() override {
        Spotify::SetUp();
        connected();
        server_.route("POST", "/api/token", [](const HttpRequest&) { return token("t"); });
        server_.route("GET", "/v1/search", [](const HttpRequest&) {
            return HttpAnswer::json(200, api_fixture("search_tracks"));
        });
        server_.route("GET", "/v1/me/player", [this](const HttpRequest&) {
            ++checks_;
            return HttpAnswer::json(200, api_fixture(playing_ ? "playing" : "paused"));
        });
    }
    std::vector<std::string> plays() {
        std::vector<std::string> out;
        for (const auto& r : server_.requests())
            if (r.method == "PUT") out.push_back(r.target);
        return out;
    }
    std::atomic<bool> playing_{true};
    std::atomic<int> checks_{0};
};

TEST_F(SpotifyPlay, ASearchResultPlaysInItsAlbum) {
    server_.script("PUT", "/v1/me/player/play", {HttpAnswer::text(204, "")});
    auto done = run(play(services_, "  Oceano  ", "song", false));
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(*done, (Json{{"name", "Oceano"}, {"by", "Djavan"}}));
    const auto search = api("/v1/search");
    ASSERT_EQ(search.size(), 1u);
    EXPECT_EQ(search[0].target, "/v1/search?q=Oceano&type=track&limit=5&market=BR");
    EXPECT_EQ(
        api("/v1/me/player/play")[0].json(),
        Json::parse(R"({"context_uri":"spotify:album:4","offset":{"uri":"spotify:track:9"}})"));
    EXPECT_EQ(checks_, 1);
    EXPECT_NE(log().find("spotify: playing a track"), std::string::npos);

    // Without a two-letter region no market is sent; a blank query asks nothing.
    services_.region = [] { return std::string("BRA"); };
    server_.script("PUT", "/v1/me/player/play", {HttpAnswer::text(204, "")});
    ASSERT_TRUE(run(play(services_, "Oceano", "track", false)));
    EXPECT_EQ(api("/v1/search").back().target, "/v1/search?q=Oceano&type=track&limit=5");
    const std::size_t asked = server_.requests().size();
    EXPECT_EQ(run(play(services_, "   ", "track", false)).error(), "notFound");
    EXPECT_EQ(server_.requests().size(), asked);
    EXPECT_NE(log().find("spotify: play failed (notFound)"), std::string::npos);
}

TEST_F(SpotifyPlay, AnOwnPlaylistIsPlayedWithoutASearch) {
    server_.route("GET", "/v1/me/playlists", [](const HttpRequest&) {
        return HttpAnswer::json(200, api_fixture("my_playlists"));
    });
    server_.script("PUT", "/v1/me/player/play", {HttpAnswer::text(204, "")});
    auto done = run(play(services_, "Músicas de Verão", "playlist", true));
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(*done, (Json{{"name", "musicas de verao!"}, {"by", ""}}));
    EXPECT_EQ(api("/v1/me/playlists")[0].target, "/v1/me/playlists?limit=50");
    EXPECT_TRUE(api("/v1/search").empty());
    EXPECT_EQ(api("/v1/me/player/play")[0].json(), (Json{{"context_uri", "spotify:playlist:2"}}));
}

TEST_F(SpotifyPlay, NoDeviceWakesTheAppAndPlaysOnTheFirstThatComes) {
    // A device shows up five seconds after the first look, when the app was woken.
    std::atomic<std::int64_t> woken{-1};
    server_.route("GET", "/v1/me/player/devices", [&](const HttpRequest&) {
        if (woken < 0) woken = time_.now();
        return HttpAnswer::json(200,
                                api_fixture(time_.now() - woken < 5000 ? "no_devices" : "devices"));
    });
    server_.route("PUT", "/v1/me/player/play", [](const HttpRequest& r) {
        return r.target.find("device_id=pc") != std::string::npos
                   ? HttpAnswer::text(204, "")
                   : HttpAnswer::json(404, fixture("spotify-api-errors.json", "no_device"));
    });
    auto done = run(play(services_, "Oceano", "track", false));
    ASSERT_TRUE(done) << done.error();
    ASSERT_EQ(launcher_.launches().size(), 1u);
    EXPECT_EQ(launcher_.launches()[0].args, std::vector<std::string>{"spotify:"});
    EXPECT_EQ(plays(),
              (std::vector<std::string>{"/v1/me/player/play", "/v1/me/player/play?device_id=pc"}));
    // Polled each second: the first look, then five more.
    EXPECT_EQ(api("/v1/me/player/devices").size(), 6u);
    EXPECT_NE(log().find("spotify: playing a track on a woken player"), std::string::npos);
}

TEST_F(SpotifyPlay, HowAPlayCanFail) {
    // Premium: nothing is woken.
    server_.script("PUT", "/v1/me/player/play",
                   {HttpAnswer::json(403, fixture("spotify-api-errors.json", "premium"))});
    EXPECT_EQ(run(play(services_, "Oceano", "track", false)).error(), "premium");
    EXPECT_TRUE(launcher_.launches().empty());
    EXPECT_TRUE(api("/v1/me/player/devices").empty());

    // No device within 14 s of waking the app.
    server_.route("GET", "/v1/me/player/devices", [](const HttpRequest&) {
        return HttpAnswer::json(200, {{"devices", Json::array()}});
    });
    server_.script("PUT", "/v1/me/player/play", {HttpAnswer::json(404, Json::object())});
    const auto before = time_.now();
    EXPECT_EQ(run(play(services_, "Oceano", "track", false)).error(), "noDevice");
    EXPECT_EQ(time_.now() - before, 15000);

    // A player that takes the play but never starts: one hand-over, then "stuck".
    playing_ = false;
    server_.route("GET", "/v1/me/player/devices", [](const HttpRequest&) {
        return HttpAnswer::json(200, api_fixture("active_device"));
    });
    server_.script("PUT", "/v1/me/player/play",
                   {HttpAnswer::text(204, ""), HttpAnswer::text(204, "")});
    server_.route("PUT", "/v1/me/player",
                  [](const HttpRequest&) { return HttpAnswer::text(204, ""); });
    checks_ = 0;
    const std::size_t plays_before = plays().size();
    EXPECT_EQ(run(play(services_, "Oceano", "track", false)).error(), "stuck");
    EXPECT_EQ(checks_, 8);
    const auto all = plays();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(plays_before),
                                       all.end()),
              (std::vector<std::string>{"/v1/me/player/play", "/v1/me/player",
                                        "/v1/me/player/play?device_id=tv"}));
    Json handed_over;
    for (const auto& r : api("/v1/me/player"))
        if (r.method == "PUT") handed_over = r.json();
    EXPECT_EQ(handed_over, Json::parse(R"({"device_ids":["tv"],"play":false})"));
    EXPECT_NE(log().find("spotify: the player still didn't start"), std::string::npos);
}

}  // namespace
}  // namespace tovel::spotify
