#pragma once
// Reading the screen: a rectangle of the virtual screen as RGBA pixels, and
// the virtual screen's own rectangle (all monitors together).
//
// Failures carry the English text "The screen couldn't be read.", which the
// caller passes through the text lookup.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop.h"

namespace tovel::platform {

inline constexpr std::string_view kScreenUnreadable = "The screen couldn't be read.";

// width × height × 4 bytes, R, G, B, A with alpha 255, rows from top to bottom.
struct Frame {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};

class ScreenCapture {
  public:
    virtual ~ScreenCapture() = default;
    // The rectangle at (x, y) of that size in screen pixels; a width or height
    // of 0 or less fails. Parts outside the screen read black. Any thread.
    virtual std::expected<Frame, std::string> grab_screen_rect(int x, int y, int width,
                                                               int height) = 0;
    // The rectangle that holds every monitor; may start at a negative edge.
    virtual std::expected<Rect, std::string> virtual_screen() = 0;
};

// The program's own windows kept out of its screen captures. The glass
// backdrops' seam marks them (set_capture_excluded); the screen reader leaves
// them out. Any thread.
class CaptureExclusions {
  public:
    void set(WindowHandle window, bool on) {
        std::lock_guard lock(mutex_);
        if (on)
            windows_.insert(window);
        else
            windows_.erase(window);
    }
    std::vector<WindowHandle> windows() const {
        std::lock_guard lock(mutex_);
        return {windows_.begin(), windows_.end()};
    }
    bool contains(WindowHandle window) const {
        std::lock_guard lock(mutex_);
        return windows_.contains(window);
    }

  private:
    mutable std::mutex mutex_;
    std::set<WindowHandle> windows_;
};

// The screen of the X display named by DISPLAY (or `display`): the root read
// through shared memory where the server offers it, by a plain image request
// where not. The display is opened on first use.
//
// While windows are marked in `excluded`, the parts of the capture they cover
// are composed again from the other windows' own contents (the Composite
// extension's window pixmaps over the root's background), so what lies below
// them shows. That needs a compositing manager; without one the root is read
// as it is, and `log` is told why once.
std::unique_ptr<ScreenCapture> system_capture(
    std::string display = {}, std::shared_ptr<const CaptureExclusions> excluded = nullptr,
    std::function<void(const std::string&)> log = {});

}  // namespace tovel::platform
