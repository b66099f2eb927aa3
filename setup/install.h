#pragma once
// Installing, updating and uninstalling: the installer package run silently
// into the install folder, the hand-over file for the desktop program, the
// setup program's own copy in the install folder and the uninstall entry that
// points at it; and the folder the folder dialog's choice becomes.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry.h"

namespace tovel::setup {

// What the package and its uninstaller are given at most, before they count
// as hung and are ended.
inline constexpr std::chrono::minutes kPackageBound{15};

struct InstallRequest {
    std::string theme;
    bool autostart = true;
    std::string dir;
    bool update = false;
};

// What a run needs of the machine.
struct InstallEnv {
    platform::Registry& registry;
    std::string_view package;       // the installer package's bytes
    std::filesystem::path own_exe;  // this program's file; empty when unknown
    std::filesystem::path temp;     // the temporary folder
    long pid = 0;                   // names the temporary package file
};

// The package's one argument: " /S", " /UPDATE" for an update and " /D=" with
// the folder, verbatim and last (no quotation marks, whatever it holds).
std::string package_arguments(const std::filesystem::path& dir, bool update);
// The uninstaller's: "/S _?=" and the folder, verbatim and last.
std::string uninstaller_arguments(const std::filesystem::path& dir);

// Nothing on success, else the error for the page: "badDir", "noAccess",
// "missing", "nsis " and the exit code, or an I/O error's text.
std::optional<std::string> install_worker(const InstallEnv& env, const InstallRequest& request);
std::optional<std::string> uninstall_worker(const InstallEnv& env);

// Where the folder dialog opens: the parent of `current`, or `current` itself
// when it has none.
std::filesystem::path pick_dir_start(std::string_view current);
// The install folder a chosen folder gives: the folder itself when its last
// component is "Tovel" (A to Z in any case), else the folder joined with "Tovel".
std::string pick_dir_answer(const std::filesystem::path& chosen);

}  // namespace tovel::setup
