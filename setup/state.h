#pragma once
// The installation state as the setup program reads it: the uninstall entry
// in the user's registry, the running processes and the desktop program's
// settings file, and the setup information the page starts from.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "platform/registry.h"

namespace tovel::setup {

// The version of the package this program carries.
inline constexpr std::string_view kVersion = "1.0.33";
inline constexpr std::string_view kUninstallKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tovel";
inline constexpr std::string_view kPersonalizeKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
// Executables carry no extension on this platform.
inline constexpr std::string_view kAppExe = "tovel";
inline constexpr std::string_view kFormerExe = "bramel";
inline constexpr std::string_view kFolderName = "Tovel";

// The program's one managed state: "install" or "uninstall", fixed for the run.
struct Mode {
    std::string word;
};

// A REG_SZ value of the uninstall entry, read as the typed read into a buffer
// of 2,048 bytes: nothing when it is missing, of another type, or longer than
// 1,023 UTF-16 units.
std::optional<std::string> reg_get_uninstall_value(platform::Registry& registry,
                                                   std::string_view name);
// Writes a REG_SZ value of the uninstall entry; a failure is silent.
void reg_set_uninstall_value(platform::Registry& registry, std::string_view name,
                             std::string_view text);

// The install folder: the entry's InstallLocation without the quotation marks
// at its ends, else "Tovel" in the local data folder. Never fails.
std::filesystem::path install_dir(platform::Registry& registry);
// The installed desktop program: the install folder joined with "tovel".
std::filesystem::path app_exe_path(platform::Registry& registry);

// The full program paths of the running processes that can be read.
using RunningImages = std::function<std::vector<std::string>()>;
// This machine's, from /proc.
std::vector<std::string> system_running_images();
// Whether a running process's program is `path`, ignoring the case of A to Z.
bool is_process_running(std::string_view path, const RunningImages& running);

// "light" or "dark": the desktop program's settings under APPDATA ("Tovel",
// then the former product's "Bramel"), else the system's light-theme setting.
std::string setup_theme(platform::Registry& registry, const std::filesystem::path& appdata);

// The setup information: mode, version, installed, running, ready, theme, dir.
core::Json setup_info(std::string_view mode, platform::Registry& registry,
                      const RunningImages& running);

}  // namespace tovel::setup
