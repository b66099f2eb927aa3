#pragma once
// The setup program's start-up and window: the mode from the command line,
// the uninstall run moved into a temporary copy, the window's description and
// what it may call of the shell, and the copy's removal when the program ends.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "island/assets.h"
#include "shell/shell.h"

namespace tovel::island {
// The setup program's own asset table, generated from the setup page's build.
const AssetTable& setup_assets();
}  // namespace tovel::island

namespace tovel::setup {

inline constexpr std::string_view kIdentifier = "br.haldenvoss.tovel.setup";
inline constexpr std::string_view kProductName = "Tovel Setup";
inline constexpr std::string_view kCsp =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
    "data:; "
    "connect-src 'self' ipc: http://ipc.localhost";
inline constexpr std::string_view kInstallTitle = "Instalar o Tovel";
inline constexpr std::string_view kUninstallTitle = "Desinstalar o Tovel";
inline constexpr std::string_view kWebviewFolder = "tovel-setup-webview";

// True when one argument (the program's name aside) is "--uninstall" exactly.
bool uninstall_requested(const std::vector<std::string>& args);

// In the uninstall mode, a program outside the temporary folder copies itself
// there as "tovel-uninstall-<pid>" and starts the copy with "--uninstall":
// true when the copy started, and this process then ends with no window.
bool hand_to_temp_copy(const std::filesystem::path& exe, const std::filesystem::path& temp,
                       long pid);
// At exit, a program that runs from the temporary folder has itself deleted
// once it has ended: /bin/sh -c 'sleep 2; rm -f -- "$1"' sh PATH, the path
// only an argument. True when that shell started.
bool delete_after_exit(const std::filesystem::path& exe, const std::filesystem::path& temp);

// The window "setup": 440 × 540, undecorated with the system's shadow, not
// resizable, centred, its title by the mode, its web view's data in `data_dir`.
shell::WindowSpec setup_window_spec(bool uninstall, const std::filesystem::path& data_dir);
// The shell's own operations the page may call: minimize and start dragging
// of its own window, nothing else.
bool allowed_plugin(std::string_view label, std::string_view ns, std::string_view command);

}  // namespace tovel::setup
