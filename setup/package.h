#pragma once
// The installer package this program carries, byte for byte.
#include <string_view>

namespace tovel::setup {

std::string_view carried_package();

}  // namespace tovel::setup
