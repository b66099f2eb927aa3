#pragma once
// A screen that tests paint: a background colour over the virtual screen and
// windows of one colour each, bottom to top, which the grab composes as a
// compositor would, leaving out the windows marked excluded. Failures can be
// injected for a number of grabs.
#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/capture.h"

namespace tovel::platform::fake {

using Rgba = std::array<std::uint8_t, 4>;

class FakeCapture : public ScreenCapture {
  public:
    explicit FakeCapture(Rect screen = {0, 0, 1920, 1080}, Rgba background = {0, 0, 0, 255});

    void set_screen(Rect screen);
    // Puts the window on top of the others (or moves it there).
    void set_window(WindowHandle handle, Rect rect, Rgba colour);
    // Paints one pixel over everything (screen coordinates).
    void set_pixel(int x, int y, Rgba colour);
    void set_capture_excluded(WindowHandle handle, bool on);
    // The next `count` grabs fail.
    void fail_grabs(int count);
    int grabs() const;  // grab_screen_rect calls, failed ones included

    std::expected<Frame, std::string> grab_screen_rect(int x, int y, int width,
                                                       int height) override;
    std::expected<Rect, std::string> virtual_screen() override;

  private:
    struct Painted {
        WindowHandle handle;
        Rect rect;
        Rgba colour;
        bool excluded = false;
    };
    mutable std::mutex mutex_;
    Rect screen_;
    Rgba background_;
    std::vector<std::pair<std::pair<int, int>, Rgba>> pixels_;
    std::vector<Painted> windows_;  // bottom to top
    int fail_ = 0;
    int grabs_ = 0;
};

}  // namespace tovel::platform::fake
