#include "mail/outlook.h"

#include <asio/ip/tcp.hpp>
#include <asio/this_coro.hpp>
#include <cstdlib>
#include <map>
#include <mutex>

#include "ai/blocking.h"
#include "core/base64.h"
#include "core/http.h"
#include "core/launch.h"
#include "core/log.h"
#include "core/secrets.h"
#include "core/signin.h"
#include "core/utf8.h"
#include "mail/gmail_connect.h"
#include "mail/text.h"
#include "platform/files.h"
#include "settings/store.h"

namespace tovel::mail {

namespace {

using Clock = std::chrono::steady_clock;
using tcp = asio::ip::tcp;
using Failed = std::unexpected<std::string>;

constexpr std::string_view kIdentityHost = "https://login.microsoftonline.com";
constexpr std::string_view kGraphHost = "https://graph.microsoft.com";
// Scopes name the real Graph resource wherever the requests go.
constexpr std::string_view kGraphResource = "https://graph.microsoft.com";
constexpr std::size_t kPieceBytes = 1000;
constexpr std::chrono::milliseconds kSigninRequestTimeout{30'000};
constexpr std::chrono::milliseconds kCallbackReadTimeout{10'000};
constexpr std::size_t kTokenBodyLimit = 1 << 20;

#ifdef TOVEL_TEST_BUILD
std::optional<std::string> test_base(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    std::string base(value);
    while (base.ends_with('/')) base.pop_back();
    return base;
}
#endif

std::string first_line(std::string_view text) {
    return std::string(text.substr(0, text.find('\n')));
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string graph_scopes() {
    std::string out;
    for (std::string_view name : {"Mail.ReadWrite", "Mail.Send", "User.Read"}) {
        out += kGraphResource;
        out += '/';
        out += name;
        out += ' ';
    }
    return out + "offline_access";
}

std::string with_api(std::string why) { return why.starts_with("api: ") ? why : "api: " + why; }

std::string kept_or_trimmed(std::string_view text) { return std::string(trim(text)); }

struct TokenCache {
    std::mutex mutex;
    std::map<std::string, std::pair<std::string, Clock::time_point>, std::less<>> entries;
    TokenClock clock;
};

TokenCache& token_cache() {
    static TokenCache cache;
    return cache;
}

Clock::time_point token_now(TokenCache& cache) {
    return cache.clock ? cache.clock() : Clock::now();
}

std::optional<std::string> decode_base64url(std::string_view text) {
    std::string standard(text);
    for (char& c : standard) {
        if (c == '-') c = '+';
        if (c == '_') c = '/';
    }
    while (standard.size() % 4 != 0) standard += '=';
    return core::decode_base64(standard);
}

}  // namespace

bool is_client_id(std::string_view text) {
    static constexpr std::size_t kGroups[] = {8, 4, 4, 4, 12};
    std::size_t at = 0;
    for (std::size_t g = 0; g < 5; ++g) {
        if (g > 0) {
            if (at >= text.size() || text[at] != '-') return false;
            ++at;
        }
        for (std::size_t k = 0; k < kGroups[g]; ++k, ++at)
            if (at >= text.size() || !is_hex(text[at])) return false;
    }
    return at == text.size();
}

std::string identity_base() {
#ifdef TOVEL_TEST_BUILD
    if (auto base = test_base("TOVEL_TEST_OUTLOOK_IDENTITY")) return *base;
#endif
    return std::string(kIdentityHost);
}

std::string graph_root() {
#ifdef TOVEL_TEST_BUILD
    if (auto base = test_base("TOVEL_TEST_OUTLOOK_GRAPH")) return *base;
#endif
    return std::string(kGraphHost);
}

std::string graph_base() { return graph_root() + "/v1.0"; }

std::string token_scope() { return graph_scopes(); }

std::string authorize_url(std::string_view client_id, std::string_view redirect,
                          std::string_view challenge, std::string_view state) {
    const FormPairs query = {
        {"client_id", std::string(client_id)},
        {"response_type", "code"},
        {"redirect_uri", std::string(redirect)},
        {"response_mode", "query"},
        {"scope", "openid email profile " + graph_scopes()},
        {"code_challenge", std::string(challenge)},
        {"code_challenge_method", "S256"},
        {"state", std::string(state)},
        {"prompt", "select_account"},
    };
    return identity_base() + "/common/oauth2/v2.0/authorize?" + form_encode(query);
}

std::string token_error_text(std::string_view body) {
    std::string error;
    std::string description;
    if (auto parsed = core::parse_json(body); parsed && parsed->is_object()) {
        if (auto it = parsed->find("error"); it != parsed->end() && it->is_string())
            error = it->get<std::string>();
        if (auto it = parsed->find("error_description"); it != parsed->end() && it->is_string())
            description = it->get<std::string>();
    }
    if (error == "invalid_grant" || error == "interaction_required" || error == "consent_required")
        return "reconnect";
    if (error == "invalid_client" || error == "unauthorized_client") return "badClient";
    return kept_or_trimmed("api: " + error + " " + first_line(description));
}

asio::awaitable<std::expected<TokenReply, std::string>> request_tokens(core::http::Client& http,
                                                                       FormPairs pairs) {
    core::http::Request request;
    request.method = "POST";
    request.url = identity_base() + "/common/oauth2/v2.0/token";
    request.header("Content-Type", "application/x-www-form-urlencoded");
    request.body = form_encode(pairs);
    request.timeout = kSigninRequestTimeout;
    request.follow_redirects = false;
    auto response = co_await http.send(std::move(request));
    if (!response) co_return Failed("offline");
    const int status = response->status();
    auto body = co_await core::http::read_body_capped(std::move(*response), kTokenBodyLimit);
    if (!body) co_return Failed("offline");
    if (status < 200 || status > 299) co_return Failed(token_error_text(*body));
    auto parsed = core::parse_json(*body);
    if (!parsed) co_return Failed("api: " + parsed.error());
    if (!parsed->is_object()) co_return Failed("api: the token answer is not an object");
    TokenReply reply;
    const auto& j = *parsed;
    auto token = j.find("access_token");
    if (token == j.end() || !token->is_string())
        co_return Failed("api: the token answer has no access_token");
    reply.access_token = token->get<std::string>();
    if (auto it = j.find("expires_in"); it != j.end()) {
        if (!it->is_number_unsigned())
            co_return Failed("api: expires_in is not a whole number of seconds");
        reply.expires_in = it->get<std::uint64_t>();
    }
    for (auto [key, slot] : {std::pair{"refresh_token", &reply.refresh_token},
                             std::pair{"id_token", &reply.id_token}}) {
        auto it = j.find(key);
        if (it == j.end() || it->is_null()) continue;
        if (!it->is_string()) co_return Failed(std::string("api: ") + key + " is not a text");
        *slot = it->get<std::string>();
    }
    co_return reply;
}

std::array<std::string, 4> refresh_token_entry_names(std::string_view id) {
    std::string stem = "outlook";
    if (id.starts_with("outlook-")) stem = std::string(id);
    std::array<std::string, 4> names;
    for (std::size_t n = 0; n < 4; ++n) names[n] = stem + "-token-" + std::to_string(n + 1);
    return names;
}

std::expected<void, std::string> store_refresh_token(const secrets::Secrets& secrets,
                                                     std::string_view id, std::string_view token) {
    std::vector<std::string_view> pieces;
    for (std::size_t at = 0; at < token.size(); at += kPieceBytes)
        pieces.push_back(token.substr(at, kPieceBytes));
    if (pieces.size() > 4) return Failed("api: token too long");
    for (auto piece : pieces)
        if (!core::valid_utf8(piece)) return Failed("api: token too long");

    const auto names = refresh_token_entry_names(id);
    // What is there now, so that a failure half way leaves no mixed token.
    std::array<std::optional<std::string>, 4> old;
    for (std::size_t n = 0; n < 4; ++n) old[n] = secrets.read_secret(names[n]);

    for (std::size_t n = 0; n < 4; ++n) {
        auto done = n < pieces.size() ? secrets.write_secret(names[n], pieces[n])
                                      : secrets.delete_secret(names[n]);
        if (done) continue;
        bool restored = true;
        for (std::size_t k = 0; k <= n && restored; ++k) {
            auto back =
                old[k] ? secrets.write_secret(names[k], *old[k]) : secrets.delete_secret(names[k]);
            restored = back.has_value();
        }
        if (!restored)
            for (const auto& name : names) (void)secrets.delete_secret(name);
        return Failed(std::move(done.error()));
    }
    return {};
}

std::string read_refresh_token(const secrets::Secrets& secrets, std::string_view id) {
    std::string token;
    for (const auto& name : refresh_token_entry_names(id)) {
        auto piece = secrets.read_secret(name);
        if (!piece) break;
        token += *piece;
    }
    return token;
}

void set_token_clock(TokenClock clock) {
    auto& cache = token_cache();
    std::lock_guard lock(cache.mutex);
    cache.clock = std::move(clock);
}

void cache_access_token(std::string_view id, const TokenReply& reply) {
    const std::uint64_t less = reply.expires_in > 60 ? reply.expires_in - 60 : 0;
    const std::chrono::seconds lasts(std::max<std::uint64_t>(less, 60));
    auto& cache = token_cache();
    std::lock_guard lock(cache.mutex);
    cache.entries.insert_or_assign(std::string(id),
                                   std::pair{reply.access_token, token_now(cache) + lasts});
}

void forget_outlook_token(std::string_view id) {
    auto& cache = token_cache();
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.entries.find(id); it != cache.entries.end()) cache.entries.erase(it);
}

std::optional<Clock::time_point> cached_token_expiry(std::string_view id) {
    auto& cache = token_cache();
    std::lock_guard lock(cache.mutex);
    auto it = cache.entries.find(id);
    if (it == cache.entries.end()) return std::nullopt;
    return it->second.second;
}

asio::awaitable<std::expected<std::string, std::string>> outlook_access_token(
    MailServices& services, std::string id) {
    {
        auto& cache = token_cache();
        std::lock_guard lock(cache.mutex);
        auto it = cache.entries.find(id);
        if (it != cache.entries.end() && token_now(cache) < it->second.second)
            co_return it->second.first;
    }
    const auto accounts = mail_accounts(services.settings.get());
    const std::string client = accounts.outlookClient;
    const std::string refresh = co_await local_ai::on_blocking(
        services.blocking, [&] { return read_refresh_token(*services.secrets, id); });
    if (refresh.empty()) co_return Failed("reconnect");
    if (client.empty() || find_mail_account(accounts, id).empty()) co_return Failed("reconnect");
    FormPairs grant;
    grant.emplace_back("client_id", client);
    grant.emplace_back("grant_type", "refresh_token");
    grant.emplace_back("refresh_token", refresh);
    grant.emplace_back("scope", graph_scopes());
    auto reply = co_await request_tokens(*services.http, std::move(grant));
    if (!reply) co_return Failed(std::move(reply.error()));
    if (reply->refresh_token) {
        auto stored = co_await local_ai::on_blocking(services.blocking, [&] {
            return store_refresh_token(*services.secrets, id, *reply->refresh_token);
        });
        if (!stored) co_return Failed(std::move(stored.error()));
    }
    cache_access_token(id, *reply);
    co_return reply->access_token;
}

std::optional<std::string> first_address_field(const core::Json& object,
                                               const std::vector<std::string_view>& keys) {
    if (!object.is_object()) return std::nullopt;
    for (auto key : keys) {
        auto it = object.find(key);
        if (it == object.end() || !it->is_string()) continue;
        const std::string text(trim(it->get_ref<const std::string&>()));
        if (valid_mail_address(text)) return text;
    }
    return std::nullopt;
}

std::optional<std::string> id_token_address(std::string_view id_token) {
    const std::size_t first = id_token.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = id_token.find('.', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    std::string_view claims = id_token.substr(first + 1, second - first - 1);
    while (claims.ends_with('=')) claims.remove_suffix(1);
    auto decoded = decode_base64url(claims);
    if (!decoded) return std::nullopt;
    auto parsed = core::parse_json(*decoded);
    if (!parsed) return std::nullopt;
    return first_address_field(*parsed, {"email", "preferred_username"});
}

namespace {

// The address from Graph's /me, with its error when there is none.
asio::awaitable<std::expected<std::string, std::string>> graph_me_address(core::http::Client& http,
                                                                          std::string_view token) {
    auto request = core::http::Request::get(graph_base() + "/me");
    request.bearer(token);
    request.timeout = kSigninRequestTimeout;
    auto response = co_await http.send(std::move(request));
    if (!response) co_return Failed("offline");
    const int status = response->status();
    auto body = co_await core::http::read_body_capped(std::move(*response), kTokenBodyLimit);
    if (!body) co_return Failed("offline");
    if (status < 200 || status > 299) co_return Failed("api: graph " + std::to_string(status));
    auto parsed = core::parse_json(*body);
    if (!parsed) co_return Failed("api: " + parsed.error());
    if (auto address = first_address_field(*parsed, {"mail", "userPrincipalName"}))
        co_return *address;
    co_return Failed("api: no address");
}

// Steps up to storing the token; `stored` tells when a failure came after it.
asio::awaitable<std::expected<ConnectedAccount, std::string>> connect_steps(MailServices& services,
                                                                            std::string client_id,
                                                                            bool& stored_token) {
    client_id = std::string(trim(client_id));
    if (!is_client_id(client_id)) co_return Failed("badClient");
    auto verifier = signin::random_token(48);
    if (!verifier) co_return Failed(verifier.error());
    auto state = signin::random_token(18);
    if (!state) co_return Failed(state.error());
    if (!services.http) co_return Failed("api: no HTTP client");

    const auto ex = co_await asio::this_coro::executor;
    auto v4 = signin::open_listener(ex, {asio::ip::make_address("127.0.0.1"), 0}, false);
    if (!v4) co_return Failed("api: " + v4.error());
    asio::error_code ec;
    const auto bound = v4->local_endpoint(ec);
    if (ec) co_return Failed("api: " + ec.message());
    const std::uint16_t port = bound.port();
    std::vector<tcp::acceptor> listeners;
    listeners.push_back(std::move(*v4));
    if (auto v6 = signin::open_listener(ex, {asio::ip::make_address("::1"), port}, true))
        listeners.push_back(std::move(*v6));

    const std::string redirect = "http://localhost:" + std::to_string(port);
    const std::string address =
        authorize_url(client_id, redirect, signin::pkce_challenge(*verifier), *state);
    const bool in_window = services.signin && services.signin->open_signin_window(address);
    if (!in_window && services.launcher) (void)launch::open_in_browser(*services.launcher, address);

    signin::CallbackRules rules;
    rules.state = *state;
    rules.service = signin::Service::outlook;
    rules.silent_on_unparsed = true;
    rules.read_timeout = kCallbackReadTimeout;
    auto params = co_await signin::await_callback(std::move(listeners), std::move(rules),
                                                  Clock::now() + services.signin_wait,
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
        const std::string description = value("error_description").value_or("");
        core::write_log("mail: Outlook sign-in refused: " + error.value_or("?") + " " +
                        first_line(description));
        for (std::string_view consent : {"AADSTS65001", "AADSTS90094", "AADSTS90095"})
            if (description.find(consent) != std::string::npos) co_return Failed("adminConsent");
        if (!error) co_return Failed("api: no code");
        if (*error == "access_denied") co_return Failed("cancelled");
        if (*error == "invalid_client" || *error == "invalid_request" ||
            *error == "unauthorized_client")
            co_return Failed("badClient");
        co_return Failed("api: " + *error);
    }

    FormPairs grant;
    grant.emplace_back("client_id", client_id);
    grant.emplace_back("grant_type", "authorization_code");
    grant.emplace_back("code", *code);
    grant.emplace_back("redirect_uri", redirect);
    grant.emplace_back("code_verifier", *verifier);
    grant.emplace_back("scope", graph_scopes());
    auto reply = co_await request_tokens(*services.http, std::move(grant));
    if (!reply) co_return Failed(std::move(reply.error()));
    if (!reply->refresh_token) co_return Failed("api: no refresh token");

    auto found = co_await graph_me_address(*services.http, reply->access_token);
    if (!found && reply->id_token) {
        if (auto claimed = id_token_address(*reply->id_token)) found = std::move(*claimed);
    }
    if (!found) co_return Failed(std::move(found.error()));

    auto slot = services.reservations.reserve(*services.settings, "outlook", *found);
    if (!slot) co_return Failed("tooManyAccounts");
    const std::string id = slot->id();
    auto stored = co_await local_ai::on_blocking(services.blocking, [&] {
        return store_refresh_token(*services.secrets, id, *reply->refresh_token);
    });
    if (!stored) co_return Failed(with_api(std::move(stored.error())));

    stored_token = true;
    cache_access_token(id, *reply);
    // A settings file that cannot be written leaves the account in the
    // running settings and the token stored; the user hears of it.
    const auto unsaved = co_await local_ai::on_blocking(services.blocking, [&] {
        std::optional<std::string> first;
        auto change = services.settings->change(
            [&](settings::Settings& s) { s.mailAccounts.outlookClient = client_id; });
        if (const std::error_code failed = services.settings->save(change, &services.host))
            first = platform::files::os_error_text(failed);
        auto second = save_mail_account(*services.settings, &services.host, id, *found);
        return first ? first : second;
    });
    core::write_log("mail: Outlook connected as " + *found);
    signin::emit_service_connected(services.host, "Outlook", *found);
    mark_inbox_stale();
    if (unsaved) co_return Failed(*unsaved);
    co_return ConnectedAccount{id, "outlook", *found};
}

}  // namespace

asio::awaitable<std::expected<ConnectedAccount, std::string>> mail_connect_outlook(
    MailServices& services, std::string client_id) {
    bool stored_token = false;
    auto done = co_await connect_steps(services, std::move(client_id), stored_token);
    if (!done && !stored_token)
        core::write_log("mail: Outlook sign-in failed (" + done.error() + ")");
    co_return done;
}

}  // namespace tovel::mail
