#pragma once
// The list of finished focuses, kept for the island page as it sends it.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/command.h"
#include "core/json.h"

namespace tovel::core::pomodoro {

// data_dir / "pomodoro-history.json".
std::filesystem::path pomodoro_history_path();

// The stored value as it is; [] when the file is missing or damaged (a damaged
// file is set aside).
Json pomodoro_history_load();

// Writes a list compactly; "not a list" for any other value, or the write's
// error text.
std::optional<std::string> pomodoro_history_save(const Json& list);

// pomodoro_history_load and pomodoro_history_save.
std::vector<CommandSpec> command_rows();

}  // namespace tovel::core::pomodoro
