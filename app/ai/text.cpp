#include "ai/text.h"

namespace tovel::local_ai {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The character that starts at s[i] of valid UTF-8 and its length.
char32_t char_at(std::string_view s, std::size_t i, std::size_t& length) {
    const auto c = static_cast<unsigned char>(s[i]);
    length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (i + length > s.size()) length = s.size() - i;
    char32_t v = length == 1 ? c : length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < length; ++k) v = (v << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return v;
}

// Unicode's White_Space characters.
bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace

std::string_view trim_space(std::string_view text) {
    std::size_t begin = 0, end = text.size(), n = 0;
    while (begin < end && is_space(char_at(text, begin, n))) begin += n;
    while (end > begin) {
        std::size_t lead = end - 1;
        while (lead > begin && continuation(text[lead])) --lead;
        if (!is_space(char_at(text, lead, n))) break;
        end = lead;
    }
    return text.substr(begin, end - begin);
}

std::string decode_utf8_lossy(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        const auto c = static_cast<unsigned char>(in[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        std::size_t need = 0;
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
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t j = 1;
        for (; j <= need && i + j < in.size(); ++j) {
            const auto d = static_cast<unsigned char>(in[i + j]);
            if (d < (j == 1 ? lo : 0x80) || d > (j == 1 ? hi : 0xBF)) break;
        }
        if (j == need + 1) out.append(in.substr(i, j));
        else out += kReplacement;
        i += j;
    }
    return out;
}

std::string_view last_chars(std::string_view text, std::size_t count) {
    std::size_t start = text.size();
    for (std::size_t seen = 0; start > 0 && seen < count; ++seen) {
        --start;
        while (start > 0 && continuation(text[start])) --start;
    }
    return text.substr(start);
}

}  // namespace tovel::local_ai
