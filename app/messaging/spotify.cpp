#include "messaging/spotify.h"

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <clocale>
#include <cstdlib>
#include <mutex>

#include "ai/blocking.h"
#include "core/http.h"
#include "core/launch.h"
#include "core/log.h"
#include "core/secrets.h"
#include "core/signin.h"
#include "core/task_answer.h"
#include "core/text.h"
#include "core/utf8.h"
#include "settings/store.h"

namespace tovel::spotify {

using core::Json;
using Failed = std::unexpected<std::string>;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kAccountsHost = "https://accounts.spotify.com";
constexpr std::string_view kApiHost = "https://api.spotify.com";
constexpr std::string_view kTokenEntry = "spotify-refresh-token";
constexpr std::chrono::seconds kCallbackReadTimeout{10};
constexpr std::size_t kBodyLimit = 4 << 20;
constexpr std::chrono::seconds kDefaultLifetime{3540};

#ifdef TOVEL_TEST_BUILD
std::optional<std::string> test_base(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    std::string base(value);
    while (base.ends_with('/')) base.pop_back();
    return base;
}
#endif

std::string trimmed(std::string_view text) { return std::string(core::trim_white_space(text)); }

std::string string_field(const Json& j, const char* key) {
    if (!j.is_object()) return {};
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool ok_status(int status) { return status >= 200 && status <= 299; }

struct TokenCache {
    std::mutex mutex;
    std::optional<std::string> token;
    SteadyClock::time_point expiry{};
};

TokenCache& token_cache() {
    static TokenCache cache;
    return cache;
}

// The token while it lasts; never held across a request.
std::optional<std::string> cached_token(SteadyClock::time_point now) {
    auto& cache = token_cache();
    std::lock_guard lock(cache.mutex);
    if (cache.token && cache.expiry > now) return cache.token;
    return std::nullopt;
}

template <class F>
auto blocking(const Services& services, F work) {
    return local_ai::on_blocking(services.blocking, std::move(work));
}

core::http::Request request_to(std::string method, std::string url) {
    core::http::Request request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.timeout = kRequestLimit;
    request.connect_timeout = kRequestLimit;
    request.follow_redirects = false;
    return request;
}

// The status and the body, or "offline" when either does not come.
asio::awaitable<std::expected<std::pair<int, std::string>, std::string>> exchange(
    const Services& services, core::http::Request request) {
    if (!services.http) co_return Failed("api: no HTTP client");
    auto response = co_await services.http->send(std::move(request));
    if (!response) co_return Failed("offline");
    const int status = response->status();
    auto body = co_await core::http::read_body_capped(std::move(*response), kBodyLimit);
    if (!body) co_return Failed("offline");
    co_return std::pair{status, std::move(*body)};
}

Json json_or_null(std::string_view body) {
    if (body.empty()) return nullptr;
    auto parsed = core::parse_json(body);
    return parsed ? *parsed : Json(nullptr);
}

// A fresh access token from the stored refresh token.
asio::awaitable<std::expected<std::string, std::string>> refreshed_token(const Services& services) {
    const auto pref =
        services.settings ? std::optional(services.settings->snapshot().spotify) : std::nullopt;
    if (!pref || pref->client.empty() || pref->user.empty()) co_return Failed("notConnected");
    auto stored =
        co_await blocking(services, [&] { return services.secrets->read_secret(kTokenEntry); });
    if (!stored) co_return Failed("reconnect");
    core::url::FormPairs pairs = {
        {"grant_type", "refresh_token"}, {"refresh_token", *stored}, {"client_id", pref->client}};
    auto reply = co_await token_request(services, std::move(pairs));
    if (!reply) co_return Failed(std::move(reply.error()));
    if (const std::string rotated = string_field(*reply, "refresh_token"); !rotated.empty()) {
        auto written = co_await blocking(
            services, [&] { return services.secrets->write_secret(kTokenEntry, rotated); });
        if (!written) co_return Failed(std::move(written.error()));
    }
    co_return store_access_token(*reply, services.clock.now());
}

// The account's name from "/me", with the token just received.
asio::awaitable<std::expected<std::string, std::string>> account_name(const Services& services,
                                                                      const std::string& token) {
    auto request = request_to("GET", api_base() + "/me");
    request.bearer(token);
    auto got = co_await exchange(services, std::move(request));
    if (!got) co_return Failed(std::move(got.error()));
    const auto& [status, body] = *got;
    if (status == 403) co_return Failed("notAllowed");
    const Json me = json_or_null(body);
    if (!ok_status(status)) co_return Failed(api_error(status, me));
    for (const char* key : {"display_name", "id"})
        if (std::string name = trimmed(string_field(me, key)); !name.empty()) co_return name;
    co_return std::string("Spotify");
}

asio::awaitable<std::expected<std::string, std::string>> connect_steps(const Services& services,
                                                                       std::string client_id) {
    client_id = trimmed(client_id);
    if (!is_client_id(client_id)) co_return Failed("badClient");
    auto verifier = signin::random_token(48);
    if (!verifier) co_return Failed(verifier.error());
    auto state = signin::random_token(18);
    if (!state) co_return Failed(state.error());
    auto listener =
        signin::open_listener(co_await asio::this_coro::executor,
                              {asio::ip::make_address_v4("127.0.0.1"), kRedirectPort}, false, true);
    if (!listener) co_return Failed("portBusy");

    const core::url::FormPairs query = {
        {"client_id", client_id},
        {"response_type", "code"},
        {"redirect_uri", std::string(kRedirectUri)},
        {"scope", std::string(kScopes)},
        {"code_challenge_method", "S256"},
        {"code_challenge", signin::pkce_challenge(*verifier)},
        {"state", *state},
    };
    const std::string address = accounts_base() + "/authorize?" + core::url::form_encode(query);
    const bool in_window = services.signin && services.signin->open_signin_window(address);
    if (!in_window && services.launcher) (void)launch::open_in_browser(*services.launcher, address);

    signin::CallbackRules rules;
    rules.state = *state;
    rules.service = signin::Service::spotify;
    rules.target_prefix = "/callback";
    rules.read_timeout = kCallbackReadTimeout;
    rules.page = reply_page;
    std::vector<asio::ip::tcp::acceptor> listeners;
    listeners.push_back(std::move(*listener));
    auto params = co_await signin::await_callback(std::move(listeners), std::move(rules),
                                                  SteadyClock::now() + services.signin_wait,
                                                  signin::signin_closed());
    if (services.signin) services.signin->close_signin_window();
    if (!params) co_return Failed(std::string(signin::wait_end_text(params.error())));
    const auto value = [&](const char* key) -> std::optional<std::string> {
        auto it = params->find(key);
        if (it == params->end()) return std::nullopt;
        return it->second;
    };
    const auto code = value("code");
    if (!code) {
        const auto error = value("error");
        if (!error) co_return Failed("api: no code");
        if (*error == "access_denied") co_return Failed("cancelled");
        co_return Failed("api: " + *error);
    }

    core::url::FormPairs grant = {{"grant_type", "authorization_code"},
                                  {"code", *code},
                                  {"redirect_uri", std::string(kRedirectUri)},
                                  {"client_id", client_id},
                                  {"code_verifier", *verifier}};
    auto reply = co_await token_request(services, std::move(grant));
    if (!reply) co_return Failed(std::move(reply.error()));
    const std::string refresh = string_field(*reply, "refresh_token");
    if (refresh.empty()) co_return Failed("api: no refresh token");
    auto token = store_access_token(*reply, services.clock.now());
    if (!token) co_return Failed(std::move(token.error()));
    auto name = co_await account_name(services, *token);
    if (!name) co_return Failed(std::move(name.error()));
    auto stored = co_await blocking(
        services, [&] { return services.secrets->write_secret(kTokenEntry, refresh); });
    if (!stored) co_return Failed(std::move(stored.error()));

    if (services.settings) {
        auto change = services.settings->change([&](settings::Settings& s) {
            s.spotify.client = client_id;
            s.spotify.user = *name;
        });
        // The save logs its own failure; the account is connected either way.
        (void)co_await blocking(services, [&] {
            (void)services.settings->save(change, &services.host);
            return true;
        });
    }
    core::write_log("spotify: connected");
    signin::emit_service_connected(services.host, "Spotify", *name);
    co_return *name;
}

}  // namespace

std::string accounts_base() {
#ifdef TOVEL_TEST_BUILD
    if (auto base = test_base("TOVEL_TEST_SPOTIFY_ACCOUNTS")) return *base;
#endif
    return std::string(kAccountsHost);
}

std::string api_base() {
#ifdef TOVEL_TEST_BUILD
    if (auto base = test_base("TOVEL_TEST_SPOTIFY_API")) return *base + "/v1";
#endif
    return std::string(kApiHost) + "/v1";
}

Clock real_clock() {
    return {[] { return SteadyClock::now(); },
            [](std::chrono::milliseconds duration) -> asio::awaitable<void> {
                asio::steady_timer timer(co_await asio::this_coro::executor, duration);
                co_await timer.async_wait(asio::use_awaitable);
            }};
}

std::string locale_region() {
    std::string locale;
    for (const char* name : {"LC_ALL", "LC_ADDRESS", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            locale = value;
            break;
        }
    }
    // language[_territory][.codeset][@modifier]
    const auto under = locale.find('_');
    if (under == std::string::npos) return {};
    std::string territory = locale.substr(under + 1);
    territory = territory.substr(0, territory.find_first_of(".@"));
    return territory;
}

bool is_client_id(std::string_view text) {
    if (text.size() != 32) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

std::string token_error_text(std::string_view body) {
    Json parsed = json_or_null(body);
    const std::string error = string_field(parsed, "error");
    if (error == "unauthorized_client" || error == "invalid_client") return "badClient";
    if (error == "invalid_grant") return "reconnect";
    return trimmed("api: " + error + " " + string_field(parsed, "error_description"));
}

asio::awaitable<std::expected<Json, std::string>> token_request(const Services& services,
                                                                core::url::FormPairs pairs) {
    auto request = request_to("POST", accounts_base() + "/api/token");
    request.header("Content-Type", "application/x-www-form-urlencoded");
    request.body = core::url::form_encode(pairs);
    auto got = co_await exchange(services, std::move(request));
    if (!got) co_return Failed(std::move(got.error()));
    const auto& [status, body] = *got;
    if (!ok_status(status)) co_return Failed(token_error_text(body));
    auto parsed = core::parse_json(body);
    if (!parsed) co_return Failed("api: " + parsed.error());
    co_return std::move(*parsed);
}

std::expected<std::string, std::string> store_access_token(const Json& reply,
                                                           SteadyClock::time_point now) {
    const auto token = reply.is_object() ? reply.find("access_token") : reply.end();
    if (!reply.is_object() || token == reply.end() || !token->is_string())
        return Failed("api: no access token");
    std::chrono::seconds lifetime = kDefaultLifetime;
    if (auto it = reply.find("expires_in");
        it != reply.end() && it->is_number_integer() && it->get<std::int64_t>() >= 0) {
        const std::int64_t less = std::max<std::int64_t>(it->get<std::int64_t>() - 60, 0);
        lifetime = std::chrono::seconds(less < 61 ? 60 : less);
    }
    auto& cache = token_cache();
    std::lock_guard lock(cache.mutex);
    cache.token = token->get<std::string>();
    cache.expiry = now + lifetime;
    return *cache.token;
}

void clear_token() {
    auto& cache = token_cache();
    std::lock_guard lock(cache.mutex);
    cache.token.reset();
}

std::optional<SteadyClock::time_point> cached_token_expiry() {
    auto& cache = token_cache();
    std::lock_guard lock(cache.mutex);
    if (!cache.token) return std::nullopt;
    return cache.expiry;
}

asio::awaitable<std::expected<ApiReply, std::string>> api_call(const Services& services,
                                                               std::string method, std::string path,
                                                               std::optional<Json> body) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::optional<std::string> token = cached_token(services.clock.now());
        if (!token) {
            auto fresh = co_await refreshed_token(services);
            if (!fresh) co_return Failed(std::move(fresh.error()));
            token = std::move(*fresh);
        }
        auto request = request_to(method, api_base() + path);
        request.bearer(*token);
        if (body) request.json(*body);
        auto got = co_await exchange(services, std::move(request));
        if (!got) co_return Failed(std::move(got.error()));
        if (got->first == 401) {
            if (attempt == 1) co_return Failed("reconnect");
            clear_token();
            continue;
        }
        co_return ApiReply{got->first, json_or_null(got->second)};
    }
    co_return Failed("reconnect");
}

std::string api_error(int status, const Json& body) {
    const Json error = body.is_object() && body.contains("error") ? body["error"] : Json(nullptr);
    const std::string reason = string_field(error, "reason");
    const std::string message = string_field(error, "message");
    const std::string lower = core::lower_text(message);
    if (reason == "PREMIUM_REQUIRED" || lower.find("premium") != std::string::npos)
        return "premium";
    if (reason == "NO_ACTIVE_DEVICE") return "noDevice";
    if (status == 403 && lower.find("scope") != std::string::npos) return "reconnect";
    return trimmed("api: " + std::to_string(status) + " " + (reason.empty() ? message : reason));
}

std::string reply_page(bool success) {
    const std::string heading = success ? "Pronto!" : "Não deu certo";
    const std::string text = success
                                 ? "O Tovel já está conectado ao seu Spotify. Pode fechar esta aba."
                                 : "O login não foi concluído. Volte ao Tovel e tente de novo.";
    const std::string page =
        "<!doctype html><html lang=\"pt-BR\"><head><meta charset=\"utf-8\"><title>Tovel</title>"
        "</head><body style=\"font-family:Segoe UI,system-ui,sans-serif;background:#E77550;"
        "color:#1a1a1a;display:grid;place-items:center;height:100vh;margin:0\"><div "
        "style=\"background:#fff6ee;padding:28px 36px;border-radius:18px;text-align:center;"
        "max-width:420px\"><h1 style=\"margin:0 0 8px;font-size:22px\">" +
        heading + "</h1><p style=\"margin:0;font-size:15px\">" + text + "</p></div></body></html>";
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           std::to_string(page.size()) +
           "\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n" + page;
}

asio::awaitable<std::expected<std::string, std::string>> connect(const Services& services,
                                                                 std::string client_id) {
    auto done = co_await connect_steps(services, std::move(client_id));
    if (!done) core::write_log("spotify: sign-in failed (" + done.error() + ")");
    co_return done;
}

std::expected<void, std::string> disconnect(const Services& services) {
    clear_token();
    if (auto deleted = services.secrets->delete_secret(kTokenEntry); !deleted)
        return Failed(std::move(deleted.error()));
    if (services.settings) {
        auto change =
            services.settings->change([](settings::Settings& s) { s.spotify.user.clear(); });
        (void)services.settings->save(change, &services.host);
    }
    core::write_log("spotify: disconnected");
    return {};
}

std::vector<core::CommandSpec> command_rows(std::shared_ptr<const Services> services) {
    // Each task on a strand of its own; an escaped exception becomes an error answer.
    auto answer = [services](std::string command, auto task, core::Responder respond) {
        core::answer_on_strand(services->io, std::move(command), std::move(task), std::move(respond),
                               services);
    };
    std::vector<core::CommandSpec> rows;
    rows.push_back({"spotify_connect", core::Runs::task,
                    [services, answer](const core::Invocation& inv, core::Responder respond) {
                        auto client = core::arg<std::string>(inv, "clientId");
                        if (!client) return respond(std::unexpected(client.error()));
                        answer(inv.command, connect(*services, std::move(*client)),
                               std::move(respond));
                    }});
    rows.push_back({"spotify_play", core::Runs::task,
                    [services, answer](const core::Invocation& inv, core::Responder respond) {
                        auto query = core::arg<std::string>(inv, "query");
                        if (!query) return respond(std::unexpected(query.error()));
                        auto kind = core::arg<std::string>(inv, "kind");
                        if (!kind) return respond(std::unexpected(kind.error()));
                        auto mine = core::arg<bool>(inv, "mine");
                        if (!mine) return respond(std::unexpected(mine.error()));
                        answer(inv.command,
                               play(*services, std::move(*query), std::move(*kind), *mine),
                               std::move(respond));
                    }});
    rows.push_back({"spotify_disconnect", core::Runs::main,
                    [services](const core::Invocation&, core::Responder respond) {
                        auto done = disconnect(*services);
                        if (!done) return respond(std::unexpected(std::move(done.error())));
                        respond(Json(nullptr));
                    }});
    return rows;
}

}  // namespace tovel::spotify
