// The PC actions' windows, keyboard, mouse and input watch on a real X server
// with a window manager (Xvfb and openbox): pretend apps that record what they
// receive, the window manager's own focus rules, XTest for every event.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "e2e/real_desk.h"
#include "pc/input_watch.h"
#include "pc/keyboard.h"
#include "pc/mouse.h"
#include "pc/window_commands.h"
#include "pc/windows.h"
#include "platform/desktop.h"
#include "platform/idle.h"
#include "platform/input.h"
#include "platform/top_windows.h"
#include "platform/x11/testing.h"
#include "support/programs.h"

namespace tovel::pc {
namespace {

using namespace std::chrono_literals;
using platform::test::eventually;
using platform::test::sh;

using App = e2e::WindowProgram;

struct Desk : ::testing::Test, e2e::RealDesk {
    void SetUp() override { open_desk(); }
    bool listed(WindowHandle h) {
        for (const auto& w : list_top_windows(*input))
            if (w.handle == h) return true;
        return false;
    }
};

TEST_F(Desk, ListsWhatAUserSwitchesToAndMovesTheFront) {
    App editor({TITLED_WINDOW_EXE, "notes — editor"});
    App mail({TITLED_WINDOW_EXE, "Caixa de entrada - Correio"});
    App palette({TITLED_WINDOW_EXE, "Palette", "utility"});
    ASSERT_NE(editor.window, 0u);
    App dialog({TITLED_WINDOW_EXE, "Salvar como", "for:" + std::to_string(editor.window)});
    ASSERT_TRUE(mail.window && palette.window && dialog.window);
    ASSERT_TRUE(eventually([&] { return listed(editor.window) && listed(mail.window); }));
    EXPECT_FALSE(listed(palette.window));
    EXPECT_FALSE(listed(dialog.window));
    auto found = find_window(*input, false, 0, "Correio");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->handle, mail.window);
    EXPECT_EQ(found->app, "titled_window");

    // The ladder brings the editor up over the window the manager just mapped.
    bring_to_front(*input, editor.window);
    EXPECT_TRUE(eventually([&] { return windows->foreground() == editor.window; }));
    // The mail window goes directly below the editor and stays unfocused.
    put_behind(*input, mail.window, editor.window);
    EXPECT_TRUE(eventually([&] {
        const auto list = list_top_windows(*input);
        auto at = [&](WindowHandle h) {
            return std::find_if(list.begin(), list.end(), [h](auto& w) { return w.handle == h; }) -
                   list.begin();
        };
        return at(mail.window) == at(editor.window) + 1;
    }));
    EXPECT_EQ(windows->foreground(), editor.window);

    windows->minimize(mail.window);
    EXPECT_TRUE(eventually([&] {
        for (const auto& w : list_top_windows(*input))
            if (w.handle == mail.window) return w.minimized;
        return false;
    }));
    // Brought back from the task bar.
    bring_to_front(*input, mail.window);
    EXPECT_TRUE(eventually([&] { return windows->foreground() == mail.window; }));
}

TEST_F(Desk, TypesClicksAndScrollsIntoTheRecordingWindow) {
    ASSERT_TRUE(
        sh("xrandr --setmonitor L 960/254x1080/286+0+0 none && "
           "xrandr --setmonitor R 960/254x1080/286+960+0 none"));
    App app({CLAUDE_STANDIN_EXE, "Recorder"});
    ASSERT_NE(app.window, 0u);
    ASSERT_TRUE(sh("xdotool windowmove " + std::to_string(app.window) + " 1300 400"));
    ASSERT_TRUE(eventually([&] {
        auto r = desktop->window_rect(app.window);
        return r && r->left >= 1200 && r->left < 1400;
    }));

    ASSERT_TRUE(pc_type(*input, "a\r\nb\n", app.window, std::nullopt, false));
    EXPECT_EQ(app.lines(2), "a\nb\n");
    ASSERT_TRUE(pc_type(*input, "x\ty\xF0\x9F\x98\x80\n", std::nullopt, std::nullopt, false));
    EXPECT_EQ(app.lines(1), "x<Tab>y\xF0\x9F\x98\x80\n");

    // A point of a half-size shot of the right monitor, back to the root.
    const auto rect = desktop->window_rect(app.window);
    ASSERT_TRUE(rect);
    const int cx = (rect->left + rect->right) / 2, cy = (rect->top + rect->bottom) / 2 + 20;
    const ScreenPoint at = screen_point((cx - 960) * 0.5, cy * 0.5, 960, 0, 0.5);
    EXPECT_EQ(at, (ScreenPoint{cx, cy}));
    const std::string point = std::to_string(cx) + "," + std::to_string(cy);
    pc_click(*input, at, "left", false);
    EXPECT_EQ(app.lines(1), "<B1 " + point + ">\n");
    pc_click(*input, at, "right", true);
    EXPECT_EQ(app.lines(2), "<B3 " + point + ">\n<B3 " + point + ">\n");
    pc_scroll(*input, at, -2);
    EXPECT_EQ(app.lines(2), "<B5 " + point + ">\n<B5 " + point + ">\n");
    pc_scroll(*input, at, 1);
    EXPECT_EQ(app.lines(1), "<B4 " + point + ">\n");
    auto cursor = desktop->cursor_pos();
    ASSERT_TRUE(cursor);
    EXPECT_EQ(*cursor, (platform::Point{double(cx), double(cy)}));
}

TEST_F(Desk, IdleTimeAndTheUsersInputButNotTheProgramsOwn) {
    const std::uint32_t first = pc_idle_ms(*input);
    ASSERT_NE(first, 0xFFFFFFFFu) << "the display tells no idle time";
    EXPECT_TRUE(eventually([&] { return pc_idle_ms(*input) >= first + 300; }));

    pc_input_mark(*input);
    EXPECT_FALSE(pc_user_input(*input));
    pc_click(*input, {5, 5}, "left", false);
    EXPECT_FALSE(pc_user_input(*input));  // the program's own click
    // Past the 400 ms of the program's own input, a key of the user's counts.
    ASSERT_TRUE(eventually([&] { return pc_idle_ms(*input) >= 450; }));
    EXPECT_FALSE(pc_user_input(*input));
    const std::uint32_t before = pc_idle_ms(*input);
    ASSERT_TRUE(sh("xdotool key shift"));
    EXPECT_TRUE(eventually([&] { return pc_user_input(*input); }));
    EXPECT_LT(pc_idle_ms(*input), before);
}

TEST_F(Desk, WindowCommandsMinimizeMaximizeRestoreAndClose) {
    App report({TITLED_WINDOW_EXE, "Relatório - editor", "closable"});
    App stubborn({TITLED_WINDOW_EXE, "Teimoso", "stubborn"});
    ASSERT_TRUE(report.window && stubborn.window);
    ASSERT_TRUE(eventually([&] { return listed(report.window) && listed(stubborn.window); }));
    platform::test::XProbe probe;
    auto maximized = [&] {
        return probe.state_has(report.window, "_NET_WM_STATE_MAXIMIZED_VERT") &&
               probe.state_has(report.window, "_NET_WM_STATE_MAXIMIZED_HORZ");
    };

    EXPECT_EQ(pc_window(*input, report.window, std::nullopt, "minimize"), "Relatório - editor");
    EXPECT_TRUE(eventually([&] { return windows->minimized(report.window); }));
    EXPECT_EQ(pc_window(*input, std::nullopt, "relatorio", "restore"), "Relatório - editor");
    EXPECT_TRUE(eventually([&] { return !windows->minimized(report.window); }));
    EXPECT_EQ(pc_window(*input, report.window, std::nullopt, "maximize"), "Relatório - editor");
    EXPECT_TRUE(eventually(maximized));
    EXPECT_EQ(pc_window(*input, report.window, std::nullopt, "restore"), "Relatório - editor");
    EXPECT_TRUE(eventually([&] { return !maximized(); }));
    // Minimized, then maximized straight from the task bar, then back to normal.
    windows->minimize(report.window);
    ASSERT_TRUE(eventually([&] { return windows->minimized(report.window); }));
    EXPECT_TRUE(pc_window(*input, report.window, std::nullopt, "maximize"));
    EXPECT_TRUE(eventually([&] { return maximized() && !windows->minimized(report.window); }));
    EXPECT_TRUE(pc_window(*input, report.window, std::nullopt, "restore"));
    EXPECT_TRUE(eventually([&] { return !maximized(); }));

    // The app is asked and may refuse; the answer is the title either way.
    EXPECT_EQ(pc_window(*input, stubborn.window, std::nullopt, "close"), "Teimoso");
    EXPECT_EQ(stubborn.lines(1), "asked to close\n");
    EXPECT_TRUE(listed(stubborn.window));
    EXPECT_EQ(pc_window(*input, report.window, std::nullopt, "close"), "Relatório - editor");
    EXPECT_EQ(report.lines(1), "asked to close\n");
    EXPECT_TRUE(eventually([&] { return !listed(report.window); }));
    EXPECT_EQ(pc_window(*input, report.window, std::nullopt, "close").error(),
              "Essa janela não foi encontrada.");
    EXPECT_TRUE(listed(stubborn.window));
}

}  // namespace
}  // namespace tovel::pc
