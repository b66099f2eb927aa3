// Top-level windows against a real X server with a window manager (Xvfb and
// openbox, from scripts/with-display): windows of a pretend program made with
// a connection of the test's own.
#include "platform/top_windows.h"

// gtest first: Xlib's macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/x11/testing.h"

namespace tovel::platform {
namespace {

using test::eventually;
using test::sh;

class X11TopWindows : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "no display (run under scripts/with-display)";
        // Windows mapped before the window manager is up are never managed; it is up
        // once it has published the work area.
        ASSERT_TRUE(eventually([] { return sh("xprop -root _NET_WORKAREA | grep -q ' = '"); }));
        auto made = system_top_windows();
        ASSERT_TRUE(made) << made.error();
        windows = std::move(*made);
    }
    std::optional<TopWindow> find(WindowHandle w) {
        for (const auto& t : windows->list())
            if (t.handle == w) return t;
        return std::nullopt;
    }
    // Where the window stands in the list (topmost first); -1 when missing.
    long position(WindowHandle w) {
        auto all = windows->list();
        auto it =
            std::find_if(all.begin(), all.end(), [w](const TopWindow& t) { return t.handle == w; });
        return it == all.end() ? -1 : it - all.begin();
    }
    std::unique_ptr<TopWindows> windows;
    test::XProbe probe;
};

TEST_F(X11TopWindows, ListsTheManagedWindowsTopmostFirstWithStateTitleOwnerAndProcess) {
    WindowHandle lower = probe.window("lower", 10, 10, 200, 150, test::ProbeOptions::of_pid(4242));
    ASSERT_TRUE(eventually([&] { return find(lower).has_value(); }));
    WindowHandle upper = probe.window("upper", 30, 30, 200, 150, test::ProbeOptions::of_pid(4243));
    ASSERT_TRUE(
        eventually([&] { return position(upper) >= 0 && position(upper) < position(lower); }));

    WindowHandle dialog = probe.window("dialog", 50, 50, 100, 80, test::ProbeOptions::of_pid(4243));
    XSetTransientForHint(probe.display(), dialog, upper);
    Display* d = probe.display();
    Window untitled = XCreateSimpleWindow(d, DefaultRootWindow(d), 70, 70, 100, 80, 0, 0, 0);
    XMapWindow(d, untitled);
    XSync(d, False);
    ASSERT_TRUE(eventually([&] {
        auto u = find(untitled);
        auto o = find(dialog);
        return u && o && o->owned;
    }));

    auto l = find(lower);
    EXPECT_TRUE(l->visible && l->titled && !l->owned);
    EXPECT_EQ(l->pid, 4242u);
    auto u = find(untitled);
    EXPECT_TRUE(u->visible);
    EXPECT_FALSE(u->titled);
    EXPECT_EQ(u->pid, 0u) << "no _NET_WM_PID";

    ASSERT_TRUE(sh("xdotool windowminimize --sync " + std::to_string(lower)));
    ASSERT_TRUE(eventually([&] { return windows->minimized(lower); }));
    EXPECT_TRUE(find(lower)->visible) << "minimized windows count as visible";

    XUnmapWindow(d, upper);  // withdrawn: no longer listed
    XSync(d, False);
    EXPECT_TRUE(eventually([&] { return !find(upper); }));
    for (Window w : {lower, dialog, untitled}) XDestroyWindow(d, w);
    XSync(d, False);
}

TEST_F(X11TopWindows, AMinimizedWindowIsRestoredAndActivated) {
    WindowHandle w = probe.window("target", 100, 100, 300, 200, test::ProbeOptions::of_pid(4300));
    WindowHandle other =
        probe.window("other", 150, 150, 300, 200, test::ProbeOptions::of_pid(4301));
    ASSERT_TRUE(eventually([&] { return find(w) && find(other); }));
    ASSERT_TRUE(sh("xdotool windowactivate --sync " + std::to_string(other)));
    ASSERT_TRUE(sh("xdotool windowminimize --sync " + std::to_string(w)));
    ASSERT_TRUE(eventually([&] { return windows->minimized(w); }));

    windows->restore(w);
    EXPECT_TRUE(windows->set_foreground(w));
    EXPECT_TRUE(eventually([&] { return !windows->minimized(w); }));
    EXPECT_EQ(position(w), 0) << "on top of the others";
    EXPECT_TRUE(windows->set_foreground(w)) << "the active window stays active";

    XDestroyWindow(probe.display(), w);
    XDestroyWindow(probe.display(), other);
    XSync(probe.display(), False);
}

}  // namespace
}  // namespace tovel::platform
