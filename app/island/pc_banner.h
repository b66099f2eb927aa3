#pragma once
// The pill at the top of the monitor the assistant works on while it drives
// the mouse and keyboard ("pcbanner"), and the flag that keeps the island
// windows out of screen captures meanwhile.
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/command.h"
#include "platform/desktop.h"
#include "shell/shell.h"

namespace tovel::core {
class Host;
}

namespace tovel::island {

class Glass;

inline constexpr std::string_view kBannerLabel = "pcbanner";

// True while the assistant uses the screen; read by the capture exclusion.
std::atomic<bool>& pc_capture_flag();

struct BannerPlace {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const BannerPlace&) const = default;
};

// 420 × 52 logical pixels at the scale, centred (integer division) on the
// monitor's left and right edges, trunc(6 × scale) below its top.
BannerPlace banner_place(int left, int top, int right, double scale);

// The scale of the monitor at exactly that position; 1 when none is there.
double scale_at(const std::vector<shell::Monitor>& monitors, int left, int top);

// How the banner window is built: frameless, transparent, on top, out of the
// taskbar, never taking the focus.
shell::WindowSpec banner_spec(std::string_view query);

struct BannerParts {
    shell::Shell& shell;
    platform::Desktop& desktop;
    // Keeps a window out of captures (or lets it in); the island's glass by default.
    std::function<void(platform::WindowHandle, bool)> exclude;
    // Applies the whole capture-exclusion rule after the assistant's flag
    // changed; empty: the flag alone decides the island's windows.
    std::function<void()> apply_exclusion = {};
};

// Shows the banner on the foreground window's monitor, or hides it. Main thread.
void show_banner(BannerParts& parts, bool on, std::string_view query);

// Stores the flag and keeps the island windows out of captures while it is on. Main thread.
void hide_from_capture(shell::Shell& shell, Glass& glass, bool on);

// pc_banner and pc_hide_from_capture.
std::vector<core::CommandSpec> banner_command_rows(std::shared_ptr<BannerParts> parts, Glass& glass,
                                                   core::Host& host);

}  // namespace tovel::island
