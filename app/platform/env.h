#pragma once
// The process environment under the names the program speaks in. The Windows
// names (APPDATA, LOCALAPPDATA, USERPROFILE, USERNAME) are mapped once here to
// this platform's equivalents when they are not set.
#include <optional>
#include <string>

namespace tovel::platform {

// The variable's value, or nothing when it is missing. An empty value is a value.
std::optional<std::string> env_var(const std::string& name);

// The raw variable, with no mapping.
std::optional<std::string> raw_env_var(const std::string& name);

}  // namespace tovel::platform
