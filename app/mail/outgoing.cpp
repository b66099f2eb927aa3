#include "mail/outgoing.h"

#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "chat/attachment.h"
#include "core/base64.h"
#include "core/command.h"
#include "mail/accounts.h"
#include "mail/mime.h"
#include "mail/text.h"

namespace tovel::mail {

namespace fs = std::filesystem;
using core::Json;

namespace {

using Failed = std::unexpected<std::string>;

std::string wrong_type(const Json& v, std::string_view expected) {
    return "invalid type: " + core::describe_arg(v) + ", expected " + std::string(expected);
}

std::expected<std::string, std::string> text_member(const Json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end()) return Failed(std::string("missing field `") + name + "`");
    if (!it->is_string()) return Failed(wrong_type(*it, "a string"));
    return it->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> optional_text(const Json& object,
                                                                     const char* name) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return Failed(wrong_type(*it, "a string"));
    return it->get<std::string>();
}

std::expected<std::optional<std::uint32_t>, std::string> optional_u32(const Json& object,
                                                                      const char* name) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return std::optional<std::uint32_t>();
    if (it->is_number_unsigned()) {
        const auto u = it->get<std::uint64_t>();
        if (u <= UINT32_MAX) return static_cast<std::uint32_t>(u);
    }
    if (it->is_number_integer())
        return Failed("invalid value: integer `" + it->dump() + "`, expected u32");
    return Failed(wrong_type(*it, "u32"));
}

bool printable_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

// Items joined by `separator` (which ends in a blank) after `label`; where the
// line would pass 998 octets the blank becomes CRLF and a blank, so the
// header unfolds to the same bytes.
std::string fold_joined(std::string_view label, const std::vector<std::string>& items,
                        std::string_view separator) {
    const std::size_t kept = separator.size() - 1;  // what stays at a line's end
    std::string out(label);
    std::size_t line = label.size();
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string& item = items[i];
        const std::size_t tail = i + 1 < items.size() ? kept : 0;
        if (i > 0) {
            if (line + separator.size() + item.size() + tail > kMaxLineOctets) {
                out.append(separator.substr(0, kept));
                out += "\r\n ";
                line = 1;
            } else {
                out += separator;
                line += separator.size();
            }
        }
        out += item;
        line += item.size();
    }
    return out;
}

// The words of a text split at white space.
std::vector<std::string_view> words_of(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        const Char c = char_at(text, i);
        if (is_white_space(c.value)) {
            if (i > start) words.push_back(text.substr(start, i - start));
            start = i + c.size;
        }
        i += c.size;
    }
    if (start < text.size()) words.push_back(text.substr(start));
    return words;
}

std::string lossy_text(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const Char c = char_at(bytes, i);
        append_char(out, bytes, i, c);
        i += c.size;
    }
    return out;
}

std::string attachment_file_name(const fs::path& path) {
    const std::string name = lossy_text(path.filename().string());
    return name.empty() ? std::string("arquivo") : name;
}

// The user's file: only one that lies in the drop folder.
std::expected<MailAttachment, std::string> user_attachment(const std::string& path) {
    auto file = chat::inbox_file({"", path});
    if (!file) return Failed("attachment");
    std::error_code ec;
    const auto size = fs::file_size(*file, ec);
    if (ec) return Failed("attachment");
    if (size > kMaxAttachmentBytes) return Failed("tooBig");
    auto data = chat::read_file_capped(*file, kMaxAttachmentBytes);
    if (!data) return Failed("attachment");
    MailAttachment a;
    a.name = attachment_file_name(*file);
    a.content_type = attachment_content_type(a.name);
    a.data = std::move(*data);
    return a;
}

void append_base64_lines(std::string& out, std::string_view data) {
    // Whole lines per block: 57 bytes make 76 characters.
    constexpr std::size_t kBlock = 57 * 1024;
    bool first = true;
    for (std::size_t at = 0; at < data.size(); at += kBlock) {
        const std::string encoded = core::encode_base64(data.substr(at, kBlock));
        for (std::size_t i = 0; i < encoded.size(); i += kBase64LineChars) {
            if (!first) out += "\r\n";
            first = false;
            out.append(encoded, i, kBase64LineChars);
        }
    }
}

std::size_t base64_lines_size(std::size_t bytes) {
    const std::size_t chars = core::base64_length(bytes);
    return chars + chars / kBase64LineChars * 2;
}

std::string hex(std::uint64_t value) {
    std::array<char, 17> buf{};
    auto end = std::to_chars(buf.data(), buf.data() + buf.size(), value, 16).ptr;
    return std::string(buf.data(), end);
}

}  // namespace

std::expected<OutgoingMail, std::string> read_outgoing_mail(const Json& value) {
    if (!value.is_object()) return Failed(wrong_type(value, "struct OutgoingMail"));
    OutgoingMail mail;
    auto from = text_member(value, "from");
    if (!from) return Failed(from.error());
    mail.from = std::move(*from);
    auto to = value.find("to");
    if (to == value.end()) return Failed(std::string("missing field `to`"));
    if (!to->is_array()) return Failed(wrong_type(*to, "a sequence"));
    for (const Json& entry : *to) {
        if (!entry.is_string()) return Failed(wrong_type(entry, "a string"));
        mail.to.push_back(entry.get<std::string>());
    }
    auto subject = text_member(value, "subject");
    if (!subject) return Failed(subject.error());
    mail.subject = std::move(*subject);
    auto body = text_member(value, "body");
    if (!body) return Failed(body.error());
    mail.body = std::move(*body);
    for (auto [name, target] : {std::pair{"attachment", &mail.attachment},
                                {"inReplyTo", &mail.in_reply_to},
                                {"references", &mail.references},
                                {"forwardFolder", &mail.forward_folder}}) {
        auto text = optional_text(value, name);
        if (!text) return Failed(text.error());
        *target = std::move(*text);
    }
    for (auto [name, target] :
         {std::pair{"forwardUid", &mail.forward_uid}, {"draftUid", &mail.draft_uid}}) {
        auto number = optional_u32(value, name);
        if (!number) return Failed(number.error());
        *target = *number;
    }
    return mail;
}

MessageStamp current_stamp() {
    return {std::chrono::system_clock::now(), static_cast<std::uint64_t>(::getpid())};
}

std::string header_safe(std::string_view value) {
    std::string out(value);
    for (char& c : out)
        if (c == '\r' || c == '\n') c = ' ';
    return out;
}

std::string encode_subject(std::string_view subject) {
    const std::string safe = header_safe(subject);
    if (printable_ascii(safe)) return safe;
    std::string out;
    std::string chunk;
    const auto flush = [&] {
        if (!out.empty()) out += "\r\n ";
        out += "=?UTF-8?B?" + core::encode_base64(chunk) + "?=";
        chunk.clear();
    };
    for (std::size_t i = 0; i < safe.size();) {
        const Char c = char_at(safe, i);
        if (!chunk.empty() && chunk.size() + c.size > kEncodedWordBytes) flush();
        chunk.append(safe, i, c.size);
        i += c.size;
    }
    if (!chunk.empty()) flush();
    return out;
}

std::string mail_date(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto secs = floor<seconds>(t);
    const auto day = floor<days>(secs);
    const year_month_day date{day};
    const hh_mm_ss clock{secs - day};
    char buf[64];
    std::snprintf(
        buf, sizeof buf, "%s, %02u %s %d %02d:%02d:%02d +0000", kDays[weekday{day}.c_encoding()],
        static_cast<unsigned>(date.day()), kMonths[static_cast<unsigned>(date.month()) - 1],
        static_cast<int>(date.year()), static_cast<int>(clock.hours().count()),
        static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()));
    return buf;
}

std::string mail_boundary(const MessageStamp& stamp) {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(stamp.now.time_since_epoch()).count();
    return "tovel-" + hex(static_cast<std::uint64_t>(ns)) + "-" + hex(stamp.pid);
}

std::string base64_lines(std::string_view data) {
    std::string out;
    out.reserve(base64_lines_size(data.size()));
    append_base64_lines(out, data);
    return out;
}

std::optional<std::string> valid_message_id(std::string_view text) {
    const std::string_view id = trim(text);
    if (id.empty() || id.size() > kMaxMessageIdBytes || id.front() != '<' || id.back() != '>' ||
        id.find('@') == std::string_view::npos)
        return std::nullopt;
    const std::string_view inner = id.substr(1, id.size() - 2);
    for (std::size_t i = 0; i < inner.size();) {
        const Char c = char_at(inner, i);
        i += c.size;
        if (is_white_space(c.value) || c.value == '<' || c.value == '>' || c.value < 0x20 ||
            (c.value >= 0x7F && c.value <= 0x9F))
            return std::nullopt;
    }
    return std::string(id);
}

std::string attachment_content_type(std::string_view name) {
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {"md", "text/plain"},
        {"txt", "text/plain"},
        {"log", "text/plain"},
        {"htm", "text/html"},
        {"html", "text/html"},
        {"csv", "text/csv"},
        {"json", "application/json"},
        {"pdf", "application/pdf"},
        {"zip", "application/zip"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"svg", "image/svg+xml"},
        {"mp3", "audio/mpeg"},
        {"mp4", "video/mp4"},
        {"doc", "application/msword"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"xls", "application/vnd.ms-excel"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"ppt", "application/vnd.ms-powerpoint"},
        {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    };
    // The text after the name's last dot, which a file-name parser would not
    // give for ".pdf" or "a/b.pdf/".
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    const std::string extension = ascii_lower(name.substr(dot + 1));
    for (const auto& [ext, type] : kTypes)
        if (ext == extension) return std::string(type);
    return "application/octet-stream";
}

std::string quoted_file_name(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        const Char c = char_at(name, i);
        const bool plain = c.value == ' ' || (c.value >= 0x21 && c.value <= 0x7E &&
                                              c.value != '"' && c.value != '\\');
        if (plain)
            out += static_cast<char>(c.value);
        else
            out += '_';
        i += c.size;
    }
    return out;
}

std::string encoded_file_name(std::string_view name) {
    static constexpr std::string_view kKept = "!#$&+-.^_`|~";
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (alnum || kKept.find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

std::expected<std::string, std::string> build_outgoing_message(
    std::string_view sender, const OutgoingMail& mail, const std::vector<MailAttachment>& carried,
    const MessageStamp& stamp) {
    if (mail.to.empty()) return Failed("api: invalid recipient");
    for (const std::string& to : mail.to)
        if (!valid_mail_address(to)) return Failed("api: invalid recipient");

    std::optional<MailAttachment> user;
    if (mail.attachment) {
        auto file = user_attachment(*mail.attachment);
        if (!file) return Failed(file.error());
        user = std::move(*file);
    }
    std::vector<const MailAttachment*> attachments;
    if (user) attachments.push_back(&*user);
    for (const MailAttachment& a : carried) attachments.push_back(&a);
    std::uint64_t total = 0;
    for (const MailAttachment* a : attachments) total += a->data.size();
    if (total > kMaxAttachmentBytes) return Failed("tooBig");

    std::optional<std::string> reply_to;
    std::vector<std::string> references;
    if (mail.in_reply_to) reply_to = valid_message_id(*mail.in_reply_to);
    if (reply_to) {
        const std::string given = mail.references.value_or("");
        for (std::string_view word : words_of(given)) {
            auto id = valid_message_id(word);
            if (id && *id != *reply_to) references.push_back(std::move(*id));
        }
        if (references.size() > kMaxReferences)
            references.erase(references.begin(),
                             references.end() - static_cast<std::ptrdiff_t>(kMaxReferences));
        references.push_back(*reply_to);
    }

    const std::string body_crlf = [&] {
        std::string out;
        out.reserve(mail.body.size() + mail.body.size() / 32);
        for (std::size_t i = 0; i < mail.body.size(); ++i) {
            const char c = mail.body[i];
            if (c == '\r' && i + 1 < mail.body.size() && mail.body[i + 1] == '\n') continue;
            if (c == '\n') out += '\r';
            out += c;
        }
        return out;
    }();

    std::size_t size = 1024 + mail.subject.size() * 2 + base64_lines_size(body_crlf.size());
    for (const std::string& to : mail.to) size += to.size() + 4;
    for (const std::string& id : references) size += id.size() + 3;
    for (const MailAttachment* a : attachments)
        size += 512 + a->name.size() * 4 + base64_lines_size(a->data.size());
    std::string out;
    out.reserve(size);

    std::vector<std::string> recipients;
    for (const std::string& to : mail.to) recipients.push_back(header_safe(to));
    out += "From: " + header_safe(sender) + "\r\n";
    out += fold_joined("To: ", recipients, ", ") + "\r\n";
    out += "Subject: " + encode_subject(mail.subject) + "\r\n";
    out += "Date: " + mail_date(stamp.now) + "\r\n";
    if (reply_to) {
        out += "In-Reply-To: " + *reply_to + "\r\n";
        out += fold_joined("References: ", references, " ") + "\r\n";
    }
    out += "MIME-Version: 1.0\r\n";
    const std::string boundary = mail_boundary(stamp);
    if (!attachments.empty()) {
        out += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
        out += "--" + boundary + "\r\n";
    }
    out += "Content-Type: text/plain; charset=\"UTF-8\"\r\n";
    out += "Content-Transfer-Encoding: base64\r\n\r\n";
    append_base64_lines(out, body_crlf);
    out += "\r\n";
    if (attachments.empty()) return out;
    for (const MailAttachment* a : attachments) {
        const std::string quoted = quoted_file_name(a->name);
        out += "--" + boundary + "\r\n";
        out += "Content-Type: " + header_safe(a->content_type) + "; name=\"" + quoted + "\"\r\n";
        out += "Content-Disposition: attachment; filename=\"" + quoted + "\"; filename*=UTF-8''" +
               encoded_file_name(a->name) + "\r\n";
        out += "Content-Transfer-Encoding: base64\r\n\r\n";
        append_base64_lines(out, a->data);
        out += "\r\n";
    }
    out += "--" + boundary + "--\r\n";
    return out;
}

std::vector<MailAttachment> forwarded_attachments(std::string_view raw) {
    mime::MimeParts parts;
    parts.attachment_data.emplace();
    mime::walk_mime_part(raw, parts, 0);
    std::vector<MailAttachment> out;
    for (mime::AttachmentData& a : *parts.attachment_data)
        out.push_back({std::move(a.file_name), std::move(a.media_type), std::move(a.bytes)});
    return out;
}

std::string smtp_dot_stuff(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 64 + 8);
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] == '.') out += '.';
        const std::size_t end = text.find('\n', at);
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        out.append(text.substr(at, next - at));
        at = next;
    }
    if (!out.ends_with("\r\n")) out += "\r\n";
    out += ".\r\n";
    return out;
}

}  // namespace tovel::mail
