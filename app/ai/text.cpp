#include "ai/text.h"

namespace tovel::local_ai {

namespace {

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string_view last_chars(std::string_view text, std::size_t count) {
    std::size_t start = text.size();
    for (std::size_t seen = 0; start > 0 && seen < count; ++seen) {
        --start;
        while (start > 0 && continuation(text[start])) --start;
    }
    return text.substr(start);
}

}  // namespace tovel::local_ai
