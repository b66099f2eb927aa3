#include "mail/smtp.h"

#include <algorithm>

#include "core/base64.h"
#include "core/utf8.h"
#include "mail/text.h"

namespace tovel::mail {

namespace {

// A line without end would otherwise grow without bound.
constexpr std::size_t kSmtpMaxLineBytes = 1 << 20;

// Accepted codes; arrays of their own, as braced lists in a coroutine's
// co_await trip GCC 12.
constexpr std::uint16_t kHelloCodes[] = {250};
constexpr std::uint16_t kAuthCodes[] = {235};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::unexpected<std::string> malformed(std::string_view line) {
    return std::unexpected("api: " + std::string(trim(line)));
}

}  // namespace

asio::awaitable<std::expected<SmtpReply, std::string>> read_smtp_reply(
    MailConnection& connection, std::chrono::milliseconds line_limit) {
    SmtpReply reply;
    for (int lines = 0;; ++lines) {
        if (lines == kSmtpMaxReplyLines)
            co_return std::unexpected(std::string("api: reply too long"));
        std::string line;
        if (auto read = co_await connection.read_line(line, line_limit, kSmtpMaxLineBytes,
                                                      "api: reply too long");
            !read)
            co_return std::unexpected(std::move(read.error()));
        if (!core::valid_utf8(line)) co_return std::unexpected(std::string("offline"));
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (line.size() < 3 || !std::all_of(line.begin(), line.begin() + 3, is_digit))
            co_return malformed(line);
        const auto code = static_cast<std::uint16_t>((line[0] - '0') * 100 + (line[1] - '0') * 10 +
                                                     (line[2] - '0'));
        if (line.size() > 3 && line[3] != '-' && line[3] != ' ') co_return malformed(line);
        if (!reply.text.empty()) reply.text += ' ';
        if (line.size() > 4) reply.text.append(line, 4);
        if (line.size() > 3 && line[3] == '-') continue;
        reply.code = code;
        co_return reply;
    }
}

asio::awaitable<std::expected<SmtpReply, std::string>> smtp_command(
    MailConnection& connection, std::string command, std::span<const std::uint16_t> accepted,
    std::chrono::milliseconds line_limit) {
    command += "\r\n";
    if (auto written = co_await connection.write(command); !written)
        co_return std::unexpected(std::move(written.error()));
    auto reply = co_await read_smtp_reply(connection, line_limit);
    if (!reply) co_return reply;
    if (std::ranges::find(accepted, reply->code) == accepted.end())
        co_return std::unexpected(smtp_reply_error(reply->code, reply->text));
    co_return reply;
}

std::string smtp_reply_error(std::uint16_t code, std::string_view text) {
    switch (code) {
        case 523:
        case 552:
            return "tooBig";
        case 534:
        case 535:
            return "badPassword";
        default:
            return "api: " + std::to_string(code) + " " + std::string(text);
    }
}

asio::awaitable<std::expected<MailConnection, std::string>> smtp_login(asio::thread_pool& blocking,
                                                                       std::string address,
                                                                       std::string app_password,
                                                                       SmtpLoginOptions options) {
    using Result = std::expected<MailConnection, std::string>;
    auto connection = co_await mail_tls_connect(blocking, options.server.host, options.server.port,
                                                options.connect);
    if (!connection) co_return connection;
    auto greeting = co_await read_smtp_reply(*connection, options.line_limit);
    if (!greeting) co_return Result(std::unexpect, std::move(greeting.error()));
    if (greeting->code != 220)
        co_return Result(std::unexpect, smtp_reply_error(greeting->code, greeting->text));
    auto hello = co_await smtp_command(*connection, "EHLO " + std::string(kSmtpHelloName),
                                       kHelloCodes, options.line_limit);
    if (!hello) co_return Result(std::unexpect, std::move(hello.error()));
    std::string plain;
    plain += '\0';
    plain += address;
    plain += '\0';
    plain += app_password;
    auto auth = co_await smtp_command(*connection, "AUTH PLAIN " + core::encode_base64(plain),
                                      kAuthCodes, options.line_limit);
    if (!auth) co_return Result(std::unexpect, std::move(auth.error()));
    co_return connection;
}

}  // namespace tovel::mail
