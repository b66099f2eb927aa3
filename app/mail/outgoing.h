#pragma once
// The one outgoing message every send is built from, byte for byte: header
// lines in their order, encoded subjects, the text part and the attachments
// (the user's file only from the island's drop folder, plus those carried
// over from a forwarded message), the reply threading, and what SMTP's DATA
// needs of it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace tovel::mail {

// The user's file, and all attachments together, at most.
inline constexpr std::uint64_t kMaxAttachmentBytes = 26'214'400;
inline constexpr std::size_t kMaxMessageIdBytes = 250;
// Earlier ids kept in References besides the answered one.
inline constexpr std::size_t kMaxReferences = 20;
inline constexpr std::size_t kEncodedWordBytes = 45;
inline constexpr std::size_t kBase64LineChars = 76;
// RFC 5322's limit on a line, without its CRLF.
inline constexpr std::size_t kMaxLineOctets = 998;

// mail_send's argument, as the compose form fills it.
struct OutgoingMail {
    std::string from;  // the sending account's id
    std::vector<std::string> to;
    std::string subject;
    std::string body;
    std::optional<std::string> attachment;  // a path in the drop folder
    std::optional<std::string> in_reply_to;
    std::optional<std::string> references;
    std::optional<std::uint32_t> forward_uid;
    std::optional<std::string> forward_folder;
    std::optional<std::uint32_t> draft_uid;
};

// The record from its JSON object; otherwise why not, in the argument
// reader's words ("missing field `to`", "invalid type: …, expected a string").
std::expected<OutgoingMail, std::string> read_outgoing_mail(const core::Json& value);

struct MailAttachment {
    std::string name;
    std::string content_type;
    std::string data;
    bool operator==(const MailAttachment&) const = default;
};

// The instant and process a message is stamped with (its Date and boundary).
struct MessageStamp {
    std::chrono::system_clock::time_point now;
    std::uint64_t pid = 0;
};
// The precise system clock and this process.
MessageStamp current_stamp();

// The message text (lines ended by CRLF), or "api: invalid recipient",
// "attachment" or "tooBig".
std::expected<std::string, std::string> build_outgoing_message(
    std::string_view sender, const OutgoingMail& mail, const std::vector<MailAttachment>& carried,
    const MessageStamp& stamp = current_stamp());

// The attachments of a whole message, in the MIME reader's order.
std::vector<MailAttachment> forwarded_attachments(std::string_view raw);

// What follows DATA: leading dots doubled, a final CRLF, then ".\r\n".
std::string smtp_dot_stuff(std::string_view text);

// The pieces, for their tests.
std::string header_safe(std::string_view value);
std::string encode_subject(std::string_view subject);
std::string mail_date(std::chrono::system_clock::time_point t);
std::string mail_boundary(const MessageStamp& stamp);
std::string base64_lines(std::string_view data);
std::optional<std::string> valid_message_id(std::string_view text);
std::string attachment_content_type(std::string_view name);
std::string quoted_file_name(std::string_view name);
std::string encoded_file_name(std::string_view name);

}  // namespace tovel::mail
