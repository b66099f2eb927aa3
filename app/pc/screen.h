#pragma once
// Screen captures for the assistant: the monitor the user works on, a capture
// of it shrunk to at most 1366 pixels wide as a base64 PNG with the numbers
// that map its points back to the screen (pc_shot), and the whole virtual
// screen saved into the Pictures folder's Screenshots (pc_screenshot).
#include <asio/thread_pool.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/command.h"
#include "pc/pc.h"
#include "platform/capture.h"
#include "platform/desktop.h"

namespace tovel::pc {

inline constexpr int kShotMaxWidth = 1366;
inline constexpr int kShotAttempts = 5;
inline constexpr std::chrono::milliseconds kShotRetryWait{350};
inline constexpr std::size_t kScreenshotWriteBuffer = 8 * 1024;

// An 8-bit RGBA PNG, not interlaced, or the encoder's error text.
using PngEncoder = std::function<std::expected<std::string, std::string>(
    int width, int height, std::span<const std::uint8_t> rgba)>;

// What the captures reach: the screen, the desktop, the window the assistant
// works in, how a retry waits, and the PNG encoder. Tests give fakes and a
// wait that moves a virtual clock.
struct ScreenDesk {
    platform::ScreenCapture& capture;
    platform::Desktop& desktop;
    std::function<std::optional<platform::WindowHandle>()> marked_window;
    std::function<void(std::chrono::milliseconds)> sleep;
    PngEncoder encode;
};

// The full rectangle of the monitor of the foreground window, or of the marked
// window when the foreground one is the program's own (or there is none);
// the primary monitor when that window overlaps none. Never fails: without
// any monitor, an empty rectangle.
platform::Rect foreground_monitor(
    platform::Desktop& desktop,
    const std::function<std::optional<platform::WindowHandle>()>& marked_window);

struct ShotSize {
    std::uint32_t width = 0, height = 0;
    double scale = 1;
};
// Only the width decides: wider than 1366, scale 1366 / width and both sides
// rounded half away from zero.
ShotSize shot_size(int width, int height);

// Box average of the RGBA picture into one of the given size, 32-bit sums
// divided with truncation.
std::vector<std::uint8_t> shrink_box(std::span<const std::uint8_t> rgba, int width, int height,
                                     std::uint32_t to_width, std::uint32_t to_height);

struct Shot {
    std::string png;  // base64
    std::uint32_t w = 0, h = 0;
    int x = 0, y = 0;
    double scale = 1;
};
core::Json shot_json(const Shot& shot);

// The capture of pc_shot, without its gate.
std::expected<Shot, std::string> take_shot(const ScreenDesk& desk);
// The capture of pc_screenshot, without its gate: the saved file's path.
std::expected<std::string, std::string> save_screenshot(const ScreenDesk& desk);

// pc_shot and pc_screenshot on the blocking pool; `desk` is asked for the desk
// at each call.
std::vector<core::CommandSpec> screen_command_rows(std::shared_ptr<const PcServices> services,
                                                   std::function<ScreenDesk()> desk,
                                                   asio::thread_pool& blocking);

}  // namespace tovel::pc
