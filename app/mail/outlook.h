#pragma once
// Outlook accounts: the sign-in through the identity platform with PKCE and a
// loopback redirect, the token requests, the refresh token kept in four
// credential entries, and the process-wide cache of access tokens.
#include <array>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/url.h"
#include "mail/accounts.h"

namespace tovel::core::http {
class Client;
}
namespace tovel::secrets {
class Secrets;
}

namespace tovel::mail {

struct MailServices;

using core::url::form_encode;
using core::url::FormPairs;

// Five groups of 8-4-4-4-12 hexadecimal digits joined by "-".
bool is_client_id(std::string_view text);

// The identity platform's and Graph's service roots, without a trailing "/";
// a test build may point them at a local server.
std::string identity_base();
std::string graph_root();
std::string graph_base();  // graph_root() + "/v1.0"

// The Graph permissions and offline_access, as the token requests ask for them.
std::string token_scope();
std::string authorize_url(std::string_view client_id, std::string_view redirect,
                          std::string_view challenge, std::string_view state);

struct TokenReply {
    std::string access_token;
    std::uint64_t expires_in = 0;
    std::optional<std::string> refresh_token;
    std::optional<std::string> id_token;
};

// The error word or text of a refused token request.
std::string token_error_text(std::string_view body);
// One POST of the pairs to the token endpoint.
asio::awaitable<std::expected<TokenReply, std::string>> request_tokens(core::http::Client& http,
                                                                       FormPairs pairs);

std::array<std::string, 4> refresh_token_entry_names(std::string_view id);
// The token in pieces of 1,000 bytes, one per entry, the unused entries
// deleted. A failing store operation puts the old pieces back (or, when that
// fails too, deletes all four) before its error is answered.
std::expected<void, std::string> store_refresh_token(const secrets::Secrets& secrets,
                                                     std::string_view id, std::string_view token);
// The stored pieces joined, up to the first absent one; empty when none.
std::string read_refresh_token(const secrets::Secrets& secrets, std::string_view id);

using TokenClock = std::function<std::chrono::steady_clock::time_point()>;
// The cache's clock; tests move it. Nothing: the monotonic clock.
void set_token_clock(TokenClock clock);
void cache_access_token(std::string_view id, const TokenReply& reply);
void forget_outlook_token(std::string_view id);
// When the cached token of the id expires; nothing when none is cached.
std::optional<std::chrono::steady_clock::time_point> cached_token_expiry(std::string_view id);

// The cached token while it lasts, else one from a refresh.
asio::awaitable<std::expected<std::string, std::string>> outlook_access_token(
    MailServices& services, std::string id);

// The first of the keys whose value is a text that, trimmed, is an address.
std::optional<std::string> first_address_field(const core::Json& object,
                                               const std::vector<std::string_view>& keys);
// The address among an id_token's claims ("email", then "preferred_username").
std::optional<std::string> id_token_address(std::string_view id_token);

asio::awaitable<std::expected<ConnectedAccount, std::string>> mail_connect_outlook(
    MailServices& services, std::string client_id);

}  // namespace tovel::mail
