#pragma once
// The liquid glass of the pages as the native side knows it: the picture of
// the screen behind a page's window (the frame grab, its short replies and
// its diagnostics), and the settings page's word that its own glass cannot be
// drawn, so the native glass backdrop stands in under the settings window.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"
#include "glass/liquid_dup.h"

namespace tovel::island {
class SettingsWindow;
}
namespace tovel::platform {
class ScreenCapture;
}
namespace tovel::settings {
class SettingsStore;
}
namespace tovel::shell {
class Shell;
}

namespace tovel::liquid {

// Off at start; on while the settings page's liquid glass cannot run. Any thread.
std::atomic<bool>& settings_glass_fallback();

// Set while the user takes a screenshot: the grab then answers nothing new.
std::atomic<bool>& screenshot_under_way();

// liquid_settings_fallback {on}: stores the flag and styles the settings
// window again with a copy of the settings. The row borrows both.
std::vector<core::CommandSpec> command_rows(island::SettingsWindow& window, settings::SettingsStore& settings);

// A glass frame: a 20-byte little-endian header (width, height, signed x,
// signed y, flags) and the pixels, 4 bytes each, rows top to bottom. Flags
// bit 0: B, G, R, A (the card path); clear: R, G, B, A.
inline constexpr std::size_t kGlassHeader = 20;
inline constexpr std::uint32_t kCardPixels = 1;

// Header and pixels in one allocation of exactly their length.
std::vector<std::uint8_t> glass_frame(std::uint32_t w, std::uint32_t h, std::int32_t x,
                                      std::int32_t y, std::uint32_t flags,
                                      std::span<const std::uint8_t> pixels);

// A rectangle in screen physical pixels.
struct ScreenRect {
    std::int32_t x = 0, y = 0;
    std::uint32_t w = 0, h = 0;
    bool operator==(const ScreenRect&) const = default;
};

// A rectangle in CSS pixels of a page whose client area starts at `origin`
// (physical pixels) at `scale`: each value times the scale, rounded half away
// from zero and saturated (NaN is 0); the origin added with 32-bit wraparound;
// width and height at least 1.
ScreenRect page_rect_to_screen(double x, double y, double w, double h, double scale,
                               std::int32_t origin_x, std::int32_t origin_y);

// What the grab needs around it.
struct FrameGrabParts {
    platform::ScreenCapture& screen;
    CardCapture& card;
    std::function<void(std::string_view)> log;
    std::function<std::chrono::steady_clock::time_point()> now = [] {
        return std::chrono::steady_clock::now();
    };
    const std::atomic<bool>* screenshot = &screenshot_under_way();
};

// The frame grab: the card path first, the screen read directly where the
// card cannot serve, the short replies for nothing new (1 byte) and for the
// same picture as last time (0 bytes), and what liquid_capture_way reports.
// Any thread; several grabs may run at once.
class FrameGrab {
  public:
    explicit FrameGrab(FrameGrabParts parts) : parts_(std::move(parts)) {}

    std::expected<std::vector<std::uint8_t>, std::string> grab_glass_frame(
        std::string_view label, std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h,
        bool fresh);
    // True when the bytes equal the label's last frame (unless fresh); stores them otherwise.
    bool same_as_last_reply(std::string_view label, std::span<const std::uint8_t> bytes,
                            bool fresh);
    // Adds a grab that returned a frame to the running average.
    void note_grab_time(std::chrono::nanoseconds taken);
    // [way, reason, average ms or null, frames taken].
    core::Json capture_way() const;
    // The way of the last grab: "card", "bitblt", or empty before any.
    std::string way() const;

  private:
    FrameGrabParts parts_;
    mutable std::mutex way_mutex_;  // before log_mutex_ and stats_mutex_
    std::string way_, reason_;
    std::mutex log_mutex_;
    std::optional<std::chrono::steady_clock::time_point> last_fallback_log_;
    mutable std::mutex stats_mutex_;
    double avg_ms_ = 0;
    std::mutex replies_mutex_;
    std::map<std::string, std::vector<std::uint8_t>, std::less<>> last_replies_;
};

// Runs a body off the main thread.
using Blocking = std::function<void(std::function<void()>)>;

// liquid_grab {x, y, w, h, fresh} (the rectangle in CSS pixels of the calling
// page; answers the reply bytes as a binary body) and liquid_capture_way {}.
// The rows borrow the grab and the shell.
std::vector<core::CommandSpec> grab_command_rows(FrameGrab& grab, shell::Shell& shell,
                                                 Blocking blocking);

}  // namespace tovel::liquid
