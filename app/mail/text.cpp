#include "mail/text.h"

#include "core/utf8.h"

namespace tovel::mail {

Char char_at(std::string_view s, std::size_t at) {
    const core::Utf8Sequence seq = core::utf8_sequence(s, at);
    if (seq.size == 0 || seq.valid != seq.size)
        return {U'\uFFFD', seq.valid > 0 ? seq.valid : 1, true};
    const auto b = [&](std::size_t k) {
        return static_cast<char32_t>(static_cast<unsigned char>(s[at + k]));
    };
    switch (seq.size) {
        case 1:
            return {b(0), 1};
        case 2:
            return {((b(0) & 0x1F) << 6) | (b(1) & 0x3F), 2};
        case 3:
            return {((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F), 3};
        default:
            return {((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) |
                        (b(3) & 0x3F),
                    4};
    }
}

void append_char(std::string& out, std::string_view s, std::size_t at, Char c) {
    if (c.invalid)
        core::append_utf8(out, c.value);
    else
        out.append(s.substr(at, c.size));
}

namespace {

// Where the white space at the end of s begins.
std::size_t end_of_text(std::string_view s) {
    std::size_t end = 0;
    for (std::size_t at = 0; at < s.size();) {
        const Char c = char_at(s, at);
        at += c.size;
        if (!is_white_space(c.value)) end = at;
    }
    return end;
}

}  // namespace

std::string_view trim_end(std::string_view s) {
    // Most texts end in ASCII; the full scan is for the rare other endings.
    while (!s.empty() && static_cast<unsigned char>(s.back()) < 0x80) {
        if (!is_white_space(static_cast<unsigned char>(s.back()))) return s;
        s.remove_suffix(1);
    }
    return s.substr(0, end_of_text(s));
}

std::string_view trim(std::string_view s) {
    std::size_t start = 0;
    while (start < s.size()) {
        const Char c = char_at(s, start);
        if (!is_white_space(c.value)) break;
        start += c.size;
    }
    return trim_end(s.substr(start));
}

bool is_blank(std::string_view s) { return trim(s).empty(); }

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace tovel::mail
