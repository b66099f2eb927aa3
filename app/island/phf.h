#pragma once
// The perfect hash of the asset table, shared by the packer that builds the
// table and the lookup that reads it: buckets of about five keys, each with a
// displacement pair that sends its keys to free slots.
#include <cstdint>
#include <string_view>

namespace tovel::island::phf {

struct Hashes {
    std::uint32_t g, f1, f2;
};

inline std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

inline Hashes hash(std::string_view text, std::uint64_t key) {
    std::uint64_t h = 0xcbf29ce484222325ULL ^ key;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    std::uint64_t a = mix(h), b = mix(h ^ 0x9e3779b97f4a7c15ULL);
    return {static_cast<std::uint32_t>(a >> 32), static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b)};
}

inline std::uint32_t bucket_count(std::uint32_t keys) { return keys == 0 ? 1 : (keys + 4) / 5; }

inline std::uint32_t index(const Hashes& h, std::uint32_t d1, std::uint32_t d2, std::uint32_t n) {
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(h.f2) * d1 + h.f1 + d2) % n);
}

}  // namespace tovel::island::phf
