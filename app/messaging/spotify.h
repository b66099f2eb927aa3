#pragma once
// The user's Spotify account: the sign-in with PKCE through the fixed
// loopback redirect, the one door to the Web API with its process-wide token
// cache, and playing a search result or one of the user's own playlists.
#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dispatch.h"
#include "core/json.h"
#include "core/url.h"

namespace tovel::core {
class Host;
}
namespace tovel::core::http {
class Client;
}
namespace tovel::secrets {
class Secrets;
}
namespace tovel::settings {
class SettingsStore;
}
namespace tovel::signin {
class SigninWindows;
}
namespace tovel::platform {
class Launcher;
}

namespace tovel::spotify {

inline constexpr std::uint16_t kRedirectPort = 43821;
inline constexpr std::string_view kRedirectUri = "http://127.0.0.1:43821/callback";
inline constexpr std::string_view kScopes =
    "user-modify-playback-state user-read-playback-state playlist-read-private";
inline constexpr std::chrono::seconds kRequestLimit{20};
inline constexpr std::chrono::seconds kSigninWait{300};

// The accounts service's and the Web API's roots, without a trailing "/"; a
// test build may point them at a local server.
std::string accounts_base();
std::string api_base();  // the root + "/v1"

// Time for the waits of the play: what it is now, and a wait that ends after
// the duration. Tests move it themselves.
struct Clock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<asio::awaitable<void>(std::chrono::milliseconds)> sleep;
};
Clock real_clock();

struct Services {
    std::shared_ptr<settings::SettingsStore> settings;
    core::Host& host;
    std::shared_ptr<secrets::Secrets> secrets;
    asio::thread_pool& blocking;  // the credential store's calls
    asio::io_context::executor_type io;
    std::shared_ptr<core::http::Client> http;
    signin::SigninWindows* signin = nullptr;
    platform::Launcher* launcher = nullptr;
    Clock clock = real_clock();
    // The user's home region as two letters ("BR"), or anything else to send none.
    std::function<std::string()> region = nullptr;
    std::chrono::milliseconds signin_wait = kSigninWait;
};

// The territory of the user's locale: LC_ALL, else LC_ADDRESS, else LANG
// ("pt_BR.UTF-8" gives "BR"); empty without one.
std::string locale_region();

// --- tokens -----------------------------------------------------------------------

bool is_client_id(std::string_view text);  // 32 hexadecimal digits
// The error word or text of a refused token request's body.
std::string token_error_text(std::string_view body);
// One POST of the pairs to the token endpoint: its JSON, or the error text.
asio::awaitable<std::expected<core::Json, std::string>> token_request(const Services& services,
                                                                      core::url::FormPairs pairs);
// Caches the reply's access token for its lifetime less a minute (at least a
// minute; 59 minutes when it says none) and gives it back.
std::expected<std::string, std::string> store_access_token(
    const core::Json& reply, std::chrono::steady_clock::time_point now);
void clear_token();
// When the cached token runs out, for tests; nothing without one.
std::optional<std::chrono::steady_clock::time_point> cached_token_expiry();

// --- the Web API ------------------------------------------------------------------

struct ApiReply {
    int status = 0;
    core::Json body;  // null when the body is empty or not JSON
};
// A request to the API base + `path` with the cached token, refreshed when
// it ran out, and once more after a 401.
asio::awaitable<std::expected<ApiReply, std::string>> api_call(const Services& services,
                                                               std::string method, std::string path,
                                                               std::optional<core::Json> body = {});
// The error text of a refused Web API request.
std::string api_error(int status, const core::Json& body);

// --- the account ------------------------------------------------------------------

// The sign-in: the connected account's name, or the error text (logged once).
asio::awaitable<std::expected<std::string, std::string>> connect(const Services& services,
                                                                 std::string client_id);
// Forgets the account: the token, the credential entry and the user's name
// (the client id stays).
std::expected<void, std::string> disconnect(const Services& services);

// The redirect's reply page, the whole HTTP answer.
std::string reply_page(bool success);

// --- playing ----------------------------------------------------------------------

struct Pick {
    std::string uri;
    std::string name;
    std::string by;
};

// Lower case without accents, letters and digits only, single blanks.
std::string fold_for_match(std::string_view text);
std::optional<Pick> pick_own_playlist(std::string_view query, const core::Json& playlists);
std::optional<Pick> pick_search_result(std::string_view kind, const core::Json& reply);
std::optional<std::string> album_of_track(std::string_view track, const core::Json& reply);
// "playlist", "artist" and "album" as they are; anything else is "track".
std::string normal_kind(std::string_view kind);
core::Json play_body(std::string_view kind, const Pick& pick,
                     const std::optional<std::string>& album);

// {name, by} of what now plays, or the error text (logged).
asio::awaitable<std::expected<core::Json, std::string>> play(const Services& services,
                                                             std::string query, std::string kind,
                                                             bool mine);

// spotify_connect, spotify_play (tasks) and spotify_disconnect (main).
std::vector<core::CommandSpec> command_rows(std::shared_ptr<const Services> services);

}  // namespace tovel::spotify
