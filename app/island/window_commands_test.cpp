#include "island/window_commands.h"

#include <gtest/gtest.h>

#include "core/dispatch.h"
#include "island/placement.h"
#include "island/topmost.h"
#include "island/watchers.h"
#include "island/window_testing.h"
#include "platform/fake/top_windows.h"

namespace tovel::island {
namespace {

class WindowCommands : public test::WindowFixture {
  protected:
    // Runs the row on the main thread, as the dispatcher does.
    core::Reply call(const std::string& name, core::Json args = core::Json::object()) {
        for (const auto& row : rows)
            if (row.name == name)
                return shell.call([&] {
                    core::Reply reply = std::unexpected(std::string("no answer"));
                    core::Invocation inv{name, args, "island", {}, {}};
                    row.handler(inv, [&](core::Reply r) { reply = std::move(r); });
                    return reply;
                });
        return std::unexpected("no row " + name);
    }
    Area bounds() {
        auto i = info("island");
        return {i.x, i.y, i.width, i.height};
    }

    IslandDrags drags;
    std::vector<core::CommandSpec> rows = island_window_commands(app, state, drags);
};

TEST_F(WindowCommands, RowsRunWhereTheCatalogSays) {
    auto report = core::compare_with_catalog(rows);
    EXPECT_TRUE(report.unknown.empty());
    EXPECT_TRUE(report.wrong_kind.empty());
    EXPECT_EQ(rows.size(), 9u);
}

TEST_F(WindowCommands, ThePageSayingItHasDrawnUnveilsTheIslandWindow) {
    auto spec = shell::page_window("island", "index.html");
    spec.veiled = true;
    ASSERT_TRUE(shell.call([&] { return shell.create_window(spec); }));
    EXPECT_TRUE(info("island").veiled);
    for (int i = 0; i < 2; ++i) {
        auto r = call("island_drawn");
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->is_null());
        EXPECT_FALSE(info("island").veiled);
        EXPECT_TRUE(info("island").visible);
    }
}

TEST_F(WindowCommands, TheIslandRectIsStoredAsSent) {
    auto r = call("set_island_rect", {{"x", 100.25}, {"y", -3}, {"width", 0}, {"height", 60}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->is_null());
    EXPECT_EQ(state->rect.x, 100.25);
    EXPECT_EQ(state->rect.y, -3);
    EXPECT_EQ(state->rect.width, 0);
    auto missing = call("set_island_rect", {{"x", 1}, {"y", 2}, {"width", 3}});
    EXPECT_EQ(missing.error(), core::missing_arg_error("set_island_rect", "height"));
    auto wrong = call("set_collapsed", {{"collapsed", "yes"}});
    EXPECT_FALSE(wrong);
}

TEST_F(WindowCommands, CollapsingClosesTheGateShrinksTheWindowAndTakesInputAgain) {
    desktop.set_monitors(
        std::vector{test::monitor_with_work("M", 0, 0, 1920, 1080, 1, {0, 0, 1920, 1040})});
    open("island");
    state->click_through = true;
    shell.call([&] { return shell.set_ignore_cursor_events("island", true); });

    ASSERT_TRUE(call("set_collapsed", {{"collapsed", true}}));
    drain();
    EXPECT_TRUE(state->collapsed);
    EXPECT_FALSE(poll_gate_open(state->gate));
    EXPECT_EQ(bounds(), (Area{1800, 0, 120, 6}));
    EXPECT_FALSE(state->click_through);
    EXPECT_FALSE(info("island").ignore_cursor_events);

    ASSERT_TRUE(call("set_collapsed", {{"collapsed", false}}));
    EXPECT_FALSE(state->collapsed);
    EXPECT_TRUE(poll_gate_open(state->gate));
    EXPECT_EQ(bounds(), (Area{0, 0, 1920, 1040}));

    island_drag_active() = true;  // during a drag only the flags and the gate change
    ASSERT_TRUE(call("set_collapsed", {{"collapsed", true}}));
    EXPECT_FALSE(poll_gate_open(state->gate));
    EXPECT_EQ(bounds(), (Area{0, 0, 1920, 1040}));
    auto screen = call("reposition");
    ASSERT_TRUE(screen);
    EXPECT_EQ(bounds(), (Area{0, 0, 1920, 1040}));
    EXPECT_EQ((*screen)["height"], 1040.0);
}

// The window shows the part of the page it is asked to, in the work area's
// coordinates, clamped into the area; collapsing and repositioning keep it.
TEST_F(WindowCommands, TheWindowCoversThePartOfThePageItIsAskedTo) {
    auto fit = [&](double x, double y, double w, double h) {
        return call("set_island_window", {{"x", x}, {"y", y}, {"width", w}, {"height", h}});
    };
    EXPECT_EQ(fit(0, 0, 10, 10).value(), nullptr);  // no window yet
    desktop.set_monitors(
        std::vector{test::monitor_with_work("M", 0, 0, 1920, 1080, 1, {0, 40, 1920, 1040})});
    open("island");
    struct Case {
        double x, y, w, h;  // asked for
        Area window;
        Area shown;  // answered, page coordinates
    };
    const Case cases[] = {
        {800, 0, 320, 120, {800, 40, 320, 120}, {800, 0, 320, 120}},
        {10.4, 5.6, 100.2, 50, {10, 45, 101, 51}, {10, 5, 101, 51}},     // whole pixels around it
        {1800, -30, 400, 100, {1800, 40, 120, 70}, {1800, 0, 120, 70}},  // clamped into the area
        {-50, 1000, 100, 100, {0, 1040, 50, 40}, {0, 1000, 50, 40}},
    };
    for (const auto& c : cases) {
        auto shown = fit(c.x, c.y, c.w, c.h);
        ASSERT_TRUE(shown) << shown.error();
        drain();
        EXPECT_EQ(bounds(), c.window) << c.x << "," << c.y;
        // The cursor is measured from there before the window system reports the move.
        EXPECT_EQ(state->placed_at, (std::pair{c.window.x, c.window.y}));
        EXPECT_EQ(*shown, (core::Json{{"x", double(c.shown.x)},
                                      {"y", double(c.shown.y)},
                                      {"width", double(c.shown.width)},
                                      {"height", double(c.shown.height)}}))
            << c.x << "," << c.y;
    }
    ASSERT_TRUE(fit(600, 0, 700, 420));
    ASSERT_TRUE(call("set_collapsed", {{"collapsed", true}}));
    ASSERT_TRUE(call("reposition"));
    drain();
    EXPECT_EQ(bounds(), (Area{600, 40, 700, 420}));

    island_drag_active() = true;
    EXPECT_EQ(fit(0, 0, 1920, 1040).value(), nullptr);
    island_drag_active() = false;
    EXPECT_EQ(bounds(), (Area{600, 40, 700, 420}));

    desktop.set_monitors(
        std::vector{test::monitor_with_work("M", 0, 0, 3840, 2160, 1.5, {0, 0, 3840, 2100})});
    auto scaled = fit(100, 10, 200, 60);
    drain();
    EXPECT_EQ(bounds(), (Area{150, 15, 300, 90}));
    EXPECT_EQ((*scaled)["width"], 200.0);
}

TEST_F(WindowCommands, StopClickThroughWithoutAnIslandWindow) {
    state->click_through = true;
    stop_click_through(shell, *state);
    EXPECT_FALSE(state->click_through);
}

TEST_F(WindowCommands, FocusTakesTheKeyboardAndGivesBackTheNoActivateStyle) {
    EXPECT_EQ(call("focus_window", {{"focused", true}}).value(), nullptr);  // no island: nothing
    auto h = open("island");
    make_tool_window(shell, desktop, "island");
    EXPECT_EQ(desktop.ex_style(h), platform::WS_EX_NOACTIVATE | platform::WS_EX_TOOLWINDOW);
    ASSERT_TRUE(call("focus_window", {{"focused", true}}));
    EXPECT_EQ(desktop.ex_style(h), platform::WS_EX_TOOLWINDOW);
    EXPECT_TRUE(info("island").focused);
    ASSERT_TRUE(call("focus_window", {{"focused", false}}));
    EXPECT_EQ(desktop.ex_style(h), platform::WS_EX_NOACTIVATE | platform::WS_EX_TOOLWINDOW);
    EXPECT_TRUE(info("island").focused);  // false moves the focus nowhere
}

TEST_F(WindowCommands, FoldingGivesTheKeyboardBackToTheWindowThatHadItWhileTheIslandHasIt) {
    auto h = open("island");
    make_tool_window(shell, desktop, "island");
    constexpr platform::WindowHandle kTerminal = 42, kOther = 77;
    struct Case {
        const char* what;
        platform::WindowHandle active_at_take;
        int takes;  // the page may ask for the keyboard again while it has it
        bool terminal_open;
        platform::WindowHandle active_at_fold;  // 0: the island
        std::vector<platform::WindowHandle> asked;
    };
    const Case cases[] = {
        {"the island still has the keyboard: back to the terminal",
         kTerminal,
         1,
         true,
         0,
         {kTerminal}},
        {"taken twice: still back to the terminal", kTerminal, 2, true, 0, {kTerminal}},
        {"the user went to another window meanwhile: it keeps it", kTerminal, 1, true, kOther, {}},
        {"the terminal has closed: nothing is activated", kTerminal, 1, false, 0, {}},
        {"no window had the keyboard: nothing is activated", 0, 1, true, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::fake::FakeTopWindows windows;
        windows.set_windows({{kTerminal, 1, "terminal"}, {kOther, 2, "other"}});
        std::vector<platform::WindowHandle> asked;
        windows.on_foreground([&](platform::WindowHandle w) { asked.push_back(w); });
        desktop.set_foreground(c.active_at_take);
        for (int i = 0; i < c.takes; ++i) {
            shell.call([&] { focus_window(shell, desktop, true, &windows); });
            desktop.set_foreground(h);  // the island took the keyboard
        }
        if (c.active_at_fold != 0) desktop.set_foreground(c.active_at_fold);
        if (!c.terminal_open) windows.set_windows({{kOther, 2, "other"}});
        shell.call([&] { focus_window(shell, desktop, false, &windows); });
        EXPECT_EQ(asked, c.asked);
        // Handed back once: a second fold asks for nothing.
        desktop.set_foreground(h);
        shell.call([&] { focus_window(shell, desktop, false, &windows); });
        EXPECT_EQ(asked, c.asked);
    }
}

TEST_F(WindowCommands, ListsMonitorsAndAnswersTheFullScreenFlag) {
    desktop.set_monitors(std::vector{test::monitor("Only", 0, 0, 800, 600, 1, true)});
    EXPECT_EQ(call("list_monitors").value()[0]["key"], "at:0,0|Only|800x600");
    fullscreen_active() = true;
    EXPECT_EQ(call("fullscreen_now").value(), true);
    fullscreen_active() = false;
    EXPECT_EQ(call("fullscreen_now").value(), false);
}

}  // namespace
}  // namespace tovel::island
