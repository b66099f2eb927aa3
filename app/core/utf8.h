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

}  // namespace tovel::core
