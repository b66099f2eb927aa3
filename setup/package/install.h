#pragma once
// What the package does: install (the package) and uninstall (the
// uninstaller it writes into the install folder). Both answer the exit code:
// 0 when done, 2 when they gave up.
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "command_line.h"
#include "platform/registry.h"

namespace tovel::package {

inline constexpr int kAborted = 2;

inline constexpr std::string_view kProgram = "tovel";
inline constexpr std::string_view kHook = "tovel-hook";
inline constexpr std::string_view kUninstaller = "uninstall";
inline constexpr std::string_view kSetupCopy = "tovel-setup";
inline constexpr std::string_view kFormerProgram = "bramel";
inline constexpr std::string_view kFormerHook = "bramel-hook";

// The program's icon: in the payload, and where it goes under the data home.
inline constexpr std::string_view kIconFile = "icons/hicolor/scalable/apps/tovel.svg";

inline constexpr std::string_view kProductKey = "Software\\Halden Voss\\Tovel";
inline constexpr std::string_view kUninstallKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tovel";

// The user's folders and files the package touches, from the environment.
struct Places {
    std::filesystem::path default_folder;            // <LOCALAPPDATA>/Tovel
    std::filesystem::path local_data;                // the program's local data folder
    std::filesystem::path registry_file;             // the registry stand-in's file
    std::optional<std::filesystem::path> data_home;  // XDG_DATA_HOME
    std::optional<std::filesystem::path> desktop;    // the user's desktop folder, when there is one
    std::optional<std::filesystem::path> autostart_tovel;
    std::optional<std::filesystem::path> autostart_former;

    static Places from_environment();
    std::optional<std::filesystem::path> applications() const;
};

class Image;

int run_installer(const Image& image, const Options& options, const Places& places,
                  std::ostream& err);
// `own_folder`: the uninstaller's own folder, the install folder without "_?=".
int run_uninstaller(const Options& options, const std::filesystem::path& own_folder,
                    const Places& places, std::ostream& err);

}  // namespace tovel::package
