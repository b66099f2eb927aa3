#pragma once
// The operating system's random bytes, for tokens that must not be guessed.
#include <cstddef>
#include <span>

namespace tovel::platform {

// Fills the bytes from the system's preferred generator (getrandom), with
// /dev/urandom for whatever it refuses; false when both fail.
bool fill_random(std::span<std::byte> out);

// Which sources fail for a test: none, the preferred one, or both.
enum class RandomFault { none, preferred, both };
void inject_random_fault_for_test(RandomFault fault);

}  // namespace tovel::platform
