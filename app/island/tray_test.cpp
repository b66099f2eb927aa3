#include "island/tray.h"

#include <gtest/gtest.h>

#include "core/text.h"
#include "island/locked_mode.h"
#include "shell/headless/headless_shell.h"
#include "support/commands.h"
#include "support/fake_host.h"

namespace tovel::island {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// "id=label" per item, "-" for a separator.
Lines shown(const std::vector<shell::MenuItem>& menu) {
    Lines out;
    for (const auto& item : menu) out.push_back(item.separator() ? "-" : item.id + "=" + item.label);
    return out;
}

class Tray : public ::testing::Test {
  protected:
    void SetUp() override {
        core::set_english_ui(false);
        locked_mode() = false;
        shell.start([this](shell::Shell& s) { return s.create_tray({std::string(kTrayId), "Tovel", build_tray_menu(state), {}}); });
        shell.call([] {});
    }
    void TearDown() override {
        core::set_english_ui(false);
        locked_mode() = false;
    }
    Lines menu() { return shown(*shell.call([&] { return shell.tray_menu(kTrayId); })); }
    core::Reply call(const std::string& command, core::Json args) {
        return shell.call([&] { return test::invoke(rows, command, std::move(args)); });
    }

    shell::HeadlessShell shell;
    TrayState state;
    std::vector<core::CommandSpec> rows = tray_commands(shell, state);
};

TEST_F(Tray, TheMenuFollowsLockPauseAndPomodoroInBothLanguages) {
    struct Case {
        const char* name;
        bool english, locked, suspended;
        std::string pomodoro;
        Lines want;
    } cases[] = {
        {"at start, Portuguese", false, false, false, "",
         {"open=Abrir o Tovel", "daily=Resumo do dia", "recap=Resumo semanal", "-", "pomodoro:start=Iniciar Pomodoro", "-",
          "settings=Configura\u00e7\u00f5es\u2026", "updates=Procurar atualiza\u00e7\u00f5es", "pause=Suspender", "-", "quit=Sair"}},
        {"running, suspended, English", true, false, true, "running",
         {"open=Open Tovel", "daily=Daily summary", "recap=Weekly recap", "-", "pomodoro:pause=Pause Pomodoro",
          "pomodoro:stop=Stop Pomodoro", "-", "settings=Settings\u2026", "updates=Check for updates",
          "pause=Bring Tovel back", "-", "quit=Quit"}},
        {"suspended, Portuguese", false, false, true, "off",
         {"open=Abrir o Tovel", "daily=Resumo do dia", "recap=Resumo semanal", "-", "pomodoro:start=Iniciar Pomodoro", "-",
          "settings=Configura\u00e7\u00f5es\u2026", "updates=Procurar atualiza\u00e7\u00f5es", "pause=Voltar", "-", "quit=Sair"}},
        {"locked, whatever the Pomodoro does", true, true, true, "running", {"unlock=Unlock", "-", "quit=Quit"}},
        {"locked, Portuguese", false, true, false, "", {"unlock=Desbloquear", "-", "quit=Sair"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core::set_english_ui(c.english);
        locked_mode() = c.locked;
        TrayState s;
        s.set_suspended(c.suspended);
        s.set_pomodoro_status(c.pomodoro);
        EXPECT_EQ(shown(build_tray_menu(s)), c.want);
    }
}

TEST_F(Tray, PomodoroStatusesPickTheirItems) {
    core::set_english_ui(true);
    struct Case {
        std::string status;
        Lines items;  // between the first two separators
    } cases[] = {
        {"running", {"pomodoro:pause=Pause Pomodoro", "pomodoro:stop=Stop Pomodoro"}},
        {"waiting", {"pomodoro:start=Start the focus", "pomodoro:stop=Stop Pomodoro"}},
        {"paused", {"pomodoro:resume=Resume Pomodoro", "pomodoro:stop=Stop Pomodoro"}},
        {"asking", {"pomodoro:open=Focus done: break or more?", "pomodoro:stop=Stop Pomodoro"}},
        {"off", {"pomodoro:start=Start Pomodoro"}},
        {"Running", {"pomodoro:start=Start Pomodoro"}},  // exact texts only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        TrayState s;
        s.set_pomodoro_status(c.status);
        const Lines all = shown(build_tray_menu(s));
        const auto first = std::ranges::find(all, "-");
        const auto second = std::find(first + 1, all.end(), "-");
        EXPECT_EQ(Lines(first + 1, second), c.items);
    }
}

TEST_F(Tray, CommandsRebuildOnlyOnAChange) {
    const int made = shell.tray_updates(kTrayId);
    ASSERT_EQ(call("pomodoro_tray", {{"status", "running"}}), core::Reply(nullptr));
    ASSERT_EQ(call("pomodoro_tray", {{"status", "running"}}), core::Reply(nullptr));
    EXPECT_EQ(shell.tray_updates(kTrayId), made + 1);
    EXPECT_EQ(menu()[4], "pomodoro:pause=Pausar Pomodoro");

    ASSERT_EQ(call("suspend_tray", {{"on", true}}), core::Reply(nullptr));
    ASSERT_EQ(call("suspend_tray", {{"on", true}}), core::Reply(nullptr));
    EXPECT_EQ(shell.tray_updates(kTrayId), made + 2);
    EXPECT_EQ(menu()[9], "pause=Voltar");
    ASSERT_EQ(call("suspend_tray", {{"on", false}}), core::Reply(nullptr));
    EXPECT_EQ(shell.tray_updates(kTrayId), made + 3);

    // Locked mode leaves only two items; leaving it brings back the current Pomodoro items.
    locked_mode() = true;
    shell.call([&] { rebuild_tray_menu(shell, state); });
    EXPECT_EQ(menu(), (Lines{"unlock=Desbloquear", "-", "quit=Sair"}));
    locked_mode() = false;
    core::set_english_ui(true);  // and a language change relabels every item at once
    shell.call([&] { rebuild_tray_menu(shell, state); });
    EXPECT_EQ(menu()[4], "pomodoro:pause=Pause Pomodoro");
    EXPECT_EQ(menu()[0], "open=Open Tovel");

    // Arguments of the wrong kind change nothing.
    const int before = shell.tray_updates(kTrayId);
    EXPECT_FALSE(call("pomodoro_tray", {{"status", 3}}));
    EXPECT_FALSE(call("suspend_tray", {}));
    EXPECT_EQ(shell.tray_updates(kTrayId), before);
}

TEST(TrayWithoutIcon, RebuildingDoesNothing) {
    shell::HeadlessShell shell;
    shell.start();
    TrayState state;
    shell.call([&] { rebuild_tray_menu(shell, state); });
    EXPECT_EQ(shell.tray_updates(kTrayId), 0);
}

TEST(TrayItems, QuitExitsUpdatesRunsTheCheckAndTheRestGoToTheIsland) {
    test::FakeHost host;
    std::vector<int> exits;
    std::vector<std::function<void()>> tasks;
    int checks = 0;
    const TrayActions actions{host, [&](int code) { exits.push_back(code); },
                              [&](std::function<void()> task) { tasks.push_back(std::move(task)); },
                              [&] { ++checks; }};
    on_tray_menu_event(actions, "quit");
    EXPECT_EQ(exits, std::vector<int>{0});
    on_tray_menu_event(actions, "updates");
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(checks, 0);  // not waited for: it runs as a task
    tasks[0]();
    EXPECT_EQ(checks, 1);
    for (const char* id : {"open", "pomodoro:start", "unlock"}) on_tray_menu_event(actions, id);
    Lines sent;
    for (const auto& e : host.events()) sent.push_back(e.label + " " + e.event + " " + e.payload.get<std::string>());
    EXPECT_EQ(sent, (Lines{"island tray open", "island tray pomodoro:start", "island tray unlock"}));
    EXPECT_EQ(exits.size(), 1u);
}

}  // namespace
}  // namespace tovel::island
