#pragma once
// The program's menu entries: freedesktop desktop entries standing for the
// Start-menu and desktop shortcuts.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovel::package {

// The window class the program's windows carry, which the desktop matches
// them to their entry by.
inline constexpr std::string_view kWindowClass = "br.haldenvoss.tovel";
inline constexpr std::string_view kIconName = "tovel";

// The entry that starts `program`.
std::string desktop_entry(const std::filesystem::path& program);

// The program an entry's Exec line starts (its first word, unquoted and
// unescaped); nothing when the entry has none.
std::optional<std::string> entry_program(std::string_view entry_text);

// `program` as the first word of an Exec value: quoted, with the
// characters the quoting and the entry's own escapes need.
std::string exec_word(std::string_view program);

}  // namespace tovel::package
