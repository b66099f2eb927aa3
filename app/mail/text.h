#pragma once
// Character helpers shared by the mail parsers: UTF-8 read one character at a
// time (an invalid byte reads as U+FFFD), Unicode's White_Space and trimming.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/utf8.h"

namespace tovel::mail {

struct Char {
    char32_t value;
    std::size_t size;  // bytes taken, at least 1
    bool invalid = false;
};
// The character at s[at], which must exist.
Char char_at(std::string_view s, std::size_t at);
// Appends the character read at s[at] as `c`: its own bytes, or U+FFFD's.
void append_char(std::string& out, std::string_view s, std::size_t at, Char c);

// Unicode's White_Space characters.
using core::is_white_space;

std::string_view trim(std::string_view s);
std::string_view trim_end(std::string_view s);
// Nothing but white space (or nothing at all).
bool is_blank(std::string_view s);

std::string ascii_lower(std::string_view s);

}  // namespace tovel::mail
