#include "core/utf8.h"

#include <exception>
#include <locale>

namespace tovel::core {

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

Utf8Sequence utf8_sequence(std::string_view s, std::size_t at) {
    const auto c = static_cast<unsigned char>(s[at]);
    if (c < 0x80) return {1, 1};
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return {0, 0};
    }
    std::size_t k = 1;
    for (; k <= need && at + k < s.size(); ++k) {
        const auto d = static_cast<unsigned char>(s[at + k]);
        if (d < (k == 1 ? lo : 0x80) || d > (k == 1 ? hi : 0xBF)) break;
    }
    return {need + 1, k};
}

bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const Utf8Sequence seq = utf8_sequence(s, i);
        if (seq.size == 0 || seq.valid != seq.size) return false;
        i += seq.size;
    }
    return true;
}

Utf8Char utf8_char_at(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (n > s.size() - i) n = s.size() - i;
    char32_t v = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < n; ++k)
        v = (v << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return {n, v};
}

std::u32string decode_valid_utf8(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const Utf8Char c = utf8_char_at(s, i);
        out.push_back(c.value);
        i += c.length;
    }
    return out;
}

std::string encode_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) append_utf8(out, c);
    return out;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end) {
        const Utf8Char c = utf8_char_at(text, begin);
        if (!is_white_space(c.value)) break;
        begin += c.length;
    }
    while (end > begin) {
        std::size_t lead = end - 1;
        while (lead > begin && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
        if (!is_white_space(utf8_char_at(text, lead).value)) break;
        end = lead;
    }
    return text.substr(begin, end - begin);
}

namespace {

// The C library's UTF-8 character classes, whatever the program's locale.
const std::ctype<wchar_t>* utf8_facet() {
    static const std::ctype<wchar_t>* facet = []() -> const std::ctype<wchar_t>* {
        try {
            static const std::locale utf8("C.UTF-8");
            return &std::use_facet<std::ctype<wchar_t>>(utf8);
        } catch (const std::exception&) {
            return nullptr;
        }
    }();
    return facet;
}

}  // namespace

char32_t lower_char(char32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
    const auto* facet = utf8_facet();
    return facet ? static_cast<char32_t>(facet->tolower(static_cast<wchar_t>(c))) : c;
}

bool is_letter_or_digit(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    const auto* facet = utf8_facet();
    return facet && facet->is(std::ctype_base::alnum, static_cast<wchar_t>(c));
}

std::string lower_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : decode_valid_utf8(text)) append_utf8(out, lower_char(c));
    return out;
}

char32_t without_accent(char32_t c) {
    switch (c) {
        case U'à':
        case U'á':
        case U'â':
        case U'ã':
        case U'ä':
            return U'a';
        case U'ç':
            return U'c';
        case U'è':
        case U'é':
        case U'ê':
        case U'ë':
            return U'e';
        case U'ì':
        case U'í':
        case U'î':
        case U'ï':
            return U'i';
        case U'ñ':
            return U'n';
        case U'ò':
        case U'ó':
        case U'ô':
        case U'õ':
        case U'ö':
            return U'o';
        case U'ù':
        case U'ú':
        case U'û':
        case U'ü':
            return U'u';
        default:
            return c;
    }
}

}  // namespace tovel::core
