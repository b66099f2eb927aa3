// The island window's native side on a real X server with a window manager and
// a compositing manager (a display of its own, from scripts/with-display): its
// placement on two monitors, no taskbar entry and no focus, staying on top of
// an activated window, click-through outside the drawn island and clicks on
// the page inside it, focus on request, and the full-screen watcher.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/shared.h"
#include "island/config.h"
#include "island/cursor_watch.h"
#include "island/placement.h"
#include "island/topmost.h"
#include "island/watchers.h"
#include "island/window_commands.h"
#include "platform/desktop.h"
#include "platform/session.h"
#include "platform/x11/testing.h"
#include "settings/store.h"
#include "shell/gtk/gtk_test_support.h"
#include "support/temp_env.h"

namespace tovel::island {
const AssetTable& test_assets();
}

namespace tovel {
namespace {

using namespace std::chrono_literals;
using platform::Rect;
using platform::WindowHandle;

using platform::test::eventually;
using platform::test::sh;
std::string id(WindowHandle w) { return std::to_string(w); }

// The island page: the island drawn at (100, 0, 300, 60) on a transparent page;
// it counts presses and the events it hears.
constexpr const char* kIslandPage = R"(<!doctype html><html><head><meta charset="utf-8"><style>
html,body{margin:0;height:100%;background:transparent}
#island{position:absolute;left:100px;top:0;width:300px;height:60px;background:#1b1c20;border-radius:0 0 20px 20px}
</style></head><body><div id="island"></div><script>
window.__presses = 0; window.__heard = {};
document.addEventListener('mousedown', () => window.__presses++);
for (const e of ['click-outside', 'fullscreen', 'cursor'])
  window.__TOVEL_INTERNALS__.listen(e, p => (window.__heard[e] = window.__heard[e] || []).push(p));
</script></body></html>)";

// One shell with the island for the whole suite, on the right of two monitors:
// L at (0, 0) 1280 x 1080 and R at (1280, 0) 640 x 1080.
struct World {
    tovel::test::TempEnv env;
    std::unique_ptr<shell::test::RunningGtk> gtk;
    std::unique_ptr<platform::Desktop> desktop;
    std::unique_ptr<platform::Session> session =
        platform::system_session("unix:path=/nonexistent/bus");
    settings::SettingsStore store{settings::default_settings()};
    std::shared_ptr<core::IslandState> state = std::make_shared<core::IslandState>();
    std::optional<island::WindowApp> app;
    island::IslandDrags drags;
    std::vector<core::CommandSpec> rows;
    std::unique_ptr<island::TopmostKeeper> keeper;
    std::unique_ptr<island::WindowThread> cursor_poll, fullscreen;
    WindowHandle island = 0;
    platform::test::XProbe other;
    std::string error;

    World() {
        if (!sh("xrandr --setmonitor L 1280/338x1080/286+0+0 screen") ||
            !sh("xrandr --setmonitor R 640/169x1080/286+1280+0 none")) {
            error = "xrandr --setmonitor failed";
            return;
        }
        gtk = std::make_unique<shell::test::RunningGtk>([](std::string_view) {
            return shell::PageResponse{200, "text/html; charset=utf-8", {}, kIslandPage};
        });
        if (!gtk->error.empty()) {
            error = gtk->error;
            return;
        }
        auto made = platform::system_desktop();
        if (!made) {
            error = made.error();
            return;
        }
        desktop = std::move(*made);
        app.emplace(island::WindowApp{*gtk->shell, *desktop, &store});
        rows = island::island_window_commands(*app, state, drags);
        store.change([](settings::Settings& s) { s.screen = "at:1280,0|R|640x1080"; });
    }
    ~World() {
        cursor_poll.reset();
        fullscreen.reset();
        drags.stop_all();
        keeper.reset();
        gtk.reset();
        sh("xrandr --delmonitor L");
        sh("xrandr --delmonitor R");
    }
    core::Reply call(const std::string& name, core::Json args = core::Json::object()) {
        for (const auto& row : rows)
            if (row.name == name)
                return gtk->call([&] {
                    core::Reply reply = std::unexpected(std::string("no answer"));
                    core::Invocation inv;
                    inv.command = name;
                    inv.args = args;
                    row.handler(inv, [&](core::Reply r) { reply = std::move(r); });
                    return reply;
                });
        return std::unexpected("no row " + name);
    }
    core::Json page(const std::string& body) {
        auto r = gtk->script("island", body);
        return r ? core::Json::parse(*r) : core::Json();
    }
    std::optional<Rect> island_rect() { return desktop->window_rect(island); }
};

World* world = nullptr;

class IslandWindowOnX : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { world = new World(); }
    static void TearDownTestSuite() {
        delete world;
        world = nullptr;
    }
    void SetUp() override {
        const char* d = std::getenv("DISPLAY");
        if (!d || !*d) GTEST_SKIP() << "no display (run under scripts/with-display)";
        ASSERT_EQ(world->error, "");
    }
    World& w = *world;
};

TEST_F(IslandWindowOnX, OpensOnItsMonitorWithoutTaskbarEntryOrFocus) {
    auto spec = island::build_app_context(island::test_assets()).windows.at(0);
    spec.url = "island-e2e.html";
    int before = w.gtk->load_count("island");
    auto made = w.gtk->call([&] { return w.gtk->shell->create_window(spec); });
    ASSERT_TRUE(made) << made.error();
    ASSERT_TRUE(w.gtk->wait_loads("island", before + 1));
    w.island = island::window_hwnd(*w.gtk->shell, "island").value_or(0);
    ASSERT_NE(w.island, 0u);
    w.gtk->call([&] { island::make_tool_window(*w.gtk->shell, *w.desktop, "island"); });

    // Placement as the set-up step does it, then the bar and the work area again.
    island::place_island(*w.app, w.store.snapshot(), false);
    EXPECT_TRUE(eventually([&] { return w.island_rect() == Rect{1280, 0, 1920, 1080}; }));
    ASSERT_TRUE(w.call("set_collapsed", {{"collapsed", true}}));
    EXPECT_TRUE(eventually([&] { return w.island_rect() == Rect{1800, 0, 1920, 6}; }));
    w.store.change([](settings::Settings& s) {
        s.dockEdge = "left";
        s.dockPos = 0;
    });
    ASSERT_TRUE(w.call("reposition"));
    EXPECT_TRUE(eventually([&] { return w.island_rect() == Rect{1280, 0, 1286, 120}; }));
    auto screen = w.call("reposition");
    ASSERT_TRUE(screen);
    EXPECT_EQ(
        *screen,
        (core::Json{
            {"x", 1280.0}, {"y", 0.0}, {"width", 640.0}, {"height", 1080.0}, {"scale", 1.0}}));
    ASSERT_TRUE(w.call("set_collapsed", {{"collapsed", false}}));
    EXPECT_TRUE(eventually([&] { return w.island_rect() == Rect{1280, 0, 1920, 1080}; }));
    auto monitors = w.call("list_monitors");
    ASSERT_TRUE(monitors);
    EXPECT_EQ((*monitors)[1]["key"], "at:1280,0|R|640x1080");

    EXPECT_TRUE(
        eventually([&] { return w.other.state_has(w.island, "_NET_WM_STATE_SKIP_TASKBAR"); }));
    EXPECT_TRUE(w.other.state_has(w.island, "_NET_WM_STATE_ABOVE"));
    EXPECT_NE(w.desktop->foreground_window(), w.island);
}

TEST_F(IslandWindowOnX, AnActivatedWindowDoesNotCoverTheIsland) {
    auto keeper = island::install_topmost_keeper(*w.gtk->shell, *w.desktop);
    ASSERT_TRUE(keeper) << keeper.error();
    w.keeper = std::move(*keeper);
    WindowHandle plain = w.other.window("plain", 1300, 100, 300, 300);
    WindowHandle pinned = w.other.window("pinned", 1350, 150, 300, 300);
    ASSERT_TRUE(eventually(
        [&] { return w.desktop->window_visible(pinned) && w.desktop->window_visible(plain); }));
    ASSERT_TRUE(sh("wmctrl -i -r " + id(pinned) + " -b add,above"));  // always on top as well
    for (WindowHandle win : {plain, pinned}) {
        ASSERT_TRUE(sh("xdotool windowactivate --sync " + id(win)));
        EXPECT_TRUE(eventually([&] { return w.other.stacking().back() == w.island; })) << win;
    }
    sh("xdotool windowclose " + id(plain));
    sh("xdotool windowclose " + id(pinned));
}

TEST_F(IslandWindowOnX, ClicksPassBesideTheIslandAndReachThePageOnIt) {
    WindowHandle below = w.other.window("below", 1290, 200, 400, 400);
    ASSERT_TRUE(eventually([&] { return w.desktop->window_visible(below); }));
    ASSERT_TRUE(w.call("set_island_rect", {{"x", 100}, {"y", 0}, {"width", 300}, {"height", 60}}));
    w.state->collapsed = false;
    island::set_poll_gate(w.state->gate, true);
    auto poll = island::start_cursor_poll(*w.app, w.state);
    ASSERT_TRUE(poll);
    w.cursor_poll = std::move(*poll);

    ASSERT_TRUE(sh("xdotool mousemove 1480 400"));  // page (200, 400): beside the island
    ASSERT_TRUE(eventually([&] { return w.state->click_through.load(); }));
    ASSERT_TRUE(sh("xdotool click 1"));
    EXPECT_TRUE(eventually([&] { return w.other.presses(below) == 1; }));
    EXPECT_TRUE(eventually(
        [&] { return w.page("return (window.__heard['click-outside'] || []).length;") == 1; }));
    EXPECT_EQ(w.page("return window.__presses;"), 0);

    ASSERT_TRUE(sh("xdotool mousemove 1480 30"));  // page (200, 30): on the island
    ASSERT_TRUE(eventually([&] { return !w.state->click_through.load(); }));
    ASSERT_TRUE(sh("xdotool click 1"));
    EXPECT_TRUE(eventually([&] { return w.page("return window.__presses;") == 1; }));
    EXPECT_EQ(w.other.presses(below), 1);
    EXPECT_EQ(w.page("return (window.__heard['click-outside'] || []).length;"), 1);
    auto cursor = w.page("const c = window.__heard.cursor || []; return c[c.length - 1];");
    EXPECT_EQ(cursor, (core::Json{{"x", 200.0}, {"y", 30.0}}));
    sh("xdotool windowclose " + id(below));
}

TEST_F(IslandWindowOnX, FocusOnRequestOnly) {
    WindowHandle typing = w.other.window("typing", 100, 100, 300, 300);
    ASSERT_TRUE(sh("xdotool windowactivate --sync " + id(typing)));
    ASSERT_TRUE(w.call("focus_window", {{"focused", true}}));
    EXPECT_TRUE(eventually([&] { return w.desktop->foreground_window() == w.island; }));
    ASSERT_TRUE(sh("xdotool windowactivate --sync " + id(typing)));
    ASSERT_TRUE(w.call("focus_window", {{"focused", false}}));
    ASSERT_TRUE(sh("xdotool mousemove 1480 30"));
    ASSERT_TRUE(eventually([&] { return !w.state->click_through.load(); }));
    int presses = w.page("return window.__presses;").get<int>();
    ASSERT_TRUE(sh("xdotool click 1"));
    EXPECT_TRUE(eventually([&] { return w.page("return window.__presses;") == presses + 1; }));
    std::this_thread::sleep_for(200ms);  // time for a window manager that would activate it
    EXPECT_EQ(w.desktop->foreground_window(), typing);
    sh("xdotool windowclose " + id(typing));
}

// A monitor of 144 dpi: scale 1.5 for the desktop and for the island window on
// it, and a page pixel is one of its logical pixels (640 / 1.5 across).
TEST_F(IslandWindowOnX, TheScaleOfTheIslandsMonitorReachesThePage) {
    auto scale_of_r = [&] {
        auto m = w.desktop->monitors();
        return m && m->size() == 2 ? (*m)[1].scale : 0.0;
    };
    auto page_width = [&] { return w.page("return window.innerWidth;"); };
    ASSERT_TRUE(sh("xrandr --delmonitor R && xrandr --setmonitor R 640/113x1080/190+1280+0 none"));
    bool scaled = eventually([&] { return scale_of_r() == 1.5; });
    auto screen = w.call("reposition");
    bool window = eventually([&] {
        return w.gtk->call([&] { return w.gtk->shell->window_info("island"); })->scale == 1.5;
    });
    bool page = eventually([&] { return page_width() == 426 || page_width() == 427; });
    core::Json width = page_width();
    sh("xrandr --delmonitor R && xrandr --setmonitor R 640/169x1080/286+1280+0 none");
    bool back = eventually([&] { return scale_of_r() == 1 && page_width() == 640; });
    EXPECT_TRUE(scaled);
    ASSERT_TRUE(screen);
    EXPECT_EQ((*screen)["scale"], 1.5);
    EXPECT_NEAR((*screen)["width"].get<double>(), 640 / 1.5, 1e-9);
    EXPECT_TRUE(window);
    EXPECT_TRUE(page) << width;
    EXPECT_TRUE(back);
}

// The companion as the full-screen watcher hides and shows it: GTK writes the
// input hint and the window state afresh at each map, and the tool-window
// style must come back with the window each time.
TEST_F(IslandWindowOnX, AToolWindowHiddenAndShownAgainStaysOne) {
    shell::WindowSpec spec;
    spec.label = "tovel";
    spec.url = "companion.html";
    spec.kind = shell::WindowKind::own;
    spec.width = 200;
    spec.height = 200;
    spec.x = 300;
    spec.y = 300;
    int before = w.gtk->load_count("tovel");
    ASSERT_TRUE(w.gtk->call([&] { return w.gtk->shell->create_window(spec); }));
    ASSERT_TRUE(w.gtk->wait_loads("tovel", before + 1));
    WindowHandle companion = island::window_hwnd(*w.gtk->shell, "tovel").value_or(0);
    ASSERT_NE(companion, 0u);
    w.gtk->call([&] { island::make_tool_window(*w.gtk->shell, *w.desktop, "tovel"); });
    Display* d = w.other.display();
    auto tool = [&] {
        XWMHints* hints = XGetWMHints(d, companion);
        const bool no_input = hints && (hints->flags & InputHint) && !hints->input;
        if (hints) XFree(hints);
        return no_input && w.other.state_has(companion, "_NET_WM_STATE_SKIP_TASKBAR");
    };
    EXPECT_TRUE(eventually(tool));
    for (int round = 1; round <= 2; ++round) {
        ASSERT_TRUE(w.gtk->call([&] { return w.gtk->shell->hide("tovel"); }));
        ASSERT_TRUE(eventually([&] { return !w.desktop->window_visible(companion); }));
        ASSERT_TRUE(w.gtk->call([&] { return w.gtk->shell->show("tovel"); }));
        ASSERT_TRUE(eventually([&] { return w.desktop->window_visible(companion); }));
        EXPECT_TRUE(eventually(tool)) << "after showing it again, round " << round;
    }
    // And a click on it leaves the focus where it was.
    WindowHandle typing = w.other.window("typing", 900, 100, 300, 300);
    ASSERT_TRUE(sh("xdotool windowactivate --sync " + id(typing)));
    ASSERT_TRUE(sh("xdotool mousemove 400 400 click 1"));
    EXPECT_TRUE(eventually([&] {
        auto presses = w.gtk->script("tovel", "return window.__presses;");
        return presses && *presses == "1";
    }));
    std::this_thread::sleep_for(200ms);  // time for a window manager that would activate it
    EXPECT_EQ(w.desktop->foreground_window(), typing);
    sh("xdotool windowclose " + id(typing));
    ASSERT_TRUE(w.gtk->call([&] { return w.gtk->shell->close("tovel"); }));
}

TEST_F(IslandWindowOnX, AFullScreenWindowCountsOnTheIslandsMonitorOnly) {
    auto watch = island::start_fullscreen_watch(*w.app, *w.session);
    ASSERT_TRUE(watch);
    w.fullscreen = std::move(*watch);
    WindowHandle game = w.other.window("game", 1300, 100, 300, 300);
    ASSERT_TRUE(eventually([&] { return w.desktop->window_visible(game); }));
    ASSERT_TRUE(sh("wmctrl -i -r " + id(game) + " -b add,fullscreen"));
    ASSERT_TRUE(sh("xdotool windowactivate --sync " + id(game)));
    EXPECT_TRUE(eventually([&] { return island::fullscreen_active().load(); }));
    EXPECT_TRUE(eventually(
        [&] { return w.page("return (window.__heard.fullscreen || []).length;") == 1; }));
    EXPECT_EQ(w.call("fullscreen_now").value(), true);

    ASSERT_TRUE(sh("wmctrl -i -r " + id(game) + " -b remove,fullscreen"));
    ASSERT_TRUE(sh("xdotool windowmove --sync " + id(game) + " 100 100"));
    ASSERT_TRUE(sh("wmctrl -i -r " + id(game) + " -b add,fullscreen"));
    ASSERT_TRUE(sh("xdotool windowactivate --sync " + id(game)));
    EXPECT_TRUE(eventually([&] {
        auto r = w.desktop->window_rect(game);
        return r && r->right <= 1280;
    }));
    EXPECT_TRUE(eventually([&] { return !island::fullscreen_active().load(); }));
    EXPECT_EQ(w.desktop->foreground_window(), game);
    EXPECT_FALSE(island::fills_island_monitor(*w.desktop, *w.session, w.island, game));
    EXPECT_EQ(w.page("return window.__heard.fullscreen;"), (core::Json{true, false}));
}

}  // namespace
}  // namespace tovel

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return tovel::shell::test::run_beside_gtk([] { return RUN_ALL_TESTS(); });
}
