#pragma once
// What the two OAuth sign-ins share: random texts for the state and the PKCE
// verifier, the hidden "signin" window they show the provider's page in, the
// loopback listener that waits for the browser's redirect and answers it, and
// the event that tells the island an account is connected.
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tovel::core {
class Host;
}

namespace tovel::signin {

inline constexpr std::string_view kSigninLabel = "signin";
inline constexpr std::string_view kWhatsappLabel = "whatsapp";

// --- random texts ------------------------------------------------------------------

// Base64 in the URL-safe alphabet (RFC 4648 section 5), without padding.
std::string base64url(std::string_view bytes);
// `bytes` random bytes from the system as base64url: ceil(4n/3) characters,
// or "api: no randomness". No bytes give the empty text without asking.
std::expected<std::string, std::string> random_token(std::size_t bytes);
// The PKCE S256 challenge of a verifier: base64url of the SHA-256 of its text.
std::string pkce_challenge(std::string_view verifier);

// --- the loopback request -------------------------------------------------------

// The decoded query of one request; a repeated key keeps its last value.
using CallbackParams = std::unordered_map<std::string, std::string>;

// The request target: the second word of the first line (split at ASCII and
// Unicode white space), nothing when there is none.
std::optional<std::string> request_target(std::string_view request);
// The query parameters of the request's target, read as an address on
// "http://localhost". Nothing when the request has no target or the address
// does not parse; an empty map when it has no query.
std::optional<CallbackParams> parse_callback_request(std::string_view request);

enum class Service { spotify, outlook };
std::string_view service_name(Service service);  // "Spotify", "Outlook"

// The whole answer to the redirect that carried the expected state: the short
// page in Portuguese that tells whether the sign-in went through.
std::string reply_page(Service service, bool success);
// The answer to every other request.
inline constexpr std::string_view kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// --- waiting for the redirect -----------------------------------------------------

// A wake-all signal without a stored permit: firing it wakes the waiters
// registered at that moment, and nothing is left for later ones.
class Notification {
  public:
    using Waiter = std::function<void()>;
    std::uint64_t add(Waiter waiter);
    void remove(std::uint64_t id);
    void fire();

  private:
    std::mutex mutex_;
    std::uint64_t next_ = 0;
    std::unordered_map<std::uint64_t, Waiter> waiters_;
};

// Fired when the user closes the "signin" window: a waiting sign-in ends as cancelled.
Notification& signin_closed();

// One read of an accepted connection gives up after this long: a browser
// sends its redirect at once, and connections are served side by side.
inline constexpr std::chrono::seconds kReadTimeout{3};
// One read takes at most this many bytes.
inline constexpr std::size_t kRequestLimit = 16384;
// Accepted connections being served at once; more wait to be accepted.
inline constexpr std::size_t kConnectionRoom = 256;

struct CallbackRules {
    std::string state;  // the state the flow sent, compared byte for byte
    Service service = Service::spotify;
    std::string target_prefix;        // a target that does not begin so gets the not-found answer
    bool silent_on_unparsed = false;  // close an unreadable request without an answer
    std::chrono::milliseconds read_timeout = kReadTimeout;
    // The whole answer to the matching request; the service's reply page when empty.
    std::function<std::string(bool success)> page = nullptr;
};

enum class WaitEnd { cancelled, timeout, listener_closed };
// "cancelled", "timeout", "api: listener closed".
std::string_view wait_end_text(WaitEnd end);

// A listener on `at`, IPv6 only when asked, or the system's error text.
// `reuse` lets a fixed port be bound again while its last connections close.
std::expected<asio::ip::tcp::acceptor, std::string> open_listener(const asio::any_io_executor& ex,
                                                                  const asio::ip::tcp::endpoint& at,
                                                                  bool v6_only, bool reuse = false);

// Serves the listeners until a request carries the state (answered with the
// reply page; its parameters are the result), the deadline passes, `closed`
// fires, or every listener has stopped. Each accepted connection is read once
// within the read timeout; a slow, empty or other request is answered with
// the not-found answer and the wait goes on. The listeners are closed when
// the wait ends.
asio::awaitable<std::expected<CallbackParams, WaitEnd>> await_callback(
    std::vector<asio::ip::tcp::acceptor> listeners, CallbackRules rules,
    std::chrono::steady_clock::time_point deadline, Notification& closed);

// --- the sign-in window -------------------------------------------------------------

// The shell's windows as the sign-in helpers drive them; called on the main thread.
class WindowDriver {
  public:
    virtual ~WindowDriver() = default;
    virtual void navigate(std::string_view label, std::string_view url) = 0;
    virtual void center(std::string_view label) = 0;
    virtual void show(std::string_view label) = 0;
    virtual void unminimize(std::string_view label) = 0;
    virtual void focus(std::string_view label) = 0;
    virtual void hide(std::string_view label) = 0;
};

inline constexpr std::string_view about_blank_url() { return "about:blank"; }

// The windows the helpers know, and the requests they post to the main thread.
// Callable from any thread.
class SigninWindows {
  public:
    explicit SigninWindows(core::Host& host) : host_(host) {}

    // The set-up step tells which windows it built, once, before any sign-in.
    void attach(std::shared_ptr<WindowDriver> driver);
    void window_built(std::string_view label);
    bool has_window(std::string_view label) const;

    // Asks the main thread to load the address in the window; does not wait
    // for the page. Fails only when the loop has ended.
    std::expected<void, std::string> navigate_webview(std::string_view label, std::string_view url);
    // Shows the address in "signin": centred, shown, unminimized and focused.
    // False without the window or when the request cannot be delivered.
    bool open_signin_window(std::string_view url);
    // Hides "signin" and blanks it; errors are ignored.
    void close_signin_window();
    // The close request of "signin" (main thread): it stays, hidden and
    // blank, and a waiting sign-in is cancelled.
    void on_signin_close_requested();

  private:
    void post(std::function<void(WindowDriver&)> step);

    core::Host& host_;
    mutable std::mutex mutex_;
    std::shared_ptr<WindowDriver> driver_;
    std::set<std::string, std::less<>> built_;
};

// --- the island -------------------------------------------------------------------

// The event "service-connected" {service, who} to the island; the flows send it last.
void emit_service_connected(core::Host& host, std::string_view service, std::string_view who);

}  // namespace tovel::signin
