#pragma once
// The daily summary's memory: in which logon session it was last shown.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"

namespace tovel::platform {
class Session;
}

namespace tovel::core::daily {

// The logon time of the session in whole seconds since 1970 UTC, or, when the
// system tells none, today's local date as the number yyyymmdd.
std::int64_t session_key(platform::Session& session);

// local_dir / "daily.json".
std::filesystem::path daily_path();

// The key stored in the text of daily.json: {"session":N} (other members
// skipped) or [N]; nothing for any other text, a repeated "session" member or
// a value that is not a 64-bit integer.
std::optional<std::int64_t> read_seen(std::string_view text);

// True unless daily.json holds a key within 5 of the current one. The file is
// never changed, even when it is damaged.
bool daily_due(platform::Session& session);

// Stores the current key; the write's error text on failure.
std::optional<std::string> daily_mark_shown(platform::Session& session);

// daily_due and daily_mark_shown.
std::vector<CommandSpec> command_rows(platform::Session& session);

}  // namespace tovel::core::daily
