#include "mail/html_text.h"

#include <array>
#include <cstdint>
#include <optional>

#include "core/utf8.h"
#include "mail/text.h"

namespace tovel::html_text {

namespace {

using mail::Char;
using mail::char_at;
using mail::is_white_space;

struct Entity {
    std::string_view name;
    char32_t value;
};

constexpr std::array<Entity, 55> kEntities{{
    {"lt", U'<'},          {"gt", U'>'},          {"amp", U'&'},         {"zwj", U'\u200D'},
    {"shy", U'\u00AD'},    {"lrm", U'\u200E'},    {"rlm", U'\u200F'},    {"reg", U'\u00AE'},
    {"deg", U'\u00B0'},    {"quot", U'"'},        {"apos", U'\''},       {"nbsp", U' '},
    {"zwnj", U'\u200C'},   {"bull", U'\u2022'},   {"copy", U'\u00A9'},   {"euro", U'\u20AC'},
    {"ordf", U'\u00AA'},   {"ordm", U'\u00BA'},   {"uuml", U'\u00FC'},   {"Uuml", U'\u00DC'},
    {"ndash", U'\u2013'},  {"mdash", U'\u2014'},  {"laquo", U'\u00AB'},  {"raquo", U'\u00BB'},
    {"lsquo", U'\u2018'},  {"rsquo", U'\u2019'},  {"ldquo", U'\u201C'},  {"rdquo", U'\u201D'},
    {"trade", U'\u2122'},  {"acirc", U'\u00E2'},  {"Acirc", U'\u00C2'},  {"ecirc", U'\u00EA'},
    {"Ecirc", U'\u00CA'},  {"ocirc", U'\u00F4'},  {"Ocirc", U'\u00D4'},  {"hellip", U'\u2026'},
    {"middot", U'\u00B7'}, {"aacute", U'\u00E1'}, {"Aacute", U'\u00C1'}, {"eacute", U'\u00E9'},
    {"Eacute", U'\u00C9'}, {"iacute", U'\u00ED'}, {"Iacute", U'\u00CD'}, {"oacute", U'\u00F3'},
    {"Oacute", U'\u00D3'}, {"uacute", U'\u00FA'}, {"Uacute", U'\u00DA'}, {"atilde", U'\u00E3'},
    {"Atilde", U'\u00C3'}, {"otilde", U'\u00F5'}, {"Otilde", U'\u00D5'}, {"ccedil", U'\u00E7'},
    {"Ccedil", U'\u00C7'}, {"agrave", U'\u00E0'}, {"Agrave", U'\u00C0'},
}};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The character a reference's inside (between "&" and ";") stands for.
std::optional<char32_t> reference(std::string_view inner) {
    if (inner.starts_with('#')) {
        std::string_view digits = inner.substr(1);
        int base = 10;
        if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
            base = 16;
            digits.remove_prefix(1);
        }
        if (digits.empty()) return std::nullopt;
        std::uint64_t n = 0;  // at most nine digits: no overflow
        for (char c : digits) {
            const int v = base == 16 ? hex_value(c) : (is_digit(c) ? c - '0' : -1);
            if (v < 0) return std::nullopt;
            n = n * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(v);
        }
        if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
        return static_cast<char32_t>(n);
    }
    for (const Entity& e : kEntities)
        if (e.name == inner) return e.value;
    return std::nullopt;
}

bool invisible(char32_t c) {
    return c == 0xAD || c == 0x34F || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF;
}

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The value of a tag's href attribute, as written; nothing when it has none.
std::optional<std::string_view> find_href(std::string_view body) {
    const std::string lower = mail::ascii_lower(body);
    for (std::size_t at = lower.find("href"); at != std::string::npos;
         at = lower.find("href", at + 1)) {
        if (at != 0 && !ascii_space(lower[at - 1])) continue;
        std::size_t i = at + 4;
        while (i < body.size() && ascii_space(body[i])) ++i;
        if (i >= body.size() || body[i] != '=') continue;
        ++i;
        while (i < body.size() && ascii_space(body[i])) ++i;
        if (i < body.size() && (body[i] == '"' || body[i] == '\'')) {
            const std::size_t close = body.find(body[i], i + 1);
            return body.substr(
                i + 1, close == std::string_view::npos ? std::string_view::npos : close - i - 1);
        }
        std::size_t end = i;
        while (end < body.size() && !ascii_space(body[end]) && body[end] != '>') ++end;
        return body.substr(i, end - i);
    }
    return std::nullopt;
}

std::string_view strip_scheme(std::string_view target) {
    while (target.starts_with("https://")) target.remove_prefix(8);
    while (target.starts_with("http://")) target.remove_prefix(7);
    while (target.ends_with('/')) target.remove_suffix(1);
    return target;
}

enum class Tag { link, line, paragraph, block, item, cell, skip, other };

Tag classify(std::string_view name) {
    if (name == "a") return Tag::link;
    if (name == "br") return Tag::line;
    for (std::string_view n : {"p", "h1", "h2", "h3", "table", "blockquote"})
        if (name == n) return Tag::paragraph;
    for (std::string_view n :
         {"div", "tr", "h4", "h5", "h6", "ul", "ol", "header", "footer", "section", "article"})
        if (name == n) return Tag::block;
    if (name == "li") return Tag::item;
    if (name == "td" || name == "th") return Tag::cell;
    for (std::string_view n : {"head", "style", "title", "script"})
        if (name == n) return Tag::skip;
    return Tag::other;
}

class Writer {
  public:
    void block_break() {
        if (!out_.empty() && !out_.ends_with('\n')) out_ += '\n';
    }
    void line_feed() { out_ += '\n'; }
    void bullet() {
        block_break();
        out_ += "\u2022 ";
    }
    void set_pending() { pending_ = true; }
    // A tag ends a run of white space at a line's end.
    void after_tag() {
        if (out_.ends_with('\n')) pending_ = false;
    }

    void text(std::string_view raw) {
        const std::string decoded = decode_entities(raw);
        for (std::size_t at = 0; at < decoded.size();) {
            const Char c = char_at(decoded, at);
            const std::size_t from = at;
            at += c.size;
            if (is_white_space(c.value)) {
                pending_ = true;
                continue;
            }
            if (pending_ && !out_.empty() && !out_.ends_with('\n') && !out_.ends_with(' '))
                out_ += ' ';
            mail::append_char(out_, decoded, from, c);
            if (link_) mail::append_char(link_text_, decoded, from, c);
            pending_ = false;
        }
    }

    void open_link(std::optional<std::string_view> target) {
        link_ = true;
        target_ = target ? std::optional<std::string>(*target) : std::nullopt;
        link_text_.clear();
    }

    void close_link() {
        if (!link_) return;
        if (target_) {
            const std::string decoded = decode_entities(*target_);
            if (decoded.starts_with("http://") || decoded.starts_with("https://")) {
                const std::string_view bare = strip_scheme(decoded);
                const std::string_view shown = mail::trim(link_text_);
                if (!shown.empty() && shown.find(bare) == std::string_view::npos)
                    out_ += " (" + decoded + ")";
            }
        }
        link_ = false;
        target_.reset();
        link_text_.clear();
    }

    const std::string& result() const { return out_; }

  private:
    std::string out_;
    bool pending_ = false;
    bool link_ = false;
    std::optional<std::string> target_;
    std::string link_text_;
};

}  // namespace

std::string decode_entities(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t semi = 0;  // the next ";" at or after the scan; found once, not per "&"
    bool semi_known = false;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t amp = text.find('&', at);
        if (amp == std::string_view::npos) break;
        out.append(text.substr(at, amp - at));
        if (!semi_known || (semi != std::string_view::npos && semi <= amp)) {
            semi = text.find(';', amp + 1);
            semi_known = true;
        }
        std::optional<char32_t> c;
        if (semi != std::string_view::npos && semi - amp - 1 <= 40) {
            const std::string_view inner = text.substr(amp + 1, semi - amp - 1);
            std::size_t chars = 0;
            for (std::size_t i = 0; i < inner.size(); i += char_at(inner, i).size) ++chars;
            if (chars <= 10) c = reference(inner);
        }
        if (c) {
            core::append_utf8(out, *c);
            at = semi + 1;
        } else {
            out += '&';
            at = amp + 1;
        }
    }
    if (at < text.size()) out.append(text.substr(at));
    return out;
}

std::string tidy_text(std::string_view text) {
    std::string visible;
    visible.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        // None of the invisible characters is ASCII: runs of it are copied whole.
        std::size_t ascii = at;
        while (ascii < text.size() && static_cast<unsigned char>(text[ascii]) < 0x80) ++ascii;
        visible.append(text.substr(at, ascii - at));
        if ((at = ascii) == text.size()) break;
        const Char c = char_at(text, at);
        if (!invisible(c.value)) mail::append_char(visible, text, at, c);
        at += c.size;
    }

    std::string out;
    out.reserve(visible.size());
    bool previous_blank = false;
    bool first = true;
    const std::string_view all = visible;
    for (std::size_t start = 0; start <= all.size();) {
        std::size_t end = start;
        while (end < all.size() && all[end] != '\n' && all[end] != '\r') ++end;
        const std::string_view line = mail::trim_end(all.substr(start, end - start));
        const bool blank = line.empty();
        if (!(blank && previous_blank)) {
            if (!first) out += '\n';
            out.append(line);
            first = false;
        }
        previous_blank = blank;
        // A carriage return and line feed end one line, not two.
        start = end + (all.substr(end).starts_with("\r\n") ? 2 : 1);
    }
    return std::string(mail::trim(out));
}

std::string clean_plain_text(std::string_view text) { return tidy_text(decode_entities(text)); }

std::string html_to_text(std::string_view html) {
    Writer w;
    std::size_t at = 0;
    while (at < html.size()) {
        if (html[at] != '<') {
            std::size_t next = html.find('<', at);
            if (next == std::string_view::npos) next = html.size();
            w.text(html.substr(at, next - at));
            at = next;
            continue;
        }
        if (html.substr(at).starts_with("<!--")) {
            const std::size_t end = html.find("-->", at + 4);
            at = end == std::string_view::npos ? html.size() : end + 3;
            continue;
        }
        const std::size_t close = html.find('>', at + 1);
        if (close == std::string_view::npos) break;
        const std::string_view body = html.substr(at + 1, close - at - 1);
        at = close + 1;
        std::size_t name_at = 0;
        while (name_at < body.size() && body[name_at] == '/') ++name_at;
        const bool closing = !body.empty() && body[0] == '/';
        std::size_t name_end = name_at;
        while (name_end < body.size() && ascii_alnum(body[name_end])) ++name_end;
        const std::string_view name = body.substr(name_at, name_end - name_at);

        switch (classify(name)) {
            case Tag::link:
                if (closing)
                    w.close_link();
                else
                    w.open_link(find_href(body));
                break;
            case Tag::line:
                w.line_feed();
                break;
            case Tag::paragraph:
                w.block_break();
                if (closing) w.line_feed();
                break;
            case Tag::block:
                w.block_break();
                break;
            case Tag::item:
                if (!closing) w.bullet();
                break;
            case Tag::cell:
                if (closing) w.set_pending();
                break;
            case Tag::skip:
                if (!closing) {
                    const std::size_t end = html.find("</" + std::string(name), at);
                    if (end == std::string_view::npos) return tidy_text(w.result());
                    const std::size_t gt = html.find('>', end);
                    if (gt == std::string_view::npos) return tidy_text(w.result());
                    at = gt + 1;
                    continue;  // the pending space stays as it was
                }
                break;
            case Tag::other:
                break;
        }
        w.after_tag();
    }
    return tidy_text(w.result());
}

}  // namespace tovel::html_text
