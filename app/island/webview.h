#pragma once
// Rules for the program's web-view windows as a whole: how a window created in
// code is built, what happens when a web view loses a process, and which pages
// of the island may use the microphone without a prompt.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace tovel::island {

// Whether the window of that label is a remote one ("signin", "whatsapp") or
// one of the program's own.
shell::WindowKind window_kind(std::string_view label);
// A window of that label showing that page (a page of the asset table, with
// an optional query, or an address), of its label's kind, everything else at
// the shell's defaults.
shell::WindowSpec window_builder(std::string_view label, std::string_view page);
// The same builder with the shared browser arguments, replacing earlier ones.
shell::WindowSpec with_browser_args(shell::WindowSpec spec);

// The restart marker in the local data folder.
std::filesystem::path restart_marker_path();
// Whether a lost browser may restart the program: not when the marker was
// written less than a minute ago (and not in the future). No marker time
// (absent or unreadable) allows it.
bool restart_allowed(std::optional<std::filesystem::file_time_type> marker_written,
                     std::filesystem::file_time_type now);

struct WebviewHooks {
    std::function<void()> hide_glass_windows;  // the glass backdrop, when it exists
};

// Installs the process-failure handler on the window's web view; a missing
// window is skipped, a web view that cannot be watched is logged.
void watch_webview_process(shell::Shell& shell, std::string_view label, WebviewHooks hooks);
void on_webview_process_failed(shell::Shell& shell, std::string_view label, shell::ProcessFailure kind,
                               const WebviewHooks& hooks);

// The own page origins: the shell's scheme origin and the development server.
bool is_own_page_origin(std::string_view url);
// Installs the permission-request handler on the island's web view.
void allow_own_microphone(shell::Shell& shell);
shell::PermissionAnswer on_permission_requested(shell::PermissionKind kind, std::string_view page_url);

}  // namespace tovel::island
