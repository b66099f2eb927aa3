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

struct App {
    explicit App(const std::vector<std::string>& argv) : s(test::spawn(argv, {}, true, true)) {
        if (s.pid < 0) return;
        auto line = test::read_until_end(s.out, std::chrono::steady_clock::now() + 15s, true);
        if (line) window = std::strtoul(line->c_str(), nullptr, 10);
    }
    ~App() {
        if (s.in >= 0) ::close(s.in);
        if (s.pid > 0 && !test::wait_child(s.pid, 10s)) {
            ::kill(s.pid, SIGKILL);
            test::wait_child(s.pid, 5s);
        }
        if (s.out >= 0) ::close(s.out);
    }
    // The next `count` lines the app printed, as one text.
    std::string lines(int count) {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (std::count(pending.begin(), pending.end(), '\n') < count) {
            auto got = test::read_until_end(s.out, until, true);
            if (!got || got->empty()) break;
            pending += *got;
        }
        std::size_t cut = 0;
        for (int k = 0; k < count && cut != std::string::npos; ++k) {
            cut = pending.find('\n', cut);
            if (cut != std::string::npos) ++cut;
        }
        if (cut == std::string::npos) cut = pending.size();
        std::string out = pending.substr(0, cut);
        pending.erase(0, cut);
        return out;
    }
    std::string pending;
    test::Spawned s;
    platform::WindowHandle window = 0;
};

struct Desk : ::testing::Test {
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "no display (run under scripts/with-display)";
        ASSERT_TRUE(eventually([] { return sh("xprop -root _NET_WORKAREA | grep -q ' = '"); }));
        auto w = platform::system_top_windows();
        ASSERT_TRUE(w) << w.error();
        windows = std::move(*w);
        auto d = platform::system_desktop();
        ASSERT_TRUE(d) << d.error();
        desktop = std::move(*d);
        auto k = platform::system_key_sender();
        ASSERT_TRUE(k) << k.error();
        sender = std::move(*k);
        idle = platform::system_idle();
        ASSERT_TRUE(idle);
        desk =
            std::make_unique<InputDesk>(InputDesk{*windows, *desktop, *sender, *idle, real_sleep(),
                                                  static_cast<std::uint32_t>(::getpid()), state});
    }
    bool listed(WindowHandle h) {
        for (const auto& w : list_top_windows(*desk))
            if (w.handle == h) return true;
        return false;
    }
    std::unique_ptr<platform::TopWindows> windows;
    std::unique_ptr<platform::Desktop> desktop;
    std::unique_ptr<platform::KeySender> sender;
    std::unique_ptr<platform::Idle> idle;
    InputState state;
    std::unique_ptr<InputDesk> desk;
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
    auto found = find_window(*desk, false, 0, "Correio");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->handle, mail.window);
    EXPECT_EQ(found->app, "titled_window");

    // The ladder brings the editor up over the window the manager just mapped.
    bring_to_front(*desk, editor.window);
    EXPECT_TRUE(eventually([&] { return windows->foreground() == editor.window; }));
    // The mail window goes directly below the editor and stays unfocused.
    put_behind(*desk, mail.window, editor.window);
    EXPECT_TRUE(eventually([&] {
        const auto list = list_top_windows(*desk);
        auto at = [&](WindowHandle h) {
            return std::find_if(list.begin(), list.end(), [h](auto& w) { return w.handle == h; }) -
                   list.begin();
        };
        return at(mail.window) == at(editor.window) + 1;
    }));
    EXPECT_EQ(windows->foreground(), editor.window);

    windows->minimize(mail.window);
    EXPECT_TRUE(eventually([&] {
        for (const auto& w : list_top_windows(*desk))
            if (w.handle == mail.window) return w.minimized;
        return false;
    }));
    // Brought back from the task bar.
    bring_to_front(*desk, mail.window);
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

    ASSERT_TRUE(pc_type(*desk, "a\r\nb\n", app.window, std::nullopt, false));
    EXPECT_EQ(app.lines(2), "a\nb\n");
    ASSERT_TRUE(pc_type(*desk, "x\ty\xF0\x9F\x98\x80\n", std::nullopt, std::nullopt, false));
    EXPECT_EQ(app.lines(1), "x<Tab>y\xF0\x9F\x98\x80\n");

    // A point of a half-size shot of the right monitor, back to the root.
    const auto rect = desktop->window_rect(app.window);
    ASSERT_TRUE(rect);
    const int cx = (rect->left + rect->right) / 2, cy = (rect->top + rect->bottom) / 2 + 20;
    const ScreenPoint at = screen_point((cx - 960) * 0.5, cy * 0.5, 960, 0, 0.5);
    EXPECT_EQ(at, (ScreenPoint{cx, cy}));
    const std::string point = std::to_string(cx) + "," + std::to_string(cy);
    pc_click(*desk, at, "left", false);
    EXPECT_EQ(app.lines(1), "<B1 " + point + ">\n");
    pc_click(*desk, at, "right", true);
    EXPECT_EQ(app.lines(2), "<B3 " + point + ">\n<B3 " + point + ">\n");
    pc_scroll(*desk, at, -2);
    EXPECT_EQ(app.lines(2), "<B5 " + point + ">\n<B5 " + point + ">\n");
    pc_scroll(*desk, at, 1);
    EXPECT_EQ(app.lines(1), "<B4 " + point + ">\n");
    auto cursor = desktop->cursor_pos();
    ASSERT_TRUE(cursor);
    EXPECT_EQ(*cursor, (platform::Point{double(cx), double(cy)}));
}

TEST_F(Desk, IdleTimeAndTheUsersInputButNotTheProgramsOwn) {
    const std::uint32_t first = pc_idle_ms(*desk);
    ASSERT_NE(first, 0xFFFFFFFFu) << "the display tells no idle time";
    EXPECT_TRUE(eventually([&] { return pc_idle_ms(*desk) >= first + 300; }));

    pc_input_mark(*desk);
    EXPECT_FALSE(pc_user_input(*desk));
    pc_click(*desk, {5, 5}, "left", false);
    EXPECT_FALSE(pc_user_input(*desk));  // the program's own click
    // Past the 400 ms of the program's own input, a key of the user's counts.
    ASSERT_TRUE(eventually([&] { return pc_idle_ms(*desk) >= 450; }));
    EXPECT_FALSE(pc_user_input(*desk));
    const std::uint32_t before = pc_idle_ms(*desk);
    ASSERT_TRUE(sh("xdotool key shift"));
    EXPECT_TRUE(eventually([&] { return pc_user_input(*desk); }));
    EXPECT_LT(pc_idle_ms(*desk), before);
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

    EXPECT_EQ(pc_window(*desk, report.window, std::nullopt, "minimize"), "Relatório - editor");
    EXPECT_TRUE(eventually([&] { return windows->minimized(report.window); }));
    EXPECT_EQ(pc_window(*desk, std::nullopt, "relatorio", "restore"), "Relatório - editor");
    EXPECT_TRUE(eventually([&] { return !windows->minimized(report.window); }));
    EXPECT_EQ(pc_window(*desk, report.window, std::nullopt, "maximize"), "Relatório - editor");
    EXPECT_TRUE(eventually(maximized));
    EXPECT_EQ(pc_window(*desk, report.window, std::nullopt, "restore"), "Relatório - editor");
    EXPECT_TRUE(eventually([&] { return !maximized(); }));
    // Minimized, then maximized straight from the task bar, then back to normal.
    windows->minimize(report.window);
    ASSERT_TRUE(eventually([&] { return windows->minimized(report.window); }));
    EXPECT_TRUE(pc_window(*desk, report.window, std::nullopt, "maximize"));
    EXPECT_TRUE(eventually([&] { return maximized() && !windows->minimized(report.window); }));
    EXPECT_TRUE(pc_window(*desk, report.window, std::nullopt, "restore"));
    EXPECT_TRUE(eventually([&] { return !maximized(); }));

    // The app is asked and may refuse; the answer is the title either way.
    EXPECT_EQ(pc_window(*desk, stubborn.window, std::nullopt, "close"), "Teimoso");
    EXPECT_EQ(stubborn.lines(1), "asked to close\n");
    EXPECT_TRUE(listed(stubborn.window));
    EXPECT_EQ(pc_window(*desk, report.window, std::nullopt, "close"), "Relatório - editor");
    EXPECT_EQ(report.lines(1), "asked to close\n");
    EXPECT_TRUE(eventually([&] { return !listed(report.window); }));
    EXPECT_EQ(pc_window(*desk, report.window, std::nullopt, "close").error(),
              "Essa janela não foi encontrada.");
    EXPECT_TRUE(listed(stubborn.window));
}

}  // namespace
}  // namespace tovel::pc
