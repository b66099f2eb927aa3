#pragma once
// A forgiving reader of Internet messages for display: headers, recipients,
// encoded words, the MIME tree with its texts, inline pictures and attachment
// names. Nothing here fails; what it does not understand it leaves out.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tovel::mime {

// Field names in ASCII lower case → values unfolded and trimmed, encoded words
// left as they are; the first of a repeated field counts.
using HeaderMap = std::unordered_map<std::string, std::string>;

struct InlineImage {
    std::string content_id;
    std::string media_type;
    std::string bytes;
};

struct AttachmentData {
    std::string file_name;
    std::string media_type;
    std::string bytes;
};

// What a walk over the MIME tree collects. Asking for attachment data (an
// empty list) leaves the inline pictures out.
struct MimeParts {
    std::vector<std::string> attachments;
    std::vector<InlineImage> inline_images;
    std::optional<std::string> plain;
    std::optional<std::string> html;
    std::optional<std::vector<AttachmentData>> attachment_data;
};

// One whole message as the pages open it.
struct OpenedMail {
    std::string account;
    std::uint32_t uid = 0;
    std::string from_name;
    std::string from_address;
    std::vector<std::string> to;
    std::vector<std::string> cc;
    std::string subject;
    std::int64_t date = 0;
    std::string text;
    std::string html;
    std::vector<std::string> attachments;
    std::string message_id;
    std::string references;
    std::string web_url;
};

// The pages' form: account, uid, fromName, fromAddress, to, cc, subject, date,
// text, html, attachments, messageId, references, webUrl, in this order.
nlohmann::ordered_json to_json(const OpenedMail& mail);

struct Params {
    std::string value;  // lower case, such as the media type
    std::unordered_map<std::string, std::string> params;
};

struct Mailbox {
    std::string name;
    std::string address;
};

// Decoded pictures embedded into one message's HTML, at most.
constexpr std::size_t kInlineBudget = 6'291'456;
// Parts nested deeper than this are left out (the message is depth 0).
constexpr int kMaxDepth = 8;

OpenedMail parse_mime_message(std::string_view account, std::uint32_t uid, std::string_view raw,
                              std::int64_t date, std::string_view web_url);

std::pair<std::string_view, std::string_view> split_head_body(std::string_view bytes);
HeaderMap parse_header_block(std::string_view head);
std::string header_value(const HeaderMap& headers, std::string_view name);
Mailbox parse_mailbox(std::string_view value);
std::vector<std::string> parse_address_list(std::string_view value);
// RFC 2047 encoded words decoded; a candidate that breaks a rule stays as written.
std::string decode_header_text(std::string_view value);
Params parse_header_params(std::string_view value);
void walk_mime_part(std::string_view part, MimeParts& parts, int depth);
std::string decode_transfer_encoding(std::string_view body, std::string_view encoding);
std::string decode_quoted_printable(std::string_view bytes, bool soft_breaks);
// The Latin-1 family as Windows-1252; every other name as UTF-8 with U+FFFD.
std::string decode_charset(std::string_view bytes, std::string_view charset);
std::string decode_part_text(std::string_view body, const HeaderMap& headers,
                             std::string_view charset);
// The IMAP arrival date ("17-Jul-1996 02:44:25 -0700") in milliseconds since 1970.
std::optional<std::int64_t> parse_internal_date(std::string_view text);
// Days since 1970-01-01 in the proleptic Gregorian calendar; month 1 to 12.
std::int64_t days_from_civil(std::int64_t year, unsigned month, std::int64_t day);

}  // namespace tovel::mime
