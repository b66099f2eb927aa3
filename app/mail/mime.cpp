#include "mail/mime.h"

#include <algorithm>
#include <array>
#include <set>
#include <unordered_set>

#include "core/base64.h"
#include "core/http.h"
#include "core/url.h"
#include "core/utf8.h"
#include "mail/html_text.h"
#include "mail/text.h"

namespace tovel::mime {

namespace {

using mail::ascii_lower;
using mail::trim;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string_view strip_quotes(std::string_view s) {
    while (s.starts_with('"')) s.remove_prefix(1);
    while (s.ends_with('"')) s.remove_suffix(1);
    return s;
}

// Windows-1252's characters for 0x80 to 0x9F; its five unassigned bytes stand for themselves.
constexpr std::array<char16_t, 32> kWindows1252{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The next "?=" or white space at or after a place, found again only once the
// scan has passed the last one found: the scan of a header stays linear.
class NextFinder {
  public:
    NextFinder(std::string_view s, bool (*at_match)(std::string_view, std::size_t))
        : s_(s), match_(at_match) {}
    std::size_t from(std::size_t pos) {
        if (searched_ && pos >= start_ && (found_ == std::string_view::npos || found_ >= pos))
            return found_;
        searched_ = true;
        start_ = pos;
        found_ = std::string_view::npos;
        for (std::size_t i = pos; i < s_.size(); ++i)
            if (match_(s_, i)) {
                found_ = i;
                break;
            }
        return found_;
    }

  private:
    std::string_view s_;
    bool (*match_)(std::string_view, std::size_t);
    bool searched_ = false;
    std::size_t start_ = 0;
    std::size_t found_ = std::string_view::npos;
};

bool word_end_at(std::string_view s, std::size_t i) {
    return s[i] == '?' && i + 1 < s.size() && s[i + 1] == '=';
}
// Where a White_Space character starts (the text is well-formed UTF-8).
bool space_at(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || c == 0x20;
    return (c == 0xC2 || c == 0xE1 || c == 0xE2 || c == 0xE3) && mail::char_at(s, i).size > 1 &&
           mail::is_white_space(mail::char_at(s, i).value);
}
bool question_at(std::string_view s, std::size_t i) { return s[i] == '?'; }

std::string file_name_value(std::string_view value) {
    const std::size_t quotes = value.find("''");
    if (quotes != std::string_view::npos)
        return decode_charset(core::url::percent_decode(value.substr(quotes + 2)), value.substr(0, quotes));
    return decode_header_text(value);
}

const std::string* param(const Params& p, const std::string& name) {
    const auto it = p.params.find(name);
    return it == p.params.end() ? nullptr : &it->second;
}

// The "cid:" references of embedded pictures replaced by data URLs, in one
// pass over the HTML. Pictures go in order: one is embedded when it fits the
// rest of the budget and a reference no earlier picture took names it.
std::string embed_pictures(const std::string& html, const std::vector<InlineImage>& images) {
    std::vector<std::size_t> refs;  // where each "cid:" starts
    for (std::size_t at = html.find("cid:"); at != std::string::npos;
         at = html.find("cid:", at + 1))
        refs.push_back(at);
    if (refs.empty()) return html;

    // The references that name a picture, by the content id they name; a
    // reference may name several pictures whose ids begin alike.
    std::unordered_set<std::string_view> ids;
    std::set<std::size_t> lengths;
    for (const InlineImage& image : images) {
        ids.insert(image.content_id);
        lengths.insert(image.content_id.size());
    }
    std::unordered_multimap<std::string_view, std::size_t> naming;
    const std::string_view text = html;
    for (std::size_t r = 0; r < refs.size(); ++r)
        for (std::size_t n : lengths) {
            if (refs[r] + 4 + n > text.size()) break;
            const std::string_view id = text.substr(refs[r] + 4, n);
            if (ids.contains(id)) naming.emplace(id, r);
        }

    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::vector<std::size_t> taken(refs.size(), kNone);  // the picture each reference became
    std::size_t budget = kInlineBudget;
    for (std::size_t i = 0; i < images.size(); ++i) {
        const InlineImage& image = images[i];
        if (image.bytes.size() > budget) continue;
        const auto [first, last] = naming.equal_range(image.content_id);
        bool used = false;
        for (auto it = first; it != last; ++it)
            if (taken[it->second] == kNone) {
                taken[it->second] = i;
                used = true;
            }
        if (used) budget -= image.bytes.size();
    }

    // A picture shows once at the cost counted above; further references to
    // it take from what the budget has left, so that one picture named a
    // thousand times cannot grow the HTML without bound. Those beyond stay
    // as written.
    std::string out;
    std::size_t copied = 0;
    std::vector<std::string> data(images.size());  // each picture's base64, made once
    std::vector<bool> shown(images.size(), false);
    for (std::size_t r = 0; r < refs.size(); ++r) {
        if (taken[r] == kNone || refs[r] < copied) continue;
        const std::size_t i = taken[r];
        const InlineImage& image = images[i];
        if (shown[i]) {
            if (image.bytes.size() > budget) continue;
            budget -= image.bytes.size();
        } else {
            shown[i] = true;
            data[i] = core::encode_base64(image.bytes);
        }
        out.append(text.substr(copied, refs[r] - copied));
        out += "data:";
        out += image.media_type;
        out += ";base64,";
        out += data[i];
        copied = refs[r] + 4 + image.content_id.size();
    }
    out.append(text.substr(copied));
    return out;
}

std::optional<std::int64_t> parse_int(std::string_view s, bool sign) {
    bool negative = false;
    if (sign && !s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || s.size() > 10) return std::nullopt;
    std::int64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    if (n > 0x7FFFFFFF) return std::nullopt;
    return negative ? -n : n;
}

}  // namespace

nlohmann::ordered_json to_json(const OpenedMail& m) {
    nlohmann::ordered_json j;
    j["account"] = m.account;
    j["uid"] = m.uid;
    j["fromName"] = m.from_name;
    j["fromAddress"] = m.from_address;
    j["to"] = m.to;
    j["cc"] = m.cc;
    j["subject"] = m.subject;
    j["date"] = m.date;
    j["text"] = m.text;
    j["html"] = m.html;
    j["attachments"] = m.attachments;
    j["messageId"] = m.message_id;
    j["references"] = m.references;
    j["webUrl"] = m.web_url;
    return j;
}

std::pair<std::string_view, std::string_view> split_head_body(std::string_view bytes) {
    // A part that begins with its blank line has no header fields at all.
    if (bytes.starts_with("\r\n")) return {bytes.substr(0, 0), bytes.substr(2)};
    if (bytes.starts_with('\n')) return {bytes.substr(0, 0), bytes.substr(1)};
    if (const std::size_t at = bytes.find("\r\n\r\n"); at != std::string_view::npos)
        return {bytes.substr(0, at), bytes.substr(at + 4)};
    if (const std::size_t at = bytes.find("\n\n"); at != std::string_view::npos)
        return {bytes.substr(0, at), bytes.substr(at + 2)};
    return {bytes, bytes.substr(bytes.size())};
}

HeaderMap parse_header_block(std::string_view head) {
    const std::string text = core::http::decode_utf8_lossy(head);
    HeaderMap map;
    bool open = false;  // a field is being read into name and value
    std::string name, value;
    auto enter = [&] {
        if (open) map.try_emplace(name, std::string(trim(value)));
        open = false;
    };
    const std::string_view all = text;
    for (std::size_t start = 0; start <= all.size();) {
        std::size_t end = all.find('\n', start);
        if (end == std::string_view::npos) end = all.size();
        std::string_view line = all.substr(start, end - start);
        start = end + 1;
        while (line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with(' ') || line.starts_with('\t')) {
            if (open) {
                value += ' ';
                value += trim(line);
            }
            continue;
        }
        enter();
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        name = ascii_lower(trim(line.substr(0, colon)));
        value = trim(line.substr(colon + 1));
        open = true;
    }
    enter();
    return map;
}

std::string header_value(const HeaderMap& headers, std::string_view name) {
    const auto it = headers.find(std::string(name));
    return it == headers.end() ? std::string() : it->second;
}

Mailbox parse_mailbox(std::string_view value) {
    const std::string decoded = decode_header_text(value);
    const std::string_view d = decoded;
    const std::size_t lt = d.rfind('<');
    const std::size_t gt = d.rfind('>');
    if (lt != std::string_view::npos && gt != std::string_view::npos && lt < gt) {
        return {std::string(trim(strip_quotes(trim(d.substr(0, lt))))),
                std::string(trim(d.substr(lt + 1, gt - lt - 1)))};
    }
    return {"", std::string(trim(d))};
}

std::vector<std::string> parse_address_list(std::string_view value) {
    std::vector<std::string> out;
    bool quoted = false;
    std::size_t start = 0;
    auto piece = [&](std::size_t end) {
        Mailbox m = parse_mailbox(value.substr(start, end - start));
        if (m.address.find('@') != std::string::npos) out.push_back(std::move(m.address));
    };
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '"') quoted = !quoted;
        if (value[i] == ',' && !quoted) {
            piece(i);
            start = i + 1;
        }
    }
    piece(value.size());
    return out;
}

std::string decode_header_text(std::string_view s) {
    std::string out;
    NextFinder question(s, question_at);
    NextFinder word_end(s, word_end_at);
    NextFinder charset_space(s, space_at);
    NextFinder text_space(s, space_at);
    bool after_word = false;
    std::size_t pos = 0;
    for (std::size_t at = s.find("=?"); at != std::string_view::npos; at = s.find("=?", pos)) {
        const std::string_view before = s.substr(pos, at - pos);
        // charset "?" letter "?" text "?=", without white space
        std::optional<std::string> decoded;
        std::size_t end = 0;
        const std::size_t q1 = question.from(at + 2);
        if (q1 != std::string_view::npos && charset_space.from(at + 2) > q1 && q1 + 2 < s.size() &&
            s[q1 + 2] == '?') {
            const char letter = s[q1 + 1];
            const std::size_t close = word_end.from(q1 + 3);
            if (close != std::string_view::npos && text_space.from(q1 + 3) > close &&
                (letter == 'Q' || letter == 'q' || letter == 'B' || letter == 'b')) {
                const std::string_view encoded = s.substr(q1 + 3, close - q1 - 3);
                std::optional<std::string> bytes;
                if (letter == 'Q' || letter == 'q') {
                    std::string spaced(encoded);
                    std::ranges::replace(spaced, '_', ' ');
                    bytes = decode_quoted_printable(spaced, false);
                } else {
                    bytes = core::decode_base64(encoded);
                }
                if (bytes) {
                    std::string_view charset = s.substr(at + 2, q1 - at - 2);
                    charset = charset.substr(0, charset.find('*'));
                    decoded = decode_charset(*bytes, charset);
                    end = close + 2;
                }
            }
        }
        if (decoded) {
            if (!(after_word && mail::is_blank(before))) out.append(before);
            out += *decoded;
            after_word = true;
            pos = end;
        } else {
            out.append(before);
            out += "=?";
            after_word = false;
            pos = at + 2;
        }
    }
    out.append(s.substr(pos));
    return std::string(trim(out));
}

Params parse_header_params(std::string_view value) {
    Params p;
    std::size_t start = 0;
    bool first = true;
    for (;;) {
        const std::size_t semi = value.find(';', start);
        const std::string_view piece = value.substr(
            start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
        if (first) {
            p.value = ascii_lower(trim(piece));
            first = false;
        } else if (const std::size_t eq = piece.find('='); eq != std::string_view::npos) {
            p.params[ascii_lower(trim(piece.substr(0, eq)))] =
                std::string(strip_quotes(trim(piece.substr(eq + 1))));
        }
        if (semi == std::string_view::npos) break;
        start = semi + 1;
    }
    return p;
}

std::string decode_quoted_printable(std::string_view s, bool soft_breaks) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '=') {
            out += s[i];
            continue;
        }
        if (soft_breaks && s.substr(i + 1).starts_with("\r\n")) {
            i += 2;
        } else if (soft_breaks && s.substr(i + 1).starts_with('\n')) {
            i += 1;
        } else if (i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += '=';
        }
    }
    return out;
}

std::string decode_transfer_encoding(std::string_view body, std::string_view encoding) {
    const std::string name = ascii_lower(trim(encoding));
    if (name == "quoted-printable") return decode_quoted_printable(body, true);
    if (name == "base64") {
        static constexpr auto kAlphabet = [] {
            std::array<bool, 256> in{};
            for (unsigned char c : std::string_view(
                     "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="))
                in[c] = true;
            return in;
        }();
        std::string kept(body.size(), '\0');
        std::size_t n = 0;
        for (char c : body) {
            kept[n] = c;
            n += kAlphabet[static_cast<unsigned char>(c)];
        }
        kept.resize(n);
        return core::decode_base64(kept).value_or(std::string());
    }
    return std::string(body);
}

std::string decode_charset(std::string_view bytes, std::string_view charset) {
    const std::string name = ascii_lower(strip_quotes(trim(charset)));
    static constexpr std::string_view kLatin[] = {
        "us-ascii", "ascii", "latin1", "iso-8859-1", "iso-8859-15", "cp1252", "windows-1252"};
    if (std::ranges::find(kLatin, name) == std::end(kLatin))
        return core::http::decode_utf8_lossy(bytes);
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    for (char b : bytes) {
        const auto c = static_cast<unsigned char>(b);
        core::append_utf8(out, c >= 0x80 && c <= 0x9F ? kWindows1252[c - 0x80] : c);
    }
    return out;
}

std::string decode_part_text(std::string_view body, const HeaderMap& headers,
                             std::string_view charset) {
    return decode_charset(
        decode_transfer_encoding(body, header_value(headers, "content-transfer-encoding")),
        charset);
}

void walk_mime_part(std::string_view part, MimeParts& parts, int depth) {
    if (depth > kMaxDepth) return;
    const auto [head, body] = split_head_body(part);
    const HeaderMap headers = parse_header_block(head);

    Params type;
    if (const auto it = headers.find("content-type"); it != headers.end())
        type = parse_header_params(it->second);
    else
        type.value = "text/plain";
    const std::string disposition_value = header_value(headers, "content-disposition");
    const std::string disposition = ascii_lower(disposition_value);
    const Params disposition_params = parse_header_params(disposition_value);

    std::optional<std::string> file_name;
    if (const std::string* v = param(disposition_params, "filename"))
        file_name = file_name_value(*v);
    else if (const std::string* v = param(disposition_params, "filename*"))
        file_name = file_name_value(*v);
    else if (const std::string* v = param(type, "name"))
        file_name = file_name_value(*v);

    if (type.value.starts_with("multipart/")) {
        const std::string* boundary = param(type, "boundary");
        if (!boundary) return;
        const std::string delimiter = "--" + *boundary;
        // A delimiter counts only at the start of a line.
        auto next_delimiter = [&](std::size_t from) {
            for (std::size_t at = body.find(delimiter, from); at != std::string_view::npos;
                 at = body.find(delimiter, at + 1))
                if (at == 0 || body[at - 1] == '\n') return at;
            return std::string_view::npos;
        };
        for (std::size_t at = next_delimiter(0); at != std::string_view::npos;) {
            const std::size_t after = at + delimiter.size();
            if (body.substr(after, 2) == "--") break;
            const std::size_t line_end = body.find('\n', after);
            const std::size_t start =
                line_end == std::string_view::npos ? body.size() : line_end + 1;
            const std::size_t next = next_delimiter(after);
            const std::size_t end = next == std::string_view::npos ? body.size() : next;
            if (start < end) {
                std::string_view sub = body.substr(start, end - start);
                if (sub.ends_with("\r\n"))
                    sub.remove_suffix(2);
                else if (sub.ends_with('\n'))
                    sub.remove_suffix(1);
                walk_mime_part(sub, parts, depth + 1);
            }
            at = next;
        }
        return;
    }

    const std::string content_id_value = header_value(headers, "content-id");
    std::string_view content_id = trim(content_id_value);
    while (content_id.starts_with('<')) content_id.remove_prefix(1);
    while (content_id.ends_with('>')) content_id.remove_suffix(1);

    const std::string encoding = header_value(headers, "content-transfer-encoding");
    if (type.value.starts_with("image/") && !content_id.empty() && !parts.attachment_data)
        parts.inline_images.push_back(
            {std::string(content_id), type.value, decode_transfer_encoding(body, encoding)});

    bool attachment = false;
    if (!disposition.starts_with("attachment")) {
        if (file_name && !type.value.starts_with("text/")) {
            attachment = true;
        } else {
            const std::string* charset = param(type, "charset");
            const std::string_view cs = charset ? std::string_view(*charset) : "utf-8";
            if (type.value == "text/html" && !parts.html)
                parts.html = decode_part_text(body, headers, cs);
            else if (type.value == "text/plain" && !parts.plain)
                parts.plain = decode_part_text(body, headers, cs);
        }
    } else {
        attachment = file_name.has_value();
    }
    if (!attachment) return;
    if (parts.attachment_data)
        parts.attachment_data->push_back(
            {*file_name, type.value, decode_transfer_encoding(body, encoding)});
    parts.attachments.push_back(std::move(*file_name));
}

OpenedMail parse_mime_message(std::string_view account, std::uint32_t uid, std::string_view raw,
                              std::int64_t date, std::string_view web_url) {
    const HeaderMap headers = parse_header_block(split_head_body(raw).first);
    OpenedMail m;
    m.account = account;
    m.uid = uid;
    const Mailbox from = parse_mailbox(header_value(headers, "from"));
    m.from_name = from.name;
    m.from_address = from.address;
    m.to = parse_address_list(header_value(headers, "to"));
    m.cc = parse_address_list(header_value(headers, "cc"));
    m.subject = decode_header_text(header_value(headers, "subject"));
    m.date = date;
    m.message_id = std::string(trim(header_value(headers, "message-id")));
    m.references = std::string(trim(header_value(headers, "references")));
    m.web_url = web_url;

    MimeParts parts;
    walk_mime_part(raw, parts, 0);
    if (parts.html) m.html = embed_pictures(*parts.html, parts.inline_images);
    if (parts.plain) m.text = html_text::clean_plain_text(*parts.plain);
    if (m.text.empty() && parts.html) m.text = html_text::html_to_text(*parts.html);
    m.attachments = std::move(parts.attachments);
    return m;
}

std::int64_t days_from_civil(std::int64_t y, unsigned m, std::int64_t d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t mp = m > 2 ? m - 3 : m + 9;
    const std::int64_t doy = (153 * mp + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

std::optional<std::int64_t> parse_internal_date(std::string_view text) {
    text = trim(text);
    const std::size_t space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view date = trim(text.substr(0, space));
    const std::string_view rest = trim(text.substr(space + 1));
    const std::size_t space2 = rest.find(' ');
    if (space2 == std::string_view::npos) return std::nullopt;
    const std::string_view time = rest.substr(0, space2);
    const std::string_view zone = rest.substr(space2 + 1);

    const std::size_t d1 = date.find('-');
    const std::size_t d2 = d1 == std::string_view::npos ? d1 : date.find('-', d1 + 1);
    if (d2 == std::string_view::npos) return std::nullopt;
    const auto day = parse_int(date.substr(0, d1), true);
    const auto year = parse_int(date.substr(d2 + 1), true);
    const std::string month_name = ascii_lower(date.substr(d1 + 1, d2 - d1 - 1));
    static constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                   "jul", "aug", "sep", "oct", "nov", "dec"};
    const auto month = std::ranges::find(kMonths, month_name);
    if (!day || !year || month == std::end(kMonths)) return std::nullopt;

    const std::size_t t1 = time.find(':');
    const std::size_t t2 = t1 == std::string_view::npos ? t1 : time.find(':', t1 + 1);
    if (t2 == std::string_view::npos) return std::nullopt;
    const auto hours = parse_int(time.substr(0, t1), false);
    const auto minutes = parse_int(time.substr(t1 + 1, t2 - t1 - 1), false);
    const auto seconds = parse_int(time.substr(t2 + 1), false);
    if (!hours || !minutes || !seconds) return std::nullopt;

    if (zone.size() < 5) return std::nullopt;
    const auto zone_hours = parse_int(zone.substr(1, 2), false);
    const auto zone_minutes = parse_int(zone.substr(3, 2), false);
    if (!zone_hours || !zone_minutes) return std::nullopt;
    const std::int64_t offset = *zone_hours * 3600 + *zone_minutes * 60;

    // Years and counts stay within 32 bits, so the seconds fit and the milliseconds need a check.
    const std::int64_t days =
        days_from_civil(*year, static_cast<unsigned>(month - std::begin(kMonths) + 1), *day);
    std::int64_t secs = days * 86400 + *hours * 3600 + *minutes * 60 + *seconds;
    secs += zone[0] == '-' ? offset : -offset;
    std::int64_t ms;
    if (__builtin_mul_overflow(secs, std::int64_t{1000}, &ms)) return std::nullopt;
    return ms;
}

}  // namespace tovel::mime
