#include "platform/capture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/backdrop.h"
#include "platform/x11/testing.h"

namespace tovel::platform {
namespace {

using Pixel = std::array<std::uint8_t, 4>;

Pixel at(const Frame& f, int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * f.width + x) * 4;
    return {f.rgba[i], f.rgba[i + 1], f.rgba[i + 2], f.rgba[i + 3]};
}

bool compositing(Display* d) {
    return XGetSelectionOwner(d, XInternAtom(d, "_NET_WM_CM_S0", False)) != None;
}

// The window manager places managed windows once it runs.
bool managed_desktop() {
    return test::eventually([] { return test::sh("xprop -root _NET_WORKAREA | grep -q ' = '"); });
}

// A managed window of one colour at its own place.
Window coloured(Display* d, int x, int y, int w, int h, unsigned long colour) {
    Window win = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, w, h, 0, 0, colour);
    XStoreName(d, win, "capture-marked");
    XSizeHints size{};
    size.flags = PPosition | USPosition;
    size.x = x, size.y = y;
    XSetWMNormalHints(d, win, &size);
    XMapWindow(d, win);
    XSync(d, False);
    return win;
}

// The largest difference of one channel between two frames of one size.
int largest_difference(const Frame& a, const Frame& b, int& where_x, int& where_y) {
    int largest = 0;
    for (std::size_t i = 0; i < a.rgba.size(); ++i) {
        const int d = std::abs(int(a.rgba[i]) - int(b.rgba[i]));
        if (d > largest) {
            largest = d;
            where_x = static_cast<int>(i / 4 % a.width),
            where_y = static_cast<int>(i / 4 / a.width);
        }
    }
    return largest;
}

TEST(X11Capture, ReadsTheRootAsRgbaAndBlackOffIt) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display (run under scripts/with-display)";
    ASSERT_TRUE(managed_desktop()) << "no window manager";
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

// A green window; over it a red one the program marks (framed by the window
// manager, and partly over the bare root); over both a half-transparent blue
// one with an alpha channel. Marked, the red one is composed away: the capture
// equals what the compositor itself shows with the red window unmapped.
TEST(X11Capture, LeavesOutMarkedWindowsAsTheCompositorShowsWhatLiesBelow) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display (run under scripts/with-display)";
    test::XProbe probe;
    Display* d = probe.display();
    ASSERT_TRUE(test::eventually([&] { return compositing(d); })) << "no compositing manager";
    ASSERT_TRUE(managed_desktop()) << "no window manager";
    // Unmanaged, so no focus change of the window manager repaints it.
    XSetWindowAttributes plain{};
    plain.override_redirect = True;
    Window green = XCreateSimpleWindow(d, DefaultRootWindow(d), 200, 150, 300, 200, 0, 0, 0x00c000);
    XChangeWindowAttributes(d, green, CWOverrideRedirect, &plain);
    XMapRaised(d, green);
    XVisualInfo argb{};
    ASSERT_TRUE(XMatchVisualInfo(d, DefaultScreen(d), 32, TrueColor, &argb));
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.colormap = XCreateColormap(d, DefaultRootWindow(d), argb.visual, AllocNone);
    a.border_pixel = 0;
    a.background_pixel = 0x80000080;  // blue at half opacity, premultiplied
    Window blue =
        XCreateWindow(d, DefaultRootWindow(d), 400, 280, 80, 60, 0, 32, InputOutput, argb.visual,
                      CWOverrideRedirect | CWColormap | CWBorderPixel | CWBackPixel, &a);
    XMapRaised(d, blue);
    XSync(d, False);

    auto excluded = std::make_shared<CaptureExclusions>();
    std::vector<std::string> logged;
    auto capture = system_capture({}, excluded, [&](const std::string& l) { logged.push_back(l); });
    auto grab = [&] { return capture->grab_screen_rect(150, 100, 450, 350); };
    // Green inside its client area, and blue blended over it.
    std::optional<Frame> reference;
    ASSERT_TRUE(test::eventually([&] {
        auto f = grab();
        if (!f || at(*f, 100, 150) != Pixel{0, 0xc0, 0, 255} || at(*f, 260, 200)[2] < 0x40)
            return false;
        reference = std::move(*f);
        return true;
    })) << "the windows never showed";
    // Settled: two reads in a row agree.
    ASSERT_TRUE(test::eventually([&] {
        auto f = grab();
        int x = 0, y = 0;
        if (f && largest_difference(*f, *reference, x, y) == 0) return true;
        if (f) reference = std::move(*f);
        return false;
    }));

    const Window red = coloured(d, 420, 300, 150, 100, 0xc00000);
    auto backdrops = system_backdrops({}, excluded);
    // Its centre, in the frame; the window manager may have moved it a little.
    int cx = 0, cy = 0;
    ASSERT_TRUE(test::eventually([&] {
        Window child = 0;
        XTranslateCoordinates(d, red, DefaultRootWindow(d), 75, 50, &cx, &cy, &child);
        cx -= 150, cy -= 100;
        auto f = grab();
        return f && cx >= 0 && cy >= 0 && cx < 450 && cy < 350 &&
               at(*f, cx, cy) == Pixel{0xc0, 0, 0, 255};
    })) << "the marked window never showed";

    ASSERT_TRUE(backdrops->set_capture_excluded(red, true));
    auto without = grab();
    ASSERT_TRUE(without) << without.error();
    int x = 0, y = 0;
    EXPECT_LE(largest_difference(*without, *reference, x, y), 1)
        << "at " << x << ", " << y << ": " << int(at(*without, x, y)[0]) << " "
        << int(at(*without, x, y)[1]) << " " << int(at(*without, x, y)[2]) << " against "
        << int(at(*reference, x, y)[0]) << " " << int(at(*reference, x, y)[1]) << " "
        << int(at(*reference, x, y)[2]);
    // Asked for at (420, 300), its centre lies off the green window, over the bare root,
    // where the compositor's grey shows.
    EXPECT_EQ(at(*without, cx, cy), (Pixel{0x80, 0x80, 0x80, 255}));
    EXPECT_TRUE(logged.empty());

    ASSERT_TRUE(backdrops->set_capture_excluded(red, false));
    auto with = grab();
    ASSERT_TRUE(with) << with.error();
    EXPECT_EQ(at(*with, cx, cy), (Pixel{0xc0, 0, 0, 255}));

    XDestroyWindow(d, red);
    XDestroyWindow(d, blue);
    XDestroyWindow(d, green);
    XFreeColormap(d, a.colormap);
    XSync(d, False);
}

// Run on a display without a compositing manager (its own test entry): the
// marked window stays in the capture, and the log is told once.
TEST(X11CaptureWithoutCompositor, ReadsTheRootAsItIsAndSaysWhyOnce) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display (run under scripts/with-display)";
    test::XProbe probe;
    Display* d = probe.display();
    if (compositing(d)) GTEST_SKIP() << "a compositing manager runs";
    ASSERT_TRUE(managed_desktop()) << "no window manager";
    const Window red = coloured(d, 300, 300, 120, 80, 0xc00000);
    auto excluded = std::make_shared<CaptureExclusions>();
    excluded->set(red, true);
    std::vector<std::string> logged;
    auto capture = system_capture({}, excluded, [&](const std::string& l) { logged.push_back(l); });
    ASSERT_TRUE(test::eventually([&] {
        auto f = capture->grab_screen_rect(300, 300, 120, 80);
        return f && at(*f, 60, 60) == Pixel{0xc0, 0, 0, 255};
    }));
    ASSERT_TRUE(capture->grab_screen_rect(0, 0, 10, 10));
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0],
              "capture: no compositing manager runs, so the program's own windows show in screen "
              "captures");
    XDestroyWindow(d, red);
    XSync(d, False);
}

}  // namespace
}  // namespace tovel::platform
