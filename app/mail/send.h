#pragma once
// Sending a mail (mail_send): the road by the sending account's provider, the
// attachments carried over from a forwarded message, Gmail's SMTP submission
// or Graph's sendMail of the ready MIME text, and the removal of the draft
// that was sent. Nothing of the sent mail is kept.
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/command.h"
#include "mail/outgoing.h"

namespace tovel::mail {

struct MailServices;

// The message's transfer after DATA, and the server's reply to it, each at most.
inline constexpr std::chrono::milliseconds kSendDeadline{300'000};
// The most base64 of a MIME text that Graph's sendMail takes.
inline constexpr std::size_t kMaxOutlookMime = 0x3FC000;
// A forwarded message is read whole: its attachments may hold 25 MiB.
inline constexpr std::uint64_t kForwardAnswerLimit = 48 * 1'048'576;

using StampSource = std::function<MessageStamp()>;

// Null on success; otherwise "noAccount", "reconnect", "api: not found",
// "api: empty", the message's own errors, "tooBigOutlook", "offline",
// "badPassword", "tooBig" or an "api: " text.
asio::awaitable<std::expected<void, std::string>> mail_send(MailServices& services,
                                                            OutgoingMail mail,
                                                            StampSource stamp = current_stamp);

std::vector<core::CommandSpec> send_command_rows(std::shared_ptr<MailServices> services);

}  // namespace tovel::mail
