// The card capture session over the X server's own capture: two RandR
// monitors, a rectangle across them, the region's frame against a direct read,
// and a still screen against a moving window.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>

#include "glass/liquid.h"
#include "glass/liquid_dup.h"
#include "platform/capture.h"
#include "platform/card_capture.h"
#include "platform/x11/testing.h"

extern char** environ;

namespace tovel::liquid {
namespace {

using platform::test::eventually;
using platform::test::sh;

bool compositing(Display* d) {
    return XGetSelectionOwner(d, XInternAtom(d, "_NET_WM_CM_S0", False)) != None;
}

Window plain_window(Display* d, int x, int y, int w, int h, unsigned long colour) {
    XSetWindowAttributes a{};
    a.override_redirect = True;
    Window win = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, w, h, 0, 0, colour);
    XChangeWindowAttributes(d, win, CWOverrideRedirect, &a);
    XMapRaised(d, win);
    XSync(d, False);
    return win;
}

TEST(CardOnX11, TwoMonitorsAStillScreenAndAMovingWindow) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display (run under scripts/with-display)";
    platform::test::XProbe probe;
    Display* d = probe.display();
    ASSERT_TRUE(eventually([&] { return compositing(d); })) << "no compositing manager";
    ASSERT_TRUE(
        sh("xrandr --setmonitor L 960/254x1080/286+0+0 screen && "
           "xrandr --setmonitor R 960/254x1080/286+960+0 none"));
    const Window green = plain_window(d, 80, 80, 200, 120, 0x20c040);
    auto screen = platform::system_capture();
    auto source = platform::system_card_source({}, *screen);
    CardSession card({*source, [] { return false; }, {}});

    // Across the two monitors: no session is left open.
    EXPECT_EQ(card.capture_card_frame("island", 900, 100, 120, 50, false),
              std::unexpected(std::string("the rect spans two monitors")));
    EXPECT_FALSE(card.session_open());

    // Inside the left one: after the first frame, B, G, R, A of what a direct read shows.
    std::vector<std::uint8_t> frame;
    ASSERT_TRUE(eventually([&] {
        auto r = card.capture_card_frame("island", 100, 100, 64, 32, true);
        if (!r || !*r) return false;
        frame = std::move(**r);
        return true;
    }));
    EXPECT_TRUE(card.session_open());
    ASSERT_EQ(frame.size(), 20u + 64 * 32 * 4);
    EXPECT_EQ(frame[16], 1);
    auto direct = screen->grab_screen_rect(100, 100, 64, 32);
    ASSERT_TRUE(direct);
    for (std::size_t i = 0; i < direct->rgba.size(); i += 4)
        ASSERT_TRUE(frame[20 + i] == direct->rgba[i + 2] && frame[20 + i + 2] == direct->rgba[i])
            << "pixel " << i / 4;
    EXPECT_EQ(frame[20 + 1], 0xc0);

    // A still screen: nothing new, without a read.
    EXPECT_TRUE(eventually([&] {
        auto r = card.capture_card_frame("island", 100, 100, 64, 32, false);
        return r && !*r;
    }));
    // A window moving in under the region: a new frame.
    const Window red = plain_window(d, 400, 400, 30, 30, 0xc00000);
    XMoveWindow(d, red, 110, 105);
    XSync(d, False);
    EXPECT_TRUE(eventually([&] {
        auto r = card.capture_card_frame("island", 100, 100, 64, 32, false);
        return r && *r && (**r)[20 + ((10 * 64) + 20) * 4 + 2] == 0xc0;
    }));
    EXPECT_GE(card.frames_taken(), 2u);

    XDestroyWindow(d, red);
    XDestroyWindow(d, green);
    XSync(d, False);
    sh("xrandr --delmonitor R; xrandr --delmonitor L");
}

// On a display without a compositing manager (its own test entry): the test
// starts one, the grab takes card frames, and once it stops the grab reads
// the screen directly, logged once.
TEST(CardOnX11WithoutCompositor, TheGrabFallsBackOnceTheCompositorStops) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display (run under scripts/with-display)";
    platform::test::XProbe probe;
    Display* d = probe.display();
    if (compositing(d)) GTEST_SKIP() << "a compositing manager runs";
    pid_t pid = 0;
    char name[] = "xcompmgr";
    char* argv[] = {name, nullptr};
    ASSERT_EQ(posix_spawnp(&pid, "xcompmgr", nullptr, nullptr, argv, environ), 0);
    ASSERT_TRUE(eventually([&] { return compositing(d); })) << "xcompmgr did not start";
    auto screen = platform::system_capture();
    auto source = platform::system_card_source({}, *screen);
    CardSession card({*source, [] { return false; }, {}});
    std::vector<std::string> logged;
    FrameGrab grab({*screen, card, [&](std::string_view l) { logged.emplace_back(l); }});
    auto flags = [&] {
        auto r = grab.grab_glass_frame("island", 10, 10, 16, 16, true);
        return r && r->size() == 20u + 16 * 16 * 4 ? int((*r)[16]) : -1;
    };
    ASSERT_TRUE(eventually([&] { return flags() == 1; }));
    EXPECT_TRUE(logged.empty());
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    ASSERT_TRUE(eventually([&] { return flags() == 0; }));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(flags(), 0);
    EXPECT_EQ(grab.capture_way()[0], "bitblt");
    EXPECT_EQ(logged,
              (std::vector<std::string>{
                  "liquid glass: BitBlt instead of the graphics card (no compositing manager)"}));
}

}  // namespace
}  // namespace tovel::liquid
