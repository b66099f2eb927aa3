#include "platform/capture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

#include "platform/x11/testing.h"

namespace tovel::platform {
namespace {

using Pixel = std::array<std::uint8_t, 4>;

Pixel at(const Frame& f, int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * f.width + x) * 4;
    return {f.rgba[i], f.rgba[i + 1], f.rgba[i + 2], f.rgba[i + 3]};
}

TEST(X11Capture, ReadsTheRootAsRgbaAndBlackOffIt) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display (run under scripts/with-display)";
    test::XProbe probe;
    // Probe windows are painted 0x00c000; a second one of another colour over it.
    const WindowHandle green = probe.window("capture-green", 200, 150, 120, 90);
    Display* d = probe.display();
    Window red = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 30, 20, 0, 0, 0x123456);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    XChangeWindowAttributes(d, red, CWOverrideRedirect, &a);
    XMoveWindow(d, red, 210, 160);
    XMapRaised(d, red);
    XSync(d, False);

    auto capture = system_capture();
    auto screen = capture->virtual_screen();
    ASSERT_TRUE(screen) << screen.error();
    EXPECT_EQ(screen->left, 0);
    EXPECT_GT(screen->right, 400);

    std::optional<Frame> frame;
    ASSERT_TRUE(test::eventually([&] {
        auto grabbed = capture->grab_screen_rect(150, 100, 300, 200);
        if (!grabbed) return false;
        frame = std::move(*grabbed);
        return at(*frame, 60 + 100, 60 + 70) == Pixel{0, 0xc0, 0, 255} &&
               at(*frame, 65, 65) == Pixel{0x12, 0x34, 0x56, 255};
    })) << "the probe windows never showed";
    EXPECT_EQ(frame->width, 300);
    EXPECT_EQ(frame->rgba.size(), 300u * 200 * 4);

    // Off the root's left and bottom edges the capture reads black.
    auto edge = capture->grab_screen_rect(-10, screen->bottom - 5, 20, 10);
    ASSERT_TRUE(edge) << edge.error();
    EXPECT_EQ(at(*edge, 0, 0), (Pixel{0, 0, 0, 255}));
    EXPECT_EQ(at(*edge, 15, 8), (Pixel{0, 0, 0, 255}));

    for (auto [w, h] : {std::pair{0, 10}, {10, 0}, {-1, 5}})
        EXPECT_EQ(capture->grab_screen_rect(0, 0, w, h).error(), kScreenUnreadable);
    XDestroyWindow(d, red);
    XDestroyWindow(d, green);
    XSync(d, False);
}

}  // namespace
}  // namespace tovel::platform
