#include "pc/window_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "core/text.h"
#include "pc/input_testing.h"
#include "pc/testing.h"
#include "support/commands.h"

namespace tovel::pc {
namespace {

using core::Json;
using platform::fake::FakeDesktop;
using platform::fake::FakeTopWindow;
using testing::error_of;

struct PcWindowCommands : ::testing::Test {
    PcWindowCommands() {
        core::set_english_ui(true);
        FakeTopWindow palette{4, 11, "Palette"};
        palette.tool = true;
        FakeTopWindow report{3, 12, "Report - Editor"};
        report.minimized = true;
        fake.windows.set_windows(
            {{1, FakeDesktop::kOwnPid, "Tovel"}, {2, 10, "Inbox - Mail"}, report, palette});
        fake.windows.set_image(10, "/usr/bin/mail-client");
        world.set([](settings::Settings& s) { s.pcActions = true; });
    }
    ~PcWindowCommands() override {
        pool.join();
        core::set_english_ui(false);
    }
    core::Reply answer(const std::string& command, Json args) {
        std::promise<core::Reply> answered;
        for (const auto& row : rows)
            if (row.name == command)
                row.handler(test::call(command, std::move(args)),
                            [&](core::Reply r) { answered.set_value(std::move(r)); });
        auto future = answered.get_future();
        EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        return future.get();
    }
    std::expected<std::string, std::string> act(std::optional<WindowHandle> id,
                                                std::optional<std::string_view> name,
                                                std::string_view action) {
        return pc_window(fake.desk, id, name, action);
    }
    testing::PcWorld world;
    testing::FakeInputDesk fake;
    asio::thread_pool pool{1};
    std::vector<core::CommandSpec> rows = window_command_rows(
        std::shared_ptr<InputDesk>(std::shared_ptr<void>(), &fake.desk), world.services, pool);
};

TEST_F(PcWindowCommands, ListsTheWindowsAUserSwitchesToWithTheirHandlesAsIds) {
    world.set([](settings::Settings& s) { s.pcActions = false; });  // no gate
    EXPECT_EQ(*answer("pc_windows", {}),
              Json::parse(R"([{"id":2,"title":"Inbox - Mail","app":"mail-client","minimized":false},
                              {"id":3,"title":"Report - Editor","app":"","minimized":true}])"));
    fake.windows.set_windows({{1, FakeDesktop::kOwnPid, "Tovel"}});
    EXPECT_EQ(*answer("pc_windows", {}), Json::array());
}

TEST_F(PcWindowCommands, EachActionReachesTheWindowAndAnswersItsTitle) {
    EXPECT_EQ(act(std::nullopt, "editor", "restore"), "Report - Editor");
    EXPECT_FALSE(fake.windows.window(3)->minimized);
    EXPECT_EQ(act(3, std::nullopt, "maximize"), "Report - Editor");
    EXPECT_TRUE(fake.windows.window(3)->maximized);
    EXPECT_EQ(act(3, std::nullopt, "restore"), "Report - Editor");
    EXPECT_FALSE(fake.windows.window(3)->maximized);
    EXPECT_EQ(act(3, std::nullopt, "minimize"), "Report - Editor");
    EXPECT_EQ(fake.windows.minimized_calls(), std::vector<WindowHandle>{3});
    EXPECT_EQ(act(3, std::nullopt, "focus"), "Report - Editor");
    EXPECT_EQ(fake.windows.foreground(), 3u);
    EXPECT_EQ(act(2, std::nullopt, "close"), "Inbox - Mail");
    EXPECT_EQ(fake.windows.closed(), std::vector<WindowHandle>{2});
    fake.windows.fail_close("the close request couldn't be sent");
    EXPECT_EQ(error_of(act(2, std::nullopt, "close")), "the close request couldn't be sent");
}

TEST_F(PcWindowCommands, TheHandleWinsAndOnlyListedWindowsAreFound) {
    EXPECT_EQ(act(2, "editor", "focus"), "Inbox - Mail");
    EXPECT_EQ(fake.windows.foreground(), 2u);
    for (WindowHandle unlisted : {1, 4, 99})
        EXPECT_EQ(error_of(act(unlisted, std::nullopt, "close")), "That window wasn't found.")
            << unlisted;
    EXPECT_EQ(error_of(act(std::nullopt, std::nullopt, "close")), "That window wasn't found.");
    EXPECT_TRUE(fake.windows.closed().empty());
    fake.windows.make_stale(2);
    EXPECT_EQ(error_of(act(2, std::nullopt, "close")), "That window is gone.");
}

TEST_F(PcWindowCommands, ActionWordsAreExact) {
    for (const char* word : {"Close", "close ", "shut", ""})
        EXPECT_EQ(error_of(act(2, std::nullopt, word)),
                  "unknown window action " + std::string(word));
    core::set_english_ui(false);
    EXPECT_EQ(error_of(act(2, std::nullopt, "Close")), "unknown window action Close");
    EXPECT_TRUE(fake.windows.closed().empty());
}

TEST_F(PcWindowCommands, TheCommandPassesItsGateAndReadsItsArguments) {
    EXPECT_EQ(*answer("pc_window", {{"id", 2}, {"action", "close"}}), Json("Inbox - Mail"));
    EXPECT_EQ(
        error_of(answer("pc_window", {{"id", "2"}, {"action", "close"}})),
        "invalid args `id` for command `pc_window`: invalid type: string \"2\", expected i64");
    EXPECT_EQ(error_of(answer("pc_window", {{"id", -2}, {"action", "close"}})),
              "invalid args `id` for command `pc_window`: not a window");
    EXPECT_FALSE(answer("pc_window", {{"id", 2}}));
    world.set([](settings::Settings& s) { s.pcActions = false; });
    EXPECT_EQ(error_of(answer("pc_window", {{"id", 2}, {"action", "close"}})),
              "Turn on Ações no PC in Settings first.");
    EXPECT_EQ(fake.windows.closed(), std::vector<WindowHandle>{2});
}

}  // namespace
}  // namespace tovel::pc
