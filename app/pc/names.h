#pragma once
// Names as the user speaks them (of windows, apps, folders, elements) are
// compared folded, so "Área de Trabalho" and "area de trabalho" are one.
#include <string>
#include <string_view>

namespace tovel::pc {

// One character of UTF-8 at `at`: its code point and length; a byte that
// starts no valid sequence is given back alone with `valid` false.
struct Char {
    char32_t code = 0;
    std::size_t size = 1;
    bool valid = false;
};
Char next_char(std::string_view text, std::size_t at);

// Lower case (Unicode's mapping), the accented letters of Portuguese reduced
// to their base letter, white space trimmed. Bytes that are no UTF-8 stay.
std::string normalize_name(std::string_view text);
// The text without Unicode white space at its ends.
std::string_view trim_blanks(std::string_view text);
// Lower case alone.
std::string lower_case(std::string_view text);

}  // namespace tovel::pc
