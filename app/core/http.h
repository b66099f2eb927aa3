#pragma once
// The program's one HTTP client: requests with JSON bodies and bearer
// authentication under deadlines, answers streamed piece by piece, and the
// helpers that turn a failed request or reply into the texts the pages show.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/json.h"

namespace tovel::core::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method = "GET";
    std::string url;  // http or https only
    Headers headers;
    std::string body;
    // Until the connection stands, the name lookup included.
    std::chrono::milliseconds connect_timeout{10'000};
    // The whole exchange, body included; zero: no limit (then the idle limit holds).
    std::chrono::milliseconds timeout{60'000};
    // Fails when no byte arrives for this long (whole seconds); zero: no limit.
    std::chrono::milliseconds idle_timeout{30'000};
    bool follow_redirects = true;  // at most ten, http and https only; never from https to http
    bool no_proxy = false;         // straight to the host, whatever the proxy settings say
    // Names already looked up and checked, "host:port:address[,address]" each:
    // the transfer connects to those addresses and looks nothing up itself.
    std::vector<std::string> resolve;
    // Asked with each address (numeric text) just before its socket opens;
    // false refuses that connection.
    std::function<bool(std::string_view address)> allow_address;

    static Request get(std::string url);
    static Request post_json(std::string url, const Json& body);

    Request& header(std::string name, std::string value);
    Request& bearer(std::string_view token);  // "Authorization: Bearer <token>"
    Request& json(const Json& body);          // the compact body and its content type
};

// A failed request, classified for request_error_text.
struct Error {
    enum class Kind {
        timeout,    // a deadline passed: connecting, waiting for the answer, or idle
        connect,    // no connection: refused, unreachable, or the name did not resolve
        cancelled,  // the caller dropped the wait, or the client stopped
        other,      // TLS, protocol and every other failure
    };
    Kind kind = Kind::other;
    std::string text;  // the client's own wording
};

struct Transfer;

// An answer whose status and headers have arrived; its body follows through
// next_chunk. Dropping it stops a transfer that is still running.
class Response {
public:
    Response(Response&&) noexcept = default;
    Response& operator=(Response&&) noexcept;
    ~Response();

    int status() const;
    const Headers& headers() const;
    // The first header of that name, compared without regard to case.
    std::optional<std::string_view> header(std::string_view name) const;
    // The declared exact body size; nothing for a chunked or undeclared body.
    std::optional<std::uint64_t> content_length() const;

    // The next piece of the body, or nothing at its end. One wait at a time;
    // cancelling the wait stops the transfer.
    asio::awaitable<std::expected<std::optional<std::string>, Error>> next_chunk();

private:
    friend class Client;
    explicit Response(std::shared_ptr<Transfer> transfer);
    void release();
    std::shared_ptr<Transfer> transfer_;
};

struct Engine;

// Runs every transfer on one thread ("tovel-http"); completions resume the
// awaiting coroutine on its own executor.
class Client {
public:
    Client();
    ~Client();  // stop()
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Ends the transfers still running (their waits fail as cancelled), then
    // the thread; later requests fail at once. Completions are posted to the
    // waiting coroutines' executors, so their owner calls this before they go.
    void stop();

    // Completes once the final status and headers have arrived, whatever the
    // status; failures before that are errors. Cancelling the wait stops the request.
    asio::awaitable<std::expected<Response, Error>> send(Request request);

private:
    std::shared_ptr<Engine> engine_;
};

// The whole body, refused with tr("The server's answer is too large.") when the
// declared length or the bytes received pass `limit` (exactly `limit` is fine),
// and with tr("Network error: {error}") when receiving fails. On a refusal the
// rest of the body is not read; the response is released in every case.
asio::awaitable<std::expected<std::string, std::string>> read_body_capped(Response response,
                                                                          std::size_t limit);

// One short text for a failed API reply: "/error/message", else a string
// "error", else a string "message", else "/0/error/message"; otherwise the
// body, trimmed and cut to 200 characters. Invalid UTF-8 becomes U+FFFD.
std::string api_error_text(std::string_view body);

// The text of `bytes` with every invalid UTF-8 sequence (its longest prefix
// that could still have begun a character) replaced by one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// "offline" when the network is the problem (a time-out, or no connection),
// else "api: " and the client's text.
std::string request_error_text(Error error);

}  // namespace tovel::core::http
