#include "ai/text.h"

namespace tovel::local_ai {

namespace {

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

std::string_view last_chars(std::string_view text, std::size_t count) {
    std::size_t start = text.size();
    for (std::size_t seen = 0; start > 0 && seen < count; ++seen) {
        --start;
        while (start > 0 && continuation(text[start])) --start;
    }
    return text.substr(start);
}

}  // namespace tovel::local_ai
