#pragma once
// A TLS connection to a mail server, the way both mail clients open it, and
// the line and byte reads they build on. Every read has a deadline; the
// connection's operations expect to run on one strand (or a one-thread context).
#include <array>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tovel::mail {

inline constexpr std::chrono::milliseconds kConnectLimit{15'000};
inline constexpr std::chrono::milliseconds kHandshakeLimit{15'000};
inline constexpr std::size_t kReadBufferBytes = 8192;
// The protocols set no write limit; a peer that takes nothing for this long
// is gone all the same.
inline constexpr std::chrono::milliseconds kWriteLimit{30'000};

struct ConnectLimits {
    std::chrono::milliseconds connect = kConnectLimit;      // resolve and connect
    std::chrono::milliseconds handshake = kHandshakeLimit;  // a fresh limit for TLS
};

// Where a mail server is reached. Test builds may redirect Gmail's hosts to
// loopback; see gmail_endpoint.
struct Endpoint {
    std::string host;
    std::uint16_t port = 0;
};

inline constexpr std::string_view kGmailSmtpHost = "smtp.gmail.com";
inline constexpr std::string_view kGmailImapHost = "imap.gmail.com";
inline constexpr std::uint16_t kGmailSmtpPort = 465;
inline constexpr std::uint16_t kGmailImapPort = 993;

Endpoint gmail_smtp_endpoint();
Endpoint gmail_imap_endpoint();

class MailConnection {
  public:
    using Stream = asio::ssl::stream<asio::ip::tcp::socket>;
    MailConnection(std::unique_ptr<asio::ssl::context> context, std::unique_ptr<Stream> stream)
        : context_(std::move(context)), stream_(std::move(stream)) {}
    MailConnection(MailConnection&&) = default;
    MailConnection& operator=(MailConnection&&) = default;

    // Appends the bytes up to and including the next line feed to `out`,
    // all within `limit`. "offline" when the time passes, the read fails or
    // the stream ends; `too_large` when `out` would grow past `max_bytes`
    // before the line ends (the bytes counted as they arrive).
    asio::awaitable<std::expected<void, std::string>> read_line(
        std::string& out, std::chrono::milliseconds limit, std::size_t max_bytes = SIZE_MAX,
        std::string_view too_large = "api: answer too large");
    // The same until a deadline, telling a deadline that passed (false) from
    // a closed stream or a failed read ("offline"); true when the line came.
    asio::awaitable<std::expected<bool, std::string>> read_line_until(
        std::string& out, std::chrono::steady_clock::time_point deadline,
        std::size_t max_bytes = SIZE_MAX);
    // Appends exactly `n` bytes, all within `limit`; "offline" otherwise.
    asio::awaitable<std::expected<void, std::string>> read_exact(std::string& out, std::size_t n,
                                                                 std::chrono::milliseconds limit);
    // Writes all the bytes within `limit`; "offline" when that fails.
    asio::awaitable<std::expected<void, std::string>> write(
        std::string_view bytes, std::chrono::milliseconds limit = kWriteLimit);

    Stream& stream() { return *stream_; }

  private:
    enum class Filled { data, timed_out, closed };
    asio::awaitable<Filled> fill(std::chrono::steady_clock::time_point deadline);

    std::unique_ptr<asio::ssl::context> context_;
    std::unique_ptr<Stream> stream_;
    std::unique_ptr<std::array<char, kReadBufferBytes>> chunk_ =
        std::make_unique<std::array<char, kReadBufferBytes>>();
    std::string pending_;  // read from the stream, not yet taken
};

// Resolves the host on the blocking pool, connects to its addresses in the
// resolver's order, then runs the TLS handshake (TLS 1.2 or 1.3, the built-in
// roots, SNI and the host-name check). "offline" for anything before TLS and
// for a handshake that does not finish in time; "api: ..." for TLS failures.
asio::awaitable<std::expected<MailConnection, std::string>> mail_tls_connect(
    asio::thread_pool& blocking, std::string host, std::uint16_t port, ConnectLimits limits = {});

}  // namespace tovel::mail
