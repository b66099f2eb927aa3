#pragma once
// Writes tovel-hook into the coding agent's user settings file and takes it out
// again, leaving everything else the user keeps there as it was: the hook
// groups of the agent's events and the status-line entry. The settings page
// sees what is installed, previews the change as a line diff with the file's
// fingerprint, and applies it only while the file is still the one previewed.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"
#include "core/host.h"
#include "core/json.h"

namespace tovel::settings {
class SettingsStore;
}

namespace tovel::hook_install {

// The user's home folder: USERPROFILE (this platform's home when unset), else ".".
std::filesystem::path home_dir();
// home_dir / ".claude" / "settings.json".
std::filesystem::path agent_settings_path();
// Where the hook program is deployed: the local data folder's bin/tovel-hook.
std::filesystem::path hook_exe_path();

// The command line the agent's shell runs: the deployed program's path in
// double quotes (with the characters the shell treats specially inside them
// escaped), a blank and the arguments.
std::string hook_command(std::string_view args);

// The changed root objects; `root` is the file's object as read.
core::Json install_hooks(const core::Json& root);
core::Json remove_hooks(const core::Json& root);

// Two-space indent, one member or element per line, "{}" and "[]" for empty
// containers, no line feed at the end.
std::string pretty_text(const core::Json& value);

// The most cells of the line diff's table: old lines times new lines after
// their common beginning (16 MiB). Past it the rest of the two texts shows as
// one removed and one added block.
inline constexpr std::uint64_t kMaxDiffCells = 4'194'304;

// The line diff of two pretty texts with three lines of context, or "No
// change." (in the interface language) when they are the same.
std::string settings_diff(std::string_view old_text, std::string_view new_text);

// 64-bit FNV-1a of the bytes as 16 lowercase hexadecimal digits.
std::string fingerprint(std::string_view bytes);
// The fingerprint of the file's raw bytes; a missing or unreadable file hashes
// like an empty one.
std::string file_fingerprint(const std::filesystem::path& path);

// The agent's settings file as an object, or the message that refuses it.
std::expected<core::Json, std::string> read_agent_settings();

// {installed, askInstalled, statusLineInstalled, statusLineForeign,
// settingsPath, hookPath, hookReady}. Never fails.
core::Json read_hooks_status();

// {diff, backup, settingsPath, fingerprint}; nothing is written.
std::expected<core::Json, std::string> hooks_preview(bool install);

// Backs the file up and writes the change when the file still has the
// previewed fingerprint, then records the choice in the settings. Answers the
// backup path.
std::expected<std::string, std::string> hooks_apply(bool install, std::string_view fingerprint,
                                                    settings::SettingsStore& settings,
                                                    core::Host& host);

// hooks_status, hooks_preview, hooks_apply; both references must outlive the rows.
std::vector<core::CommandSpec> command_rows(settings::SettingsStore& settings, core::Host& host);

}  // namespace tovel::hook_install
