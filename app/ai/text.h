#pragma once
// Small text helpers of the local AI code: what its readers of program output
// and model answers need of UTF-8.
#include <cstddef>
#include <string>
#include <string_view>

namespace tovel::local_ai {

// The last `count` characters of valid UTF-8 (all of it when shorter).
std::string_view last_chars(std::string_view text, std::size_t count);

}  // namespace tovel::local_ai
