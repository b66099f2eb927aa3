#include "mail/outlook.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "core/http.h"
#include "core/log.h"
#include "core/secrets.h"
#include "core/signin.h"
#include "mail/gmail_connect.h"
#include "mail/testing/tls_peer.h"
#include "platform/fake/credentials.h"
#include "platform/fake/launch.h"
#include "settings/store.h"
#include "tests/support/fake_host.h"
#include "tests/support/loopback_server.h"
#include "tests/support/programs.h"
#include "tests/support/temp_env.h"

namespace tovel::mail {
namespace {

using namespace std::chrono_literals;
using Connected = std::expected<ConnectedAccount, std::string>;
using test::HttpAnswer;
using test::HttpRequest;

constexpr const char* kClient = "0a1b2c3d-4e5f-6789-ABCD-ef0123456789";

// The query of a request target, decoded.
signin::CallbackParams query_of(std::string_view target) {
    auto params =
        signin::parse_callback_request("GET " + std::string(target) + " HTTP/1.1\r\n\r\n");
    return params.value_or(signin::CallbackParams{});
}

// Shuts down every socket of this process that listens on the port, as when
// the system takes a listener away: its waiting accept fails. How many.
int shut_listeners(std::uint16_t port) {
    int shut = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        int listening = 0;
        socklen_t size = sizeof listening;
        sockaddr_storage at{};
        socklen_t at_size = sizeof at;
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &at_size) != 0)
            continue;
        const std::uint16_t bound = at.ss_family == AF_INET6
                                        ? ntohs(reinterpret_cast<sockaddr_in6*>(&at)->sin6_port)
                                        : ntohs(reinterpret_cast<sockaddr_in*>(&at)->sin_port);
        if (bound == port && ::shutdown(fd, SHUT_RDWR) == 0) ++shut;
    }
    return shut;
}

std::string claims_token(const core::Json& claims) {
    return "eyJhbGciOiJub25lIn0." + signin::base64url(claims.dump()) + ".sig";
}

core::Json token_answer(std::string refresh, std::uint64_t expires = 3599) {
    core::Json j{{"access_token", "access-1"}, {"expires_in", expires}, {"token_type", "Bearer"}};
    if (!refresh.empty()) j["refresh_token"] = refresh;
    return j;
}

// The identity platform and Graph on one loopback server; the sign-in runs on
// a thread of its own while the case plays the browser.
class OutlookSignIn : public ::testing::Test {
  protected:
    void SetUp() override {
        server_.route("GET", "/common/oauth2/v2.0/authorize", [this](const HttpRequest& r) {
            auto q = query_of(r.target);
            std::string to = q["redirect_uri"] + "/?" + authorize_answer_ + "&state=" + q["state"];
            HttpAnswer a = HttpAnswer::text(302, "");
            a.headers.push_back({"Location", to});
            return a;
        });
        server_.route("GET", "/v1.0/me", [this](const HttpRequest&) { return me_; });
        (void)take_inbox_stale();
        forget_outlook_token("outlook");
    }
    void TearDown() override {
        http_->stop();
        forget_outlook_token("outlook");
    }

    std::future<Connected> start(std::string client = kClient) {
        return std::async(std::launch::async, [this, client] {
            return testing::run_task(blocking_, mail_connect_outlook(services_, client));
        });
    }
    // The authorize address once the sign-in has opened it.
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
    // curl on the sign-in's own listener, head and body as received.
    std::string curl(const std::string& url, bool follow = false) {
        std::vector<std::string> argv = {"curl", "-s", "-i", "--max-time", "20"};
        if (follow) argv.push_back("-L");
        argv.push_back(url);
        return test::run_program(argv, {}, {}, 30s).value_or("<curl failed>");
    }
    std::string listener(const std::string& authorize) {
        const auto q = query_of(authorize.substr(authorize.find("/common")));
        redirect_ = q.at("redirect_uri");
        state_ = q.at("state");
        return "http://127.0.0.1:" + redirect_.substr(redirect_.rfind(':') + 1);
    }
    std::string log() { return test::read_file(core::local_dir() / "tovel.log"); }

    test::TempEnv env_;
    test::LoopbackServer server_;
    test::ScopedEnv identity_{"TOVEL_TEST_OUTLOOK_IDENTITY", server_.base()};
    test::ScopedEnv graph_{"TOVEL_TEST_OUTLOOK_GRAPH", server_.base()};
    test::FakeHost host_;
    platform::fake::FakeCredentials store_;
    platform::fake::RecordingLauncher launcher_;
    std::shared_ptr<secrets::Secrets> secrets_ = std::make_shared<secrets::Secrets>(store_);
    std::shared_ptr<settings::SettingsStore> settings_ =
        std::make_shared<settings::SettingsStore>(settings::Settings{});
    std::shared_ptr<core::http::Client> http_ = std::make_shared<core::http::Client>();
    asio::thread_pool blocking_{2};
    asio::io_context io_;
    MailServices services_{settings_, host_, secrets_, blocking_, io_.get_executor(), {},
                           {},        {},    http_,    nullptr,   &launcher_};
    std::string authorize_answer_ = "code=the-code";
    HttpAnswer me_ = HttpAnswer::json(200, {{"mail", " ana@contoso.com "}});
    std::string redirect_, state_;
    std::size_t seen_ = 0;
};

TEST_F(OutlookSignIn, ABrowserFollowingTheRedirectConnectsTheAccount) {
    const std::string refresh(2500, 'r');
    core::Json answer = token_answer(refresh);
    answer["id_token"] = claims_token({{"email", "other@contoso.com"}});
    server_.script("POST", "/common/oauth2/v2.0/token", {HttpAnswer::json(200, answer)});

    auto done = start("  " + std::string(kClient) + "\t");
    const std::string authorize = opened();
    ASSERT_FALSE(authorize.empty());
    const std::string page = curl(authorize, true);
    EXPECT_NE(page.find("Pronto!"), std::string::npos) << page;
    const Connected result = done.get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->id, "outlook");
    EXPECT_EQ(result->provider, "outlook");
    EXPECT_EQ(result->address, "ana@contoso.com");

    // The authorize address and the code exchange.
    const auto q = query_of(authorize.substr(authorize.find("/common")));
    EXPECT_EQ(q.at("client_id"), kClient);
    EXPECT_EQ(q.at("prompt"), "select_account");
    EXPECT_EQ(q.at("scope"),
              "openid email profile https://graph.microsoft.com/Mail.ReadWrite "
              "https://graph.microsoft.com/Mail.Send https://graph.microsoft.com/User.Read "
              "offline_access");
    EXPECT_EQ(q.at("state").size(), 24u);
    EXPECT_TRUE(q.at("redirect_uri").starts_with("http://localhost:"));
    const auto tokens = server_.requests_to("/common/oauth2/v2.0/token");
    ASSERT_EQ(tokens.size(), 1u);
    const auto body = query_of("/?" + tokens[0].body);
    EXPECT_EQ(body.at("grant_type"), "authorization_code");
    EXPECT_EQ(body.at("code"), "the-code");
    EXPECT_EQ(body.at("redirect_uri"), q.at("redirect_uri"));
    EXPECT_EQ(body.at("code_verifier").size(), 64u);
    EXPECT_EQ(signin::pkce_challenge(body.at("code_verifier")), q.at("code_challenge"));
    EXPECT_TRUE(
        tokens[0].body.starts_with("client_id=0a1b2c3d-4e5f-6789-ABCD-ef0123456789"
                                   "&grant_type=authorization_code&code=the-code"));
    const auto me = server_.requests_to("/v1.0/me");
    ASSERT_EQ(me.size(), 1u);
    EXPECT_EQ(me[0].header("Authorization"), "Bearer access-1");

    // 2,500 bytes in three entries; the client id kept trimmed.
    EXPECT_EQ(secrets_->read_secret("outlook-token-1"), std::string(1000, 'r'));
    EXPECT_EQ(secrets_->read_secret("outlook-token-3"), std::string(500, 'r'));
    EXPECT_FALSE(secrets_->read_secret("outlook-token-4"));
    const auto accounts = mail_accounts(settings_.get());
    EXPECT_EQ(accounts.outlookClient, kClient);
    EXPECT_EQ(accounts.outlook, "ana@contoso.com");
    const auto event = host_.wait_for("service-connected", 5s);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->payload.dump(), R"({"service":"Outlook","who":"ana@contoso.com"})");
    EXPECT_TRUE(take_inbox_stale());
    EXPECT_TRUE(cached_token_expiry("outlook"));
    EXPECT_NE(log().find("mail: Outlook connected as ana@contoso.com"), std::string::npos);
}

// One case of the flow: what the sign-in meets, then what it answers.
struct Flow {
    const char* name;
    std::string authorize;  // the redirect's query before the state
    HttpAnswer me;
    core::Json tokens;
    std::string error;  // empty: success with `address`
    std::string address;
    bool listeners_gone = false;  // both listeners stop before any browser comes
};

TEST_F(OutlookSignIn, TheFlowsEnds) {
    const core::Json refreshing = token_answer("rt");
    core::Json with_claims = refreshing;
    with_claims["id_token"] = claims_token({{"email", "nope"}, {"preferred_username", "bo@x.org"}});
    const HttpAnswer no_mail = HttpAnswer::json(200, {{"userPrincipalName", "bo#EXT#"}});
    const std::vector<Flow> flows = {
        {"admin consent", "error=invalid_request&error_description=AADSTS65001%3A+admin%0Amore",
         me_, refreshing, "adminConsent", ""},
        {"admin consent 90094", "error=x&error_description=AADSTS90094", me_, refreshing,
         "adminConsent", ""},
        {"admin consent 90095", "error_description=AADSTS90095", me_, refreshing, "adminConsent",
         ""},
        {"denied", "error=access_denied", me_, refreshing, "cancelled", ""},
        {"bad client", "error=unauthorized_client", me_, refreshing, "badClient", ""},
        {"other error", "error=server_error", me_, refreshing, "api: server_error", ""},
        {"no refresh token", "code=c", me_, token_answer(""), "api: no refresh token", ""},
        {"address from the id_token", "code=c", no_mail, with_claims, "", "bo@x.org"},
        {"no address anywhere", "code=c", no_mail, refreshing, "api: no address", ""},
        {"graph refused, no id_token", "code=c", HttpAnswer::text(403, ""), refreshing,
         "api: graph 403", ""},
        {"token refused", "code=c", me_, {{"error", "invalid_grant"}}, "reconnect", ""},
        {"both listeners gone", "code=c", me_, refreshing, "api: listener closed", "", true},
    };
    for (const auto& f : flows) {
        SCOPED_TRACE(f.name);
        authorize_answer_ = f.authorize;
        me_ = f.me;
        const int status = f.tokens.contains("error") ? 400 : 200;
        const HttpAnswer tokens = HttpAnswer::json(status, f.tokens);
        server_.route("POST", "/common/oauth2/v2.0/token",
                      [tokens](const HttpRequest&) { return tokens; });
        auto done = start();
        const std::string authorize = opened();
        ASSERT_FALSE(authorize.empty());
        if (f.listeners_gone) {
            const std::string base = listener(authorize);
            const auto port =
                static_cast<std::uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));
            // 127.0.0.1, and [::1] where the machine has it.
            EXPECT_GE(shut_listeners(port), 1);
            ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
        } else {
            (void)curl(authorize, true);
        }
        const Connected result = done.get();
        if (f.error.empty()) {
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(result->address, f.address);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), f.error);
            EXPECT_NE(log().find("mail: Outlook sign-in failed (" + f.error + ")"),
                      std::string::npos);
        }
    }
    EXPECT_NE(log().find("mail: Outlook sign-in refused: invalid_request AADSTS65001: admin\n"),
              std::string::npos);
}

TEST_F(OutlookSignIn, TheListenerAnswersOnlyTheRightState) {
    auto done = start();
    const std::string base = listener(opened());
    const std::string not_found =
        "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    EXPECT_EQ(curl(base + "/favicon.ico"), not_found);
    EXPECT_EQ(curl(base + "/?code=x&state=stale"), not_found);
    const std::string page = curl(base + "/?state=" + state_);
    EXPECT_NE(page.find("Não deu certo"), std::string::npos) << page;
    const Connected result = done.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "api: no code");
    EXPECT_TRUE(server_.requests_to("/common/oauth2/v2.0/token").empty());
}

TEST_F(OutlookSignIn, BadClientIdsOpenNothing) {
    for (std::string id :
         {"{0a1b2c3d-4e5f-6789-abcd-ef0123456789}", "0a1b2c3d-4e5f-6789-abcd-ef012345678g",
          "0a1b2c3d4e5f6789abcdef0123456789", ""}) {
        SCOPED_TRACE(id);
        const Connected result = start(id).get();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "badClient");
    }
    EXPECT_TRUE(launcher_.launches().empty());
}

TEST_F(OutlookSignIn, AClosedWindowCancelsAndTheDeadlineTimesOut) {
    auto done = start();
    ASSERT_FALSE(opened().empty());
    // The waiter registers just after the address opens.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (done.wait_for(10ms) != std::future_status::ready &&
           std::chrono::steady_clock::now() < until)
        signin::signin_closed().fire();
    const Connected cancelled = done.get();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), "cancelled");

    services_.signin_wait = 300ms;
    const Connected late = start().get();
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "timeout");
}

TEST_F(OutlookSignIn, AFifthAddressFindsNoSlot) {
    auto change = settings_->change([](settings::Settings& s) {
        s.mailAccounts.outlook = "a@x.org";
        for (int n = 2; n <= 4; ++n)
            s.mailAccounts.extra.push_back(
                {"outlook-" + std::to_string(n), "a" + std::to_string(n) + "@x.org"});
    });
    (void)change;
    server_.script("POST", "/common/oauth2/v2.0/token",
                   {HttpAnswer::json(200, token_answer("rt"))});
    auto done = start();
    (void)curl(opened(), true);
    const Connected result = done.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "tooManyAccounts");
    EXPECT_FALSE(secrets_->read_secret("outlook-token-1"));
}

TEST_F(OutlookSignIn, AnUnwritableSettingsFileIsReportedButTheAccountStays) {
    test::write_file(core::data_dir(), "not a folder");
    server_.script("POST", "/common/oauth2/v2.0/token",
                   {HttpAnswer::json(200, token_answer("rt"))});
    auto done = start();
    (void)curl(opened(), true);
    const Connected result = done.get();
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().empty());
    EXPECT_EQ(secrets_->read_secret("outlook-token-1"), "rt");
    EXPECT_EQ(mail_accounts(settings_.get()).outlook, "ana@contoso.com");
    EXPECT_EQ(mail_accounts(settings_.get()).outlookClient, kClient);
    EXPECT_TRUE(host_.wait_for("service-connected", 5s));
    EXPECT_EQ(log().find("mail: Outlook sign-in failed"), std::string::npos);
}

// --- tokens -------------------------------------------------------------------------

class OutlookTokens : public OutlookSignIn {
  protected:
    std::optional<std::string> entry(int n) {
        return store_.stored("outlook-token-" + std::to_string(n) + ".br.haldenvoss.tovel");
    }
};

TEST_F(OutlookTokens, TheRefreshTokenInPieces) {
    const std::string accented = std::string(999, 'a') + "\xc3\xa9";  // é across the cut
    struct Case {
        std::string token;
        std::string error;
        int entries;
    } cases[] = {
        {std::string(1000, 'a'), "", 1},
        {std::string(4000, 'b'), "", 4},
        {std::string(4001, 'c'), "api: token too long", 4},
        {accented, "api: token too long", 4},
        {"", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token.size());
        for (int n = 1; n <= 4; ++n)
            secrets_->write_secret("outlook-token-" + std::to_string(n), "old");
        auto done = store_refresh_token(*secrets_, "outlook", c.token);
        EXPECT_EQ(done ? "" : done.error(), c.error);
        for (int n = 1; n <= 4; ++n) {
            if (!c.error.empty())
                EXPECT_EQ(entry(n), "old");
            else
                EXPECT_EQ(entry(n).has_value(), n <= c.entries) << n;
        }
    }
    EXPECT_EQ(refresh_token_entry_names("outlook-3")[3], "outlook-3-token-4");
    EXPECT_EQ(refresh_token_entry_names("gmail")[0], "outlook-token-1");
}

TEST_F(OutlookTokens, AFailingWriteLeavesTheOldTokenWhole) {
    secrets_->write_secret("outlook-token-1", "old1");
    secrets_->write_secret("outlook-token-2", "old2");
    // Four reads, then the second write fails; putting back works.
    store_.fail_call(6, 5);
    auto done = store_refresh_token(*secrets_, "outlook", std::string(3000, 'n'));
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().find("5"), std::string::npos) << done.error();
    EXPECT_EQ(read_refresh_token(*secrets_, "outlook"), "old1old2");
    EXPECT_FALSE(entry(3));

    // Putting back fails too: nothing is left to read as a token.
    store_.fail_call(6, 5);
    store_.fail_call(7, 5);
    ASSERT_FALSE(store_refresh_token(*secrets_, "outlook", std::string(3000, 'n')));
    for (int n = 1; n <= 4; ++n) EXPECT_FALSE(entry(n)) << n;
}

TEST_F(OutlookTokens, OnlyTheFirstPiecesUpToAGap) {
    secrets_->write_secret("outlook-token-1", "one");
    secrets_->write_secret("outlook-token-3", "three");
    EXPECT_EQ(read_refresh_token(*secrets_, "outlook"), "one");
}

TEST_F(OutlookTokens, TokenErrors) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"error":"invalid_grant"})", "reconnect"},
        {R"({"error":"interaction_required"})", "reconnect"},
        {R"({"error":"consent_required"})", "reconnect"},
        {R"({"error":"invalid_client"})", "badClient"},
        {R"({"error":"unauthorized_client"})", "badClient"},
        {R"({"error":"invalid_request","error_description":"AADSTS900144: no scope\r\nTrace: 1"})",
         "api: invalid_request AADSTS900144: no scope"},
        {R"({"error":"temporarily_unavailable"})", "api: temporarily_unavailable"},
        {"", "api:"},
        {"<html>", "api:"},
    };
    for (auto [body, text] : cases) EXPECT_EQ(token_error_text(body), text) << body;
}

TEST_F(OutlookTokens, CachedUntilExpiryThenRefreshed) {
    auto now = std::chrono::steady_clock::now();
    set_token_clock([&now] { return now; });
    const struct {
        std::uint64_t expires;
        std::chrono::seconds lasts;
    } lives[] = {{3599, 3539s}, {100, 60s}, {0, 60s}};
    for (auto l : lives) {
        cache_access_token("outlook", {"t", l.expires, {}, {}});
        EXPECT_EQ(cached_token_expiry("outlook"), now + l.lasts) << l.expires;
    }

    settings_->change([](settings::Settings& s) {
        s.mailAccounts.outlook = "ana@contoso.com";
        s.mailAccounts.outlookClient = kClient;
    });
    secrets_->write_secret("outlook-token-1", "stored-rt");
    cache_access_token("outlook", {"cached", 3599, {}, {}});
    core::Json no_new_refresh = token_answer("");
    no_new_refresh["access_token"] = "fresh";
    server_.script(
        "POST", "/common/oauth2/v2.0/token",
        {HttpAnswer::json(200, no_new_refresh), HttpAnswer::json(200, token_answer("rt2"))});
    const auto token = [&] {
        return testing::run_task(blocking_, outlook_access_token(services_, "outlook"));
    };
    now += 3538s;
    EXPECT_EQ(token(), "cached");
    now += 1s;
    EXPECT_EQ(token(), "fresh");
    const auto sent = server_.requests_to("/common/oauth2/v2.0/token");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(query_of("/?" + sent[0].body).at("refresh_token"), "stored-rt");
    EXPECT_EQ(read_refresh_token(*secrets_, "outlook"), "stored-rt");
    forget_outlook_token("outlook");
    EXPECT_EQ(token(), "access-1");
    EXPECT_EQ(read_refresh_token(*secrets_, "outlook"), "rt2");

    // No client id: once the token has expired, nothing more.
    settings_->change([](settings::Settings& s) { s.mailAccounts.outlookClient.clear(); });
    now += 4000s;
    EXPECT_EQ(token(), std::unexpected(std::string("reconnect")));
    set_token_clock(nullptr);
}

}  // namespace
}  // namespace tovel::mail
