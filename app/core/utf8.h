#pragma once
// UTF-8 building blocks shared by the modules that read or write text bytes.
#include <cstddef>
#include <string>
#include <string_view>

namespace tovel::core {

// Appends the UTF-8 bytes of code point `c`.
void append_utf8(std::string& out, char32_t c);

// How the bytes from s[at] (which must exist) begin one character: `size` is the length its lead
// byte calls for (0 when s[at] cannot lead one), `valid` how many bytes of it,
// the lead included, are present and well formed (at most `size`; a character
// is complete and valid exactly when `size` is not 0 and `valid == size`).
// Overlong forms, surrogates and values above U+10FFFF are not well formed.
struct Utf8Sequence {
    std::size_t size;
    std::size_t valid;
};
Utf8Sequence utf8_sequence(std::string_view s, std::size_t at);

// Whether all of `s` is well-formed UTF-8.
bool valid_utf8(std::string_view s);

// The rest works on text known to be valid UTF-8 (JSON strings, lossily
// decoded bytes), where characters are Unicode scalar values.

// The character that starts at s[i]: its length in bytes (cut at the end of
// `s`) and its code point.
struct Utf8Char {
    std::size_t length;
    char32_t value;
};
Utf8Char utf8_char_at(std::string_view s, std::size_t i);

std::u32string decode_valid_utf8(std::string_view s);
std::string encode_utf8(std::u32string_view text);

// Unicode's White_Space characters.
bool is_white_space(char32_t c);

// Without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

// Unicode's simple lower-case mapping, from the C library's own UTF-8 locale
// (the program's locale is not the user's); ASCII alone without it.
char32_t lower_char(char32_t c);
// Alphabetic or numeric by Unicode, from the same tables.
bool is_letter_or_digit(char32_t c);
// A lower-case Latin letter without its accent: à-ä a, ç c, è-ë e, ì-ï i, ñ n,
// ò-ö o, ù-ü u; any other character as it is.
char32_t without_accent(char32_t c);
// Valid UTF-8 text with every character through lower_char.
std::string lower_text(std::string_view text);

}  // namespace tovel::core
