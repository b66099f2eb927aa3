#pragma once
// The log file and the two per-user data folders.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace tovel::core {

// Appends one time-stamped line to "tovel.log" in local_dir, rotating the file to
// "tovel.log.1" once it exceeds 1,000,000 bytes. Never fails towards the caller.
void write_log(std::string_view text);
// Writes the run's last line: later lines for the same log file are dropped,
// so threads still winding down cannot write after it.
void write_last_log_line(std::string_view text);

// The folders are computed afresh from the environment on every call; none is created.
std::filesystem::path local_app_data();
std::filesystem::path local_dir();     // local_app_data / "br.haldenvoss.tovel"
std::filesystem::path inbox_dir();     // local_dir / "inbox": the files dropped on the island
std::filesystem::path data_dir();      // APPDATA / "Tovel"
std::filesystem::path settings_path(); // data_dir / "settings.json"

inline constexpr std::uintmax_t kLogRotateBytes = 1'000'000;

// The folders the web engine keeps the pages' storage and cache in.
std::filesystem::path web_data_dir();   // $XDG_DATA_HOME / "tovel"
std::filesystem::path web_cache_dir();  // $XDG_CACHE_HOME / "tovel"
// Takes every right of the group and of others from the program's data
// folders and what they hold (the user's own entries, links not followed),
// for installs made before new files were private. Returns how many it changed.
std::size_t make_data_private();

}  // namespace tovel::core
