#pragma once
// The `settings` argument of save_settings.
#include <expected>
#include <string>

#include "core/command.h"
#include "settings/settings.h"

namespace tovel::settings {

// Reads the call's `settings` argument into a record: the same rules as
// settings.json, but any fault fails the whole call with the shell's argument
// error (nothing is salvaged).
std::expected<Settings, std::string> settings_from_command_arg(const core::Invocation& call);

}  // namespace tovel::settings
