#include "core/system.h"

#include <gtest/gtest.h>

#include "core/dispatch.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/shared.h"
#include "platform/fake/autostart.h"
#include "platform/fake/power.h"
#include "support/commands.h"
#include "support/fake_host.h"
#include "support/temp_env.h"

namespace tovel::core {
namespace {

using test::call;
using test::log_lines;

using platform::SystemPowerStatus;

struct System : testing::Test {
    test::TempEnv env;
    Runtime runtime{1, 1};
    platform::fake::FakePower power;
    platform::fake::FakeAutostart autostart;
    test::FakeHost host;
    Shared shared{host, runtime, power, autostart};
    Dispatcher dispatcher{system_commands(shared), runtime};

    std::string run(const std::string& name, Json args = Json::object()) {
        std::string got = "unanswered";
        dispatcher.dispatch_command(call(name, std::move(args)),
                                    [&](Reply r) { got = r ? r->dump() : "error " + r.error(); });
        return got;
    }
};

TEST_F(System, BatteryAnswersAndLogsOnlyChangesOfSource) {
    struct Step {
        std::optional<SystemPowerStatus> status;
        std::string answer;
        std::vector<std::string> new_lines;
    };
    const Step steps[] = {
        {std::nullopt, "null", {}},
        // A desktop: no system battery, or a percent the system does not know.
        {SystemPowerStatus{1, platform::kNoSystemBattery, 255}, "null", {}},
        {SystemPowerStatus{1, platform::kBatteryHigh, 255}, "null", {}},
        {SystemPowerStatus{1, platform::kPowerUnknown, 90}, "null", {}},
        {SystemPowerStatus{1, platform::kBatteryHigh, 100},
         R"({"percent":100,"charging":true})",
         {}},
        {SystemPowerStatus{0, platform::kBatteryHigh, 99},
         R"({"percent":99,"charging":false})",
         {"power: on battery"}},
        {SystemPowerStatus{0, platform::kBatteryLow, 20}, R"({"percent":20,"charging":false})", {}},
        {std::nullopt, "null", {}},
        // The AC line status "unknown" is no AC power.
        {SystemPowerStatus{255, platform::kBatteryLow, 20},
         R"({"percent":20,"charging":false})",
         {}},
        {SystemPowerStatus{1, platform::kBatteryCharging, 21},
         R"({"percent":21,"charging":true})",
         {"power: plugged in"}},
        {SystemPowerStatus{1, platform::kBatteryCharging, 22},
         R"({"percent":22,"charging":true})",
         {}},
        {SystemPowerStatus{0, 0, 22}, R"({"percent":22,"charging":false})", {"power: on battery"}},
        {SystemPowerStatus{1, 0, 0}, R"({"percent":0,"charging":true})", {"power: plugged in"}},
    };
    std::vector<std::string> lines;
    for (const Step& s : steps) {
        power.set(s.status);
        EXPECT_EQ(run("battery_status"), s.answer);
        lines.insert(lines.end(), s.new_lines.begin(), s.new_lines.end());
        EXPECT_EQ(log_lines(), lines);
    }
}

TEST_F(System, SetPausedTakesOnlyABoolean) {
    EXPECT_EQ(run("set_paused", {{"paused", true}}), "null");
    EXPECT_TRUE(shared.background_paused.load());
    EXPECT_EQ(run("set_paused"), "error command set_paused missing required key paused");
    EXPECT_EQ(
        run("set_paused", {{"paused", "false"}}),
        "error invalid args `paused` for command `set_paused`: invalid type: string \"false\", "
        "expected a boolean");
    EXPECT_TRUE(shared.background_paused.load());
    EXPECT_EQ(run("set_paused", {{"paused", false}}), "null");
    EXPECT_FALSE(shared.background_paused.load());
}

// The page's text goes in whole, its line break escaped so it cannot start a line of its own.
TEST_F(System, LogLineWritesThePagesTextAsItIs) {
    EXPECT_EQ(run("log_line", {{"message", "island note: two\nlines"}}), "null");
    EXPECT_EQ(run("log_line", {{"message", 5}}),
              "error invalid args `message` for command `log_line`: invalid type: integer `5`, "
              "expected a "
              "string");
    EXPECT_EQ(run("log_line"), "error command log_line missing required key message");
    EXPECT_EQ(test::read_file(local_dir() / "tovel.log").substr(19),
              " ui  island note: two\\nlines\n");
}

TEST_F(System, QuitAsksTheLoopAndExitsAtOnceWhenItIsGone) {
    std::vector<std::string> seen;
    shared.exit_now = [&](int code) { seen.push_back("exit " + std::to_string(code)); };
    EXPECT_EQ(run("quit_app"), "null");  // not wired yet
    shared.request_exit = [&](int code) {
        seen.push_back("request " + std::to_string(code));
        return true;
    };
    EXPECT_EQ(run("quit_app"), "null");
    shared.request_exit = [&](int code) {
        seen.push_back("request " + std::to_string(code));
        return false;
    };
    EXPECT_EQ(run("quit_app"), "null");
    EXPECT_EQ(seen, (std::vector<std::string>{"exit 0", "request 0", "request 0", "exit 0"}));
}

}  // namespace
}  // namespace tovel::core
