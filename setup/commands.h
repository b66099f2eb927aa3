#pragma once
// The setup program's command table: the eight commands its page calls, and
// the window "setup" they act on.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"
#include "core/runtime.h"
#include "platform/launch.h"
#include "platform/registry.h"
#include "platform/window_look.h"
#include "setup/install.h"
#include "setup/state.h"
#include "shell/shell.h"

namespace tovel::setup {

inline constexpr std::string_view kWindowLabel = "setup";
// The window's border colours (COLORREF): light, and dark for every other word.
inline constexpr std::uint32_t kLightBorder = 0xF5F3F2;
inline constexpr std::uint32_t kDarkBorder = 0x151515;

// The system's folder dialog. Called on the main thread; `done` runs once, on
// the main thread, with the chosen folder or nothing (cancelled, failed).
class FolderDialog {
  public:
    virtual ~FolderDialog() = default;
    // `owner` is the window the dialog is modal for (its native handle), 0 for none.
    virtual void pick(const std::filesystem::path& start, const std::string& title,
                      std::uint64_t owner,
                      std::function<void(std::optional<std::filesystem::path>)> done) = 0;
};

// What the commands reach. Each reference outlives the table.
struct SetupMachine {
    shell::Shell& shell;
    core::Runtime& runtime;
    platform::Registry& registry;
    platform::WindowLook& look;
    platform::Launcher& launcher;
    FolderDialog& folders;
    RunningImages running;
    std::string_view package;       // the installer package's bytes
    std::filesystem::path own_exe;  // this program's file; empty when unknown
    std::filesystem::path temp;     // the temporary folder
    long pid = 0;
};

// The web-view window "setup" of the shell: the label's native handle, or
// nothing when there is no such window or it has no handle yet.
std::optional<std::uint64_t> setup_window(shell::Shell& shell);

// setup_info, set_theme, start_app, launch and quit on the main thread;
// install, uninstall and pick_dir as tasks, their work on the blocking pool
// (the dialog on the main thread, where the toolkit's dialogs live).
std::vector<core::CommandSpec> setup_command_table(SetupMachine& machine);

}  // namespace tovel::setup
