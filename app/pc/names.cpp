#include "pc/names.h"

#include "core/utf8.h"

namespace tovel::pc {

Char next_char(std::string_view text, std::size_t at) {
    const auto seq = core::utf8_sequence(text, at);
    if (seq.size == 0 || seq.valid != seq.size) return {};
    const auto b = static_cast<unsigned char>(text[at]);
    char32_t c = seq.size == 1 ? b : seq.size == 2 ? b & 0x1F : seq.size == 3 ? b & 0x0F : b & 0x07;
    for (std::size_t k = 1; k < seq.size; ++k)
        c = (c << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
    return {c, seq.size, true};
}

namespace {

// Spoken names keep their ñ.
char32_t base_letter(char32_t c) { return c == U'ñ' ? c : core::without_accent(c); }

// The text without Unicode white space at its ends.
std::string_view trim_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const Char ch = next_char(text, begin);
        if (!ch.valid || !core::is_white_space(ch.code)) break;
        begin += ch.size;
    }
    std::size_t end = begin;
    for (std::size_t at = begin; at < text.size();) {
        const Char ch = next_char(text, at);
        at += ch.size;
        if (!ch.valid || !core::is_white_space(ch.code)) end = at;
    }
    return text.substr(begin, end - begin);
}

}  // namespace

std::string_view trim_blanks(std::string_view text) { return trim_space(text); }

std::string lower_case(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const Char ch = next_char(text, at);
        if (ch.valid)
            core::append_utf8(out, core::lower_char(ch.code));
        else
            out.push_back(text[at]);
        at += ch.size;
    }
    return out;
}

std::string normalize_name(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const Char ch = next_char(text, at);
        if (ch.valid)
            core::append_utf8(out, base_letter(core::lower_char(ch.code)));
        else
            out.push_back(text[at]);
        at += ch.size;
    }
    return std::string(trim_space(out));
}

}  // namespace tovel::pc
