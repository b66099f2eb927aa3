#pragma once
// The program's Base64: the standard alphabet with padding, no line breaks
// (RFC 4648, section 4), as the AI services take attachments and mail carries it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tovel::core {

std::string encode_base64(std::string_view bytes);

// The length encode_base64 gives for `size` bytes.
constexpr std::size_t base64_length(std::size_t size) { return (size + 2) / 3 * 4; }

// Standard Base64 with its padding and nothing else: whole groups of four,
// "=" only in the last one. Anything else gives nothing.
std::optional<std::string> decode_base64(std::string_view text);

// The six bits a character of the standard alphabet stands for; -1 for any other.
constexpr int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace tovel::core
