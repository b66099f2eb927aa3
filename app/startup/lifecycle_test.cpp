#include "startup/lifecycle.h"

#include <gtest/gtest.h>

#include "island/shortcuts.h"
#include "support/commands.h"
#include "support/fake_host.h"

namespace tovel::startup {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

TEST(SecondLaunch, RunsACommandLineActionOrOpensTheIsland) {
    struct Case {
        Args argv;
        std::string event, payload;
    } cases[] = {
        {{"tovel", "--shortcut", "openChat"}, "shortcut", "openChat"},
        {{"tovel", "--shortcut", "pcTask", "--shortcut", "dictate"}, "shortcut", "pcTask"},
        {{"--shortcut", "nextPill"}, "shortcut", "nextPill"},  // the program path takes part
        {{"tovel"}, "tray", "open"},
        {{}, "tray", "open"},
        {{"tovel", "--shortcut", "OpenChat"}, "tray", "open"},
        {{"tovel", "openChat", "--shortcut"}, "tray", "open"},
        {{"tovel", "--shortcut", "--shortcut", "openChat"}, "tray", "open"},
        {{"tovel", "--Shortcut", "openChat"}, "tray", "open"},
        {{"tovel", "--shortcut", "attachFrontWindow"}, "tray", "open"},
        {{"tovel", "--shortcut", "desktopToggle"}, "tray", "open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.argv));
        test::TempEnv env;
        test::FakeHost host;
        on_second_launch(host, c.argv);
        auto events = host.events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].label, "island");
        EXPECT_EQ(events[0].event, c.event);
        EXPECT_EQ(events[0].payload, core::Json(c.payload));
        const auto lines = test::log_lines();
        if (c.event == "shortcut") EXPECT_EQ(lines, Args{"shortcut " + c.payload});
        else EXPECT_TRUE(lines.empty());
    }
}

TEST(SecondLaunch, EveryPortedActionRunsFromTheCommandLine) {
    int ported = 0;
    for (const island::ShortcutAction& action : island::kShortcutActions) {
        test::FakeHost host;
        on_second_launch(host, {"tovel", "--shortcut", std::string(action.id)});
        auto events = host.events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].event, action.ported ? "shortcut" : "tray") << action.id;
        ported += action.ported;
    }
    EXPECT_EQ(ported, 10);
}

TEST(RunEvents, GlassIsHiddenOnBothAndTheClosedLineComesOnTheExitOnly) {
    test::TempEnv env;
    int hidden = 0;
    auto hide = [&hidden] { ++hidden; };
    handle_run_event(shell::RunEvent::exit_requested, hide);
    EXPECT_EQ(hidden, 1);
    EXPECT_TRUE(test::log_lines().empty());
    handle_run_event(shell::RunEvent::exit, hide);
    EXPECT_EQ(hidden, 2);
    EXPECT_EQ(test::log_lines(), Args{std::string(kClosedLine)});
}

}  // namespace
}  // namespace tovel::startup
