#pragma once
// The Apps Script bridge the user deploys, as carried: its key placeholder
// stands once, as the value of KEY.
#include <string_view>

namespace tovel::organizer {

inline constexpr std::string_view kBridgeKeyPlaceholder = "__TOVEL_KEY__";
extern const std::string_view kBridgeScript;

}  // namespace tovel::organizer
