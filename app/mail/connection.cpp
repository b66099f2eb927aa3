#include "mail/connection.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <asio/connect.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/read.hpp>
#include <asio/ssl/error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <charconv>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include "ai/blocking.h"
#include "mail/root_certificates.h"
#include "platform/env.h"

namespace tovel::mail {

namespace {

using Clock = std::chrono::steady_clock;
using namespace asio::experimental::awaitable_operators;
constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);

// Runs `op` until `deadline`; nothing when the time ran out first (the
// operation is then cancelled).
template <class T>
asio::awaitable<std::optional<T>> before(Clock::time_point deadline, asio::awaitable<T> op) {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    auto raced = co_await (std::move(op) || timer.async_wait(kNoThrow));
    if (raced.index() == 0) co_return std::get<0>(std::move(raced));
    co_return std::nullopt;
}

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using Certificates = std::vector<std::unique_ptr<X509, X509Free>>;

Certificates read_pem(std::string_view pem) {
    Certificates out;
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return out;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) out.emplace_back(cert);
    ERR_clear_error();  // the end of the text reads as an error
    BIO_free(bio);
    return out;
}

const Certificates& built_in_roots() {
    static const Certificates roots = read_pem(kRootCertificatesPem);
    return roots;
}

#ifdef TOVEL_TEST_BUILD
// Test builds may trust a test CA besides the built-in roots.
Certificates test_roots() {
    auto path = platform::raw_env_var("TOVEL_TEST_MAIL_CA");
    if (!path || path->empty()) return {};
    std::ifstream in(*path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return read_pem(text.str());
}

std::optional<Endpoint> test_endpoint(const char* name) {
    auto value = platform::raw_env_var(name);
    if (!value) return std::nullopt;
    const auto colon = value->rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    unsigned port = 0;
    const char* end = value->data() + value->size();
    if (std::from_chars(value->data() + colon + 1, end, port).ptr != end || port > 65535)
        return std::nullopt;
    return Endpoint{value->substr(0, colon), static_cast<std::uint16_t>(port)};
}
#endif

std::string openssl_error_text() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (!code) return "tls setup failed";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

std::expected<std::unique_ptr<asio::ssl::context>, std::string> client_context() {
    auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
    SSL_CTX* ctx = context->native_handle();
    if (!SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) ||
        !SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION))
        return std::unexpected("api: " + openssl_error_text());
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    for (const auto& cert : built_in_roots()) X509_STORE_add_cert(store, cert.get());
#ifdef TOVEL_TEST_BUILD
    for (const auto& cert : test_roots()) X509_STORE_add_cert(store, cert.get());
#endif
    ERR_clear_error();  // a root listed twice is no failure
    context->set_verify_mode(asio::ssl::verify_peer);
    return context;
}

bool is_ip_literal(const std::string& host) {
    std::error_code ec;
    (void)asio::ip::make_address(host, ec);
    return !ec;
}

// SNI and the name the certificate must carry: the host connected to.
std::expected<void, std::string> name_server(MailConnection::Stream& stream,
                                             const std::string& host) {
    SSL* ssl = stream.native_handle();
    if (is_ip_literal(host)) {
        if (!X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()))
            return std::unexpected("api: " + openssl_error_text());
        return {};
    }
    if (host.empty() || host.find('\0') != std::string::npos ||
        !SSL_set_tlsext_host_name(ssl, host.c_str()) || !SSL_set1_host(ssl, host.c_str()))
        return std::unexpected("api: invalid server name " + host);
    return {};
}

std::string handshake_error_text(const std::error_code& ec, MailConnection::Stream& stream) {
    if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated)
        return "api: tls handshake eof";
    std::string text = ec.message();
    const long verify = SSL_get_verify_result(stream.native_handle());
    if (verify != X509_V_OK) {
        text += " (";
        text += X509_verify_cert_error_string(verify);
        text += ")";
    }
    return "api: " + text;
}

}  // namespace

Endpoint gmail_smtp_endpoint() {
#ifdef TOVEL_TEST_BUILD
    if (auto e = test_endpoint("TOVEL_TEST_GMAIL_SMTP")) return *e;
#endif
    return {std::string(kGmailSmtpHost), kGmailSmtpPort};
}

Endpoint gmail_imap_endpoint() {
#ifdef TOVEL_TEST_BUILD
    if (auto e = test_endpoint("TOVEL_TEST_GMAIL_IMAP")) return *e;
#endif
    return {std::string(kGmailImapHost), kGmailImapPort};
}

asio::awaitable<MailConnection::Filled> MailConnection::fill(Clock::time_point deadline) {
    auto got = co_await before(
        deadline, stream_->async_read_some(asio::buffer(chunk_->data(), chunk_->size()), kNoThrow));
    if (!got) co_return Filled::timed_out;
    auto [ec, n] = *got;
    if (n > 0) pending_.append(chunk_->data(), n);
    co_return n > 0 ? Filled::data : Filled::closed;
}

asio::awaitable<std::expected<void, std::string>> MailConnection::read_line(
    std::string& out, std::chrono::milliseconds limit, std::size_t max_bytes,
    std::string_view too_large) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        const std::size_t end = pending_.find('\n');
        const std::size_t take = end == std::string::npos ? pending_.size() : end + 1;
        if (out.size() + take > max_bytes) co_return std::unexpected(std::string(too_large));
        out.append(pending_, 0, take);
        pending_.erase(0, take);
        if (end != std::string::npos) co_return std::expected<void, std::string>{};
        if (co_await fill(deadline) != Filled::data)
            co_return std::unexpected(std::string("offline"));
    }
}

asio::awaitable<std::expected<bool, std::string>> MailConnection::read_line_until(
    std::string& out, Clock::time_point deadline, std::size_t max_bytes) {
    for (;;) {
        const std::size_t end = pending_.find('\n');
        const std::size_t take = end == std::string::npos ? pending_.size() : end + 1;
        if (out.size() + take > max_bytes)
            co_return std::unexpected(std::string("api: answer too large"));
        out.append(pending_, 0, take);
        pending_.erase(0, take);
        if (end != std::string::npos) co_return true;
        switch (co_await fill(deadline)) {
            case Filled::data:
                break;
            case Filled::timed_out:
                co_return false;
            case Filled::closed:
                co_return std::unexpected(std::string("offline"));
        }
    }
}

asio::awaitable<std::expected<void, std::string>> MailConnection::read_exact(
    std::string& out, std::size_t n, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    // Room for the rest of the line after the bytes too, so it does not move them.
    out.reserve(out.size() + n + kReadBufferBytes);
    const std::size_t first = std::min(n, pending_.size());
    out.append(pending_, 0, first);
    pending_.erase(0, first);
    const std::size_t left = n - first;
    // Large literals go straight into the caller's buffer, past the chunk. It
    // grows once: growing it for each read would clear the rest every time.
    const std::size_t start = out.size();
    out.resize(start + left);
    std::size_t filled = 0;
    while (filled < left) {
        auto got = co_await before(
            deadline, stream_->async_read_some(
                          asio::buffer(out.data() + start + filled, left - filled), kNoThrow));
        const std::size_t n_read = got ? std::get<1>(*got) : 0;
        if (n_read == 0) {
            out.resize(start + filled);
            co_return std::unexpected(std::string("offline"));
        }
        filled += n_read;
    }
    co_return std::expected<void, std::string>{};
}

asio::awaitable<std::expected<void, std::string>> MailConnection::write(
    std::string_view bytes, std::chrono::milliseconds limit) {
    auto done = co_await before(Clock::now() + limit,
                                asio::async_write(*stream_, asio::buffer(bytes), kNoThrow));
    if (!done || std::get<0>(*done)) co_return std::unexpected(std::string("offline"));
    co_return std::expected<void, std::string>{};
}

asio::awaitable<std::expected<MailConnection, std::string>> mail_tls_connect(
    asio::thread_pool& blocking, std::string host, std::uint16_t port, ConnectLimits limits) {
    using Result = std::expected<MailConnection, std::string>;
    const auto deadline = Clock::now() + limits.connect;
    auto executor = co_await asio::this_coro::executor;

    using Resolved = std::pair<std::error_code, asio::ip::tcp::resolver::results_type>;
    auto resolve = [&]() -> asio::awaitable<Resolved> {
        co_return co_await local_ai::on_blocking(blocking, [&host, port, &blocking]() -> Resolved {
            asio::ip::tcp::resolver resolver(blocking.get_executor());
            std::error_code ec;
            auto results = resolver.resolve(host, std::to_string(port), ec);
            return {ec, std::move(results)};
        });
    };
    auto resolved = co_await before(deadline, resolve());
    if (!resolved || resolved->first || resolved->second.empty())
        co_return Result(std::unexpect, "offline");

    auto context = client_context();
    if (!context) co_return Result(std::unexpect, std::move(context.error()));
    auto stream = std::make_unique<MailConnection::Stream>(executor, **context);

    bool connected = false;
    for (const auto& entry : resolved->second) {
        auto& socket = stream->next_layer();
        std::error_code ignored;
        if (socket.is_open()) socket.close(ignored);
        auto done = co_await before(deadline, socket.async_connect(entry.endpoint(), kNoThrow));
        if (!done) break;  // out of time
        if (!std::get<0>(*done)) {
            connected = true;
            break;
        }
    }
    if (!connected) co_return Result(std::unexpect, "offline");

    if (auto named = name_server(*stream, host); !named)
        co_return Result(std::unexpect, std::move(named.error()));
    auto shaken =
        co_await before(Clock::now() + limits.handshake,
                        stream->async_handshake(asio::ssl::stream_base::client, kNoThrow));
    if (!shaken) co_return Result(std::unexpect, "offline");
    if (auto [ec] = *shaken; ec) co_return Result(std::unexpect, handshake_error_text(ec, *stream));
    co_return Result(std::in_place, std::move(*context), std::move(stream));
}

}  // namespace tovel::mail
