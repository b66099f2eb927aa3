#pragma once
// The program's Base64 encoder: the standard alphabet with padding, no line
// breaks (RFC 4648, section 4), as the AI services take attachments.
#include <cstddef>
#include <string>
#include <string_view>

namespace tovel::core {

std::string encode_base64(std::string_view bytes);

// The length encode_base64 gives for `size` bytes.
constexpr std::size_t base64_length(std::size_t size) { return (size + 2) / 3 * 4; }

}  // namespace tovel::core
