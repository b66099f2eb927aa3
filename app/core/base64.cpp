#include "core/base64.h"

#include <openssl/evp.h>

#include <algorithm>

namespace tovel::core {

std::string encode_base64(std::string_view bytes) {
    // The library counts in int; pieces of whole 3-byte groups keep any size in range.
    constexpr std::size_t kPiece = 3 * 1024 * 1024;
    std::string out(base64_length(bytes.size()), '\0');
    std::size_t written = 0;
    for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
        const std::size_t n = std::min(kPiece, bytes.size() - at);
        written += static_cast<std::size_t>(EVP_EncodeBlock(
            reinterpret_cast<unsigned char*>(out.data() + written),
            reinterpret_cast<const unsigned char*>(bytes.data() + at), static_cast<int>(n)));
    }
    out.resize(written);
    return out;
}

}  // namespace tovel::core
