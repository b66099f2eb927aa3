// The desktop seam against a real X server with a window manager (Xvfb and
// openbox, from scripts/with-display): monitors and work areas, the cursor and
// the button, other programs' windows, styles, stacking and the two hooks.
#include "platform/desktop.h"

// gtest first: Xlib's macros (None, Bool) would break it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <ostream>

#include "platform/x11/testing.h"

namespace tovel::platform {

void PrintTo(const Monitor& m, std::ostream* out) {
    *out << m.name << " " << m.x << "," << m.y << " " << m.width << "x" << m.height << " work "
         << m.work_x << "," << m.work_y << " " << m.work_width << "x" << m.work_height << " scale "
         << m.scale << (m.primary ? " primary" : "");
}

namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::sh;

class X11Desktop : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "no display (run under scripts/with-display)";
        auto made = system_desktop();
        ASSERT_TRUE(made) << made.error();
        desktop = std::move(*made);
        // The window manager is up once it has published the work area.
        ASSERT_TRUE(eventually([&] {
            auto m = desktop->monitors();
            return m && !m->empty() && m->front().work_width > 0;
        }));
    }
    bool managed(WindowHandle w) {
        return eventually(
            [&] { return desktop->window_rect(w) && desktop->window_style(w) == WS_CAPTION; });
    }
    std::unique_ptr<Desktop> desktop;
    test::XProbe probe;
};

TEST_F(X11Desktop, MonitorsWithTheWorkAreaCutToEach) {
    auto one = desktop->monitors();
    ASSERT_TRUE(one);
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ((*one)[0], (Monitor{"screen", 0, 0, 1920, 1080, 0, 0, 1920, 1080, 1,
                                  false}));  // Xvfb has no primary

    ASSERT_TRUE(sh("xrandr --setmonitor L 1280/338x1080/286+0+0 screen"));
    ASSERT_TRUE(sh("xrandr --setmonitor R 640/169x1080/286+1280+0 none"));
    // A panel 40 pixels high along the top of the left monitor.
    std::array<long, 12> strut{0, 0, 40, 0, 0, 0, 0, 0, 0, 1279, 0, 0};
    WindowHandle panel = probe.window("panel", 0, 0, 1280, 40,
                                      test::ProbeOptions::typed("_NET_WM_WINDOW_TYPE_DOCK", strut));
    bool cut = eventually([&] {
        auto m = desktop->monitors();
        return m && m->size() == 2 && (*m)[0].work_y == 40;
    });
    auto two = desktop->monitors();
    sh("xrandr --delmonitor L");
    sh("xrandr --delmonitor R");
    ASSERT_TRUE(cut);
    EXPECT_EQ((*two)[0], (Monitor{"L", 0, 0, 1280, 1080, 0, 40, 1280, 1040, 1, false}));
    EXPECT_EQ((*two)[1], (Monitor{"R", 1280, 0, 640, 1080, 1280, 40, 640, 1040, 1, false}));
    EXPECT_EQ(desktop->window_class_name(panel), kTaskbarClass);
}

TEST_F(X11Desktop, TheRefreshRateIsTheModesDotClockOverItsWholeFrame) {
    // Xvfb's own mode has no timings: unreadable, 0.
    auto plain = desktop->monitors();
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->front().refresh, 0);
    // 297 MHz over 2200 x 1125 pixels a frame.
    ASSERT_TRUE(sh("xrandr --newmode t120 297.00 1920 2008 2052 2200 1080 1084 1089 1125"));
    ASSERT_TRUE(sh("xrandr --addmode screen t120"));
    ASSERT_TRUE(sh("xrandr --output screen --mode t120"));
    bool changed = eventually([&] {
        auto m = desktop->monitors();
        return m && !m->empty() && m->front().refresh > 0;
    });
    auto timed = desktop->monitors();
    sh("xrandr --output screen --mode 1920x1080");
    sh("xrandr --delmode screen t120");
    sh("xrandr --rmmode t120");
    ASSERT_TRUE(changed);
    EXPECT_DOUBLE_EQ(timed->front().refresh, 120.0);
}

TEST_F(X11Desktop, EachMonitorsScaleFromItsSizeOrTheDesktopsOne) {
    ASSERT_TRUE(sh("xrandr --setmonitor L 960/254x1080/286+0+0 screen"));  // 96 dpi
    ASSERT_TRUE(sh("xrandr --setmonitor R 960/169x1080/190+960+0 none"));  // 144 dpi
    auto scales = [&] {
        std::vector<double> out;
        if (auto m = desktop->monitors())
            for (const Monitor& one : *m) out.push_back(one.scale);
        return out;
    };
    bool own = eventually([&] { return scales() == std::vector<double>{1, 1.5}; });
    // The desktop's own choice holds for every monitor, and changes live.
    bool desktops = sh("echo 'Xft.dpi: 120' | xrdb -merge") && eventually([&] {
                        return scales() == std::vector<double>{1.25, 1.25};
                    });
    bool back = sh("xrdb -remove") && eventually([&] {
                    return scales() == std::vector<double>{1, 1.5};
                });
    sh("xrandr --delmonitor L");
    sh("xrandr --delmonitor R");
    EXPECT_TRUE(own);
    EXPECT_TRUE(desktops);
    EXPECT_TRUE(back);
}

TEST_F(X11Desktop, TheCursorAndTheLeftButton) {
    ASSERT_TRUE(sh("xdotool mousemove 300 200"));
    EXPECT_TRUE(eventually([&] { return desktop->cursor_pos() == Point{300, 200}; }));
    EXPECT_FALSE(desktop->left_button_down());
    ASSERT_TRUE(sh("xdotool mousedown 1"));
    EXPECT_TRUE(eventually([&] { return desktop->left_button_down(); }));
    ASSERT_TRUE(sh("xdotool mouseup 1"));
    EXPECT_TRUE(eventually([&] { return !desktop->left_button_down(); }));
}

TEST_F(X11Desktop, AnotherProgramsWindowAsTheFullScreenTestSeesIt) {
    WindowHandle w = probe.window("probe", 100, 100, 400, 300);
    ASSERT_TRUE(managed(w));
    EXPECT_EQ(desktop->window_process_id(w), 1u);
    EXPECT_EQ(desktop->window_class_name(w), "ProbeClass");
    EXPECT_TRUE(eventually([&] { return desktop->window_visible(w); }));
    auto r = desktop->window_rect(w);
    ASSERT_TRUE(r);
    EXPECT_GT(r->right - r->left, 400);  // the frame counts
    EXPECT_GT(r->bottom - r->top, 300);
    EXPECT_EQ(desktop->monitor_of_window(w)->name, "screen");

    ASSERT_TRUE(sh("xdotool windowactivate --sync " + std::to_string(w)));
    EXPECT_TRUE(eventually([&] { return desktop->foreground_window() == w; }));

    ASSERT_TRUE(sh("wmctrl -i -r " + std::to_string(w) + " -b add,maximized_vert,maximized_horz"));
    EXPECT_TRUE(eventually([&] { return desktop->window_maximized(w); }));
    EXPECT_EQ(desktop->window_style(w), WS_CAPTION);

    ASSERT_TRUE(sh("wmctrl -i -r " + std::to_string(w) + " -b add,fullscreen"));
    EXPECT_TRUE(eventually([&] {
        auto f = desktop->window_rect(w);
        return f && *f == Rect{0, 0, 1920, 1080} && desktop->window_style(w) == 0;
    }));

    ASSERT_TRUE(sh("xdotool windowminimize --sync " + std::to_string(w)));
    EXPECT_TRUE(eventually([&] { return desktop->window_minimized(w); }));
    EXPECT_TRUE(desktop->window_visible(w));  // minimized windows count as visible
    XDestroyWindow(probe.display(), w);
    XSync(probe.display(), False);
    EXPECT_TRUE(
        eventually([&] { return !desktop->window_visible(w) && !desktop->window_rect(w); }));
}

TEST_F(X11Desktop, TheDesktopWindowCarriesTheSystemsClassName) {
    WindowHandle w = probe.window("wallpaper", 0, 0, 200, 200,
                                  test::ProbeOptions::typed("_NET_WM_WINDOW_TYPE_DESKTOP"));
    EXPECT_TRUE(eventually([&] { return desktop->window_class_name(w) == kDesktopClass; }));
}

TEST_F(X11Desktop, StylesBecomeHintsAndTopmostRaises) {
    WindowHandle a = probe.window("a", 50, 50, 200, 200);
    WindowHandle b = probe.window("b", 100, 100, 200, 200);
    ASSERT_TRUE(managed(a) && managed(b));
    ASSERT_TRUE(desktop->set_ex_style(a, WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW));
    EXPECT_EQ(desktop->ex_style(a), WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW);
    Display* d = probe.display();
    EXPECT_TRUE(eventually([&] { return probe.state_has(a, "_NET_WM_STATE_SKIP_TASKBAR"); }));
    XWMHints* hints = XGetWMHints(d, a);
    ASSERT_NE(hints, nullptr);
    EXPECT_TRUE(hints->flags & InputHint);
    EXPECT_FALSE(hints->input);
    XFree(hints);
    ASSERT_TRUE(desktop->set_ex_style(a, WS_EX_TOOLWINDOW));
    hints = XGetWMHints(d, a);
    EXPECT_TRUE(hints->input);
    XFree(hints);

    ASSERT_TRUE(sh("xdotool windowactivate --sync " + std::to_string(b)));
    ASSERT_TRUE(
        eventually([&] { return !probe.stacking().empty() && probe.stacking().back() == b; }));
    ASSERT_TRUE(desktop->set_topmost(a));
    EXPECT_TRUE(eventually(
        [&] { return probe.stacking().back() == a && probe.state_has(a, "_NET_WM_STATE_ABOVE"); }));
    EXPECT_EQ(desktop->foreground_window(), b);  // raised, not activated
    EXPECT_FALSE(desktop->set_topmost(0x7fffff0));
}

TEST_F(X11Desktop, WindowEventsOfOtherProgramsOnly) {
    std::mutex mutex;
    std::vector<std::pair<std::uint32_t, WindowHandle>> seen;
    auto hook = desktop->watch_window_events([&](std::uint32_t event, WindowHandle w) {
        std::lock_guard lock(mutex);
        seen.emplace_back(event, w);
    });
    ASSERT_TRUE(hook);
    auto saw = [&](std::uint32_t event, WindowHandle w) {
        return eventually([&] {
            std::lock_guard lock(mutex);
            return std::find(seen.begin(), seen.end(), std::pair{event, w}) != seen.end();
        });
    };
    WindowHandle other = probe.window("other", 10, 10, 100, 100);
    WindowHandle own = probe.window(
        "own", 200, 10, 100, 100, test::ProbeOptions::of_pid(static_cast<std::uint32_t>(getpid())));
    ASSERT_TRUE(managed(other) && managed(own));
    ASSERT_TRUE(sh("xdotool windowactivate --sync " + std::to_string(other)));
    EXPECT_TRUE(saw(EVENT_SYSTEM_FOREGROUND, other));
    ASSERT_TRUE(sh("xdotool windowactivate --sync " + std::to_string(own)));
    ASSERT_TRUE(eventually([&] { return desktop->foreground_window() == own; }));
    ASSERT_TRUE(sh("xdotool windowminimize --sync " + std::to_string(other)));
    ASSERT_TRUE(
        sh("xdotool windowactivate --sync " + std::to_string(other)));  // back from the task bar
    EXPECT_TRUE(saw(EVENT_SYSTEM_MINIMIZEEND, other));
    std::lock_guard lock(mutex);
    for (auto& [event, w] : seen) EXPECT_NE(w, own) << event;
}

TEST_F(X11Desktop, TheMouseHookSeesPressesUntilItQuits) {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::uint32_t> messages;
    auto hook = desktop->install_mouse_hook([&](int code, std::uint32_t message) {
        EXPECT_EQ(code, HC_ACTION);
        std::lock_guard lock(mutex);
        messages.push_back(message);
        cv.notify_all();
    });
    ASSERT_TRUE(hook);
    std::thread runner([h = *hook] { h->run(); });
    ASSERT_TRUE(sh("xdotool mousemove 900 900 click 1 click 3 click 2 click 4"));
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(cv.wait_for(lock, 5s, [&] { return messages.size() >= 4; }));
        EXPECT_EQ(messages, (std::vector<std::uint32_t>{WM_LBUTTONDOWN, WM_RBUTTONDOWN,
                                                        WM_MBUTTONDOWN, WM_MOUSEWHEEL}));
    }
    (*hook)->quit();
    runner.join();
    auto later = *hook;  // a quit before run returns at once
    later->run();
}

TEST_F(X11Desktop, APointerWatchHearsOfThePointerTheFollowedWindowAndTheDisplay) {
    WindowHandle w = probe.window("followed", 100, 100, 200, 200);
    ASSERT_TRUE(managed(w));
    auto made = desktop->watch_pointer();
    ASSERT_TRUE(made) << made.error();
    PointerWatch& watch = **made;
    EXPECT_EQ(watch.take_changes(), DesktopChanges{});  // everything, at first
    watch.follow(w);
    auto until = [&](auto pick) { return eventually([&] { return pick(watch.take_changes()); }); };
    // At rest: the look itself is a round trip, which brings in all that happened.
    auto rest = [&] {
        (void)watch.pointer();
        return !watch.take_changes().any();
    };
    ASSERT_TRUE(eventually(rest));

    // A warp of the pointer by a program is no device event: only a look sees it.
    ASSERT_TRUE(sh("xdotool mousemove 300 250"));
    EXPECT_EQ(watch.pointer(), (PointerState{{300, 250}, false}));
    ASSERT_TRUE(eventually(rest));
    ASSERT_TRUE(sh("xdotool mousemove_relative 5 0"));
    EXPECT_TRUE(until([](DesktopChanges c) { return c.pointer && !c.window && !c.display; }));
    EXPECT_EQ(watch.pointer(), (PointerState{{305, 250}, false}));
    EXPECT_TRUE(rest());
    ASSERT_TRUE(sh("xdotool mousedown 1"));
    EXPECT_TRUE(until([](DesktopChanges c) { return c.pointer; }));
    EXPECT_EQ(watch.pointer(), (PointerState{{305, 250}, true}));
    ASSERT_TRUE(sh("xdotool mouseup 1"));
    EXPECT_TRUE(until([](DesktopChanges c) { return c.pointer; }));

    ASSERT_TRUE(sh("xdotool windowmove --sync " + std::to_string(w) + " 400 300"));
    EXPECT_TRUE(until([](DesktopChanges c) { return c.window; }));
    WindowHandle other = probe.window("other", 600, 100, 200, 200);
    ASSERT_TRUE(managed(other));
    ASSERT_TRUE(eventually(rest));
    ASSERT_TRUE(sh("xdotool windowmove --sync " + std::to_string(other) + " 700 300"));
    (void)watch.pointer();
    EXPECT_FALSE(watch.take_changes().window);  // only the followed window counts

    ASSERT_TRUE(sh("xrandr --setmonitor L 960/254x1080/286+0+0 screen"));
    bool display = until([](DesktopChanges c) { return c.display; });
    sh("xrandr --delmonitor L");
    EXPECT_TRUE(display);
    XDestroyWindow(probe.display(), other);
    XDestroyWindow(probe.display(), w);
    XSync(probe.display(), False);
}

}  // namespace
}  // namespace tovel::platform
