#pragma once
// The SMTP side of the Gmail accounts: the reply reader, one command step and
// the login on Gmail's SMTP server (TLS from the first byte, AUTH PLAIN).
#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "mail/connection.h"

namespace tovel::mail {

inline constexpr std::chrono::milliseconds kSmtpLineLimit{30'000};
inline constexpr int kSmtpMaxReplyLines = 100;
// The made-up name this program greets SMTP servers with.
inline constexpr std::string_view kSmtpHelloName = "tovel-desktop.local";

struct SmtpReply {
    std::uint16_t code = 0;
    std::string text;  // the lines' texts joined by single spaces
    bool operator==(const SmtpReply&) const = default;
};

// One whole reply, each line within `line_limit`.
asio::awaitable<std::expected<SmtpReply, std::string>> read_smtp_reply(
    MailConnection& connection, std::chrono::milliseconds line_limit);

// Sends the command (without its line end) and reads the reply; a code not
// in `accepted` fails with smtp_reply_error.
asio::awaitable<std::expected<SmtpReply, std::string>> smtp_command(
    MailConnection& connection, std::string command, std::span<const std::uint16_t> accepted,
    std::chrono::milliseconds line_limit = kSmtpLineLimit);

// "tooBig" for 523 and 552, "badPassword" for 534 and 535, else
// "api: {code} {text}".
std::string smtp_reply_error(std::uint16_t code, std::string_view text);

struct SmtpLoginOptions {
    Endpoint server = gmail_smtp_endpoint();
    ConnectLimits connect;
    std::chrono::milliseconds line_limit = kSmtpLineLimit;
};

// An authenticated session on Gmail's SMTP server, ready for the envelope.
asio::awaitable<std::expected<MailConnection, std::string>> smtp_login(
    asio::thread_pool& blocking, std::string address, std::string app_password,
    SmtpLoginOptions options = {});

}  // namespace tovel::mail
