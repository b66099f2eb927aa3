#pragma once
// Handing things to other programs: web addresses to the browser, folders and
// files to the file manager or the code editor, and desktop apps to the front.
// The operations keep no state and may be called from any thread; the six
// commands run on the main thread and never fail on their own.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"
#include "core/page_paths.h"
#include "platform/launch.h"
#include "platform/top_windows.h"

namespace tovel::launch {

// A file larger than this has no line count.
inline constexpr std::uintmax_t kLineCountLimit = 16 * 1024 * 1024;

// The desktop app's install places under the local data folder.
inline constexpr std::string_view kClaudeUserInstall = "AnthropicClaude/claude";
inline constexpr std::string_view kClaudePackage = "Claude_pzs8sxrjxfjjc";
inline constexpr std::string_view kClaudeAppId = "Claude_pzs8sxrjxfjjc!Claude";

// The browser with the address, unexamined; true when it started.
bool open_in_browser(platform::Launcher& launcher, std::string_view url);
// The browser, only for an http or https address with something after the
// scheme (case-sensitive); anything else, and a browser that does not start,
// is answered with the reason.
std::expected<void, std::string> open_web_url(platform::Launcher& launcher, std::string_view url);
// The file manager with the path as its one argument.
void open_with_explorer(platform::Launcher& launcher, const std::filesystem::path& path);

// The first top-level window, in the system's order, that is visible, titled,
// owned by no other window, tells its process and whose process passes `test`.
std::optional<platform::WindowHandle> find_top_window(
    platform::TopWindows& windows, const std::function<bool(std::uint32_t pid)>& test);
// True when the process's image path ends, after its last "/" or "\", in
// exactly `file_name`; false when the image cannot be read.
bool image_name_is(platform::TopWindows& windows, std::uint32_t pid, std::string_view file_name);
// The program names a Windows executable name stands for here: the name
// without ".exe", and for the Windows terminal the usual terminal programs.
std::vector<std::string> local_program_names(std::string_view exe_name);
// The first window of a program with that executable name, restored when
// minimized and made the foreground one: whether that succeeded. Names are
// compared exactly, so one with a capital letter never matches.
bool bring_app_to_front(platform::TopWindows& windows, std::string_view exe_name);

// A program on the search path: each folder of PATH in order (":"-separated,
// empty entries skipped), there the bare name when it is a file with its run
// bit, then the name with each extension of PATHEXT (".COM;.EXE;.BAT;.CMD"
// when it is not set) as written, when that is a file. Nothing when none is.
std::optional<std::filesystem::path> find_on_path(std::string_view name);

// The number of lines of an absolute path to a file of at most 16 MiB: line
// feeds, plus one for a last line without one. Nothing for anything else.
std::optional<std::uint64_t> file_line_count(const std::string& path);

// The executables tried, in order, for an agent's window.
std::vector<std::string_view> agent_executables(std::string_view agent);

// open_url, open_in_vscode, file_line_count, open_file_in_editor,
// open_claude_app and open_agent_app. The three that take a path take only a
// file or folder a coding agent's hook reported; any other is answered with
// the reason.
std::vector<core::CommandSpec> command_rows(platform::Launcher& launcher,
                                            platform::TopWindows& windows,
                                            const core::PagePaths& paths);

}  // namespace tovel::launch
