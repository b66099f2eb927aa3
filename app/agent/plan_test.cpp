#include "agent/plan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "agent/testing.h"
#include "platform/files.h"

namespace tovel::agent_test {
namespace {

using core::Json;
using namespace std::chrono_literals;

constexpr double kNow = 1'750'000'000.25;

Json status_line(Json rate_limits) {
    Json m = {{"hook_event_name", "StatusLine"},
              {"rate_limits", std::move(rate_limits)},
              {"session_id", "s"},
              {"tovel_kind", "statusline"}};
    return m;
}

TEST(PlanWindow, ReadingOneWindow) {
    struct Case {
        Json value;
        std::optional<double> used;  // nothing: no window
    } cases[] = {
        {{{"used_percentage", 42.5}, {"resets_at", kNow + 60}}, 42.5},
        {{{"used_percentage", 7}, {"resets_at", 1}}, 7.0},
        {{{"used_percentage", 150}, {"resets_at", kNow}}, 100.0},
        {{{"used_percentage", 200}, {"resets_at", kNow}}, 100.0},
        {{{"used_percentage", 0}, {"resets_at", kNow + plan::kMaxResetAheadSeconds}}, 0.0},
        {{{"used_percentage", 200.5}, {"resets_at", kNow}}, std::nullopt},
        {{{"used_percentage", -1}, {"resets_at", kNow}}, std::nullopt},
        {{{"used_percentage", 10}, {"resets_at", kNow + plan::kMaxResetAheadSeconds + 1}},
         std::nullopt},
        {{{"used_percentage", 10}, {"resets_at", 0}}, std::nullopt},
        {{{"used_percentage", 10}, {"resets_at", -5}}, std::nullopt},
        {{{"used_percentage", "10"}, {"resets_at", kNow}}, std::nullopt},
        {{{"used_percentage", 10}, {"resets_at", "soon"}}, std::nullopt},
        {{{"used_percentage", 10}}, std::nullopt},
        {"a window as text", std::nullopt},
    };
    for (const auto& c : cases) {
        auto w = plan::read_window(c.value, kNow);
        ASSERT_EQ(w.has_value(), c.used.has_value()) << c.value.dump();
        if (w) {
            EXPECT_EQ(w->used_pct, *c.used);
            EXPECT_EQ(w->resets_at, c.value["resets_at"].get<double>());
        }
    }
}

class PlanUsage : public ::testing::Test {
protected:
    test::TempEnv env;
    test::FakeHost host;
    plan::Tracker tracker{host, [] { return kNow; }};

    std::vector<test::RecordedEvent> usage_events() {
        std::vector<test::RecordedEvent> out;
        for (auto& e : host.events()) {
            if (e.event == "plan-usage") out.push_back(e);
        }
        return out;
    }
};

TEST_F(PlanUsage, StatusLineWithUsageIsCachedWrittenAndEmitted) {
    tracker.record_plan_usage(
        status_line({{"seven_day", {{"used_percentage", 10}, {"resets_at", 1'750'500'000}}},
                     {"five_hour", "broken"}}));
    const std::string expected =
        R"({"fiveHour":null,"sevenDay":{"usedPct":10.0,"resetsAt":1750500000.0},"updatedAt":1750000000.25})";
    EXPECT_EQ(test::read_file(plan::plan_usage_path()), expected);
    auto events = usage_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].label, "island");
    EXPECT_EQ(events[0].payload.dump(), expected);
    EXPECT_EQ(tracker.plan_usage().dump(), expected);
    EXPECT_EQ(log_messages(), (std::vector<std::string>{"statusline: usage"}));
}

TEST_F(PlanUsage, StatesAreLoggedWhenTheyChange) {
    const Json usage = {{"five_hour", {{"used_percentage", 42.5}, {"resets_at", kNow + 100}}}};
    struct Step {
        Json message;
        const char* logged;  // nullptr: no new line
    } steps[] = {
        {status_line(usage), "statusline: usage"},
        {status_line(usage), nullptr},
        {status_line(nullptr), "statusline: no rate_limits"},
        {Json{{"tovel_kind", "statusline"}}, nullptr},
        {status_line(Json::object()), "statusline: unreadable rate_limits"},
        {status_line(Json::array()), nullptr},
        {status_line({{"five_hour", {{"used_percentage", 300}, {"resets_at", kNow}}}}), nullptr},
        {Json("not an object"), "statusline: no rate_limits"},
    };
    std::vector<std::string> expected;
    for (const auto& s : steps) {
        tracker.record_plan_usage(s.message);
        if (s.logged) expected.push_back(s.logged);
        EXPECT_EQ(log_messages(), expected) << s.message.dump();
    }
    // Two lines with usage: two writes and two events; the rest kept the record.
    EXPECT_EQ(usage_events().size(), 2u);
    EXPECT_EQ(tracker.plan_usage()["fiveHour"]["usedPct"], 42.5);
}

TEST_F(PlanUsage, AfterARestartTheFileAnswers) {
    struct Case {
        std::string file;
        std::string answer;  // "null": nothing
    } cases[] = {
        {R"({"fiveHour":{"usedPct":5,"resetsAt":6},"sevenDay":null,"updatedAt":7,"extra":[1]})",
         R"({"fiveHour":{"usedPct":5.0,"resetsAt":6.0},"sevenDay":null,"updatedAt":7.0})"},
        {" {\"updatedAt\":1.5}\n", R"({"fiveHour":null,"sevenDay":null,"updatedAt":1.5})"},
        {R"({"fiveHour":null,"sevenDay":null})", "null"},
        {R"({"fiveHour":{"usedPct":5},"updatedAt":7})", "null"},
        {R"({"fiveHour":{"usedPct":"5","resetsAt":6},"updatedAt":7})", "null"},
        // A key of the record given twice makes the file unreadable; any other is skipped.
        {R"({"updatedAt":7,"updatedAt":8})", "null"},
        {R"({"fiveHour":null,"fiveHour":null,"updatedAt":7})", "null"},
        {R"({"fiveHour":{"usedPct":5,"usedPct":6,"resetsAt":6},"updatedAt":7})", "null"},
        {R"({"updatedAt":7,"note":1,"note":2})",
         R"({"fiveHour":null,"sevenDay":null,"updatedAt":7.0})"},
        {R"({"sevenDay":{"usedPct":5,"resetsAt":6,"by":"a","by":"b"},"updatedAt":7})",
         R"({"fiveHour":null,"sevenDay":{"usedPct":5.0,"resetsAt":6.0},"updatedAt":7.0})"},
        // Repeats inside a value that a later key replaces are gone with it.
        {R"({"a":{"b":1,"c":{"x":1,"x":2}},"a":{"b":1},"updatedAt":7})",
         R"({"fiveHour":null,"sevenDay":null,"updatedAt":7.0})"},
        {R"({"a":{"b":{"x":1,"x":9}},"a":{},"updatedAt":7})",
         R"({"fiveHour":null,"sevenDay":null,"updatedAt":7.0})"},
        {R"({"fiveHour":{"usedPct":5,"usedPct":6,"resetsAt":6},"x":[],"fiveHour":null,"updatedAt":7})",
         "null"},
        {R"([1])", "null"},
        {"not json", "null"},
    };
    for (const auto& c : cases) {
        test::write_file(plan::plan_usage_path(), c.file);
        plan::Tracker fresh(host, [] { return kNow; });
        EXPECT_EQ(fresh.plan_usage().dump(), c.answer) << c.file;
        EXPECT_TRUE(std::filesystem::exists(plan::plan_usage_path()))
            << "never set aside: " << c.file;
    }
    // No file: null, and the next call tries again.
    std::filesystem::remove(plan::plan_usage_path());
    plan::Tracker fresh(host, [] { return kNow; });
    EXPECT_EQ(fresh.plan_usage(), nullptr);
    test::write_file(plan::plan_usage_path(), R"({"updatedAt":3})");
    EXPECT_EQ(fresh.plan_usage()["updatedAt"], 3.0);
    EXPECT_TRUE(log_messages().empty());
}

TEST_F(PlanUsage, ConcurrentStatusLinesNeverTearTheFile) {
    std::atomic<bool> done{false};
    std::atomic<int> unreadable{0};
    std::thread reader([&] {
        while (!done) {
            std::error_code ec;
            if (auto bytes = platform::files::read_all(plan::plan_usage_path(), ec)) {
                if (!plan::read_plan_usage(*bytes)) ++unreadable;
            }
        }
    });
    std::vector<std::thread> sessions;
    for (int t = 0; t < 8; ++t) {
        sessions.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                tracker.record_plan_usage(status_line(
                    {{"five_hour", {{"used_percentage", t * 10 + i % 10}, {"resets_at", kNow + t}}},
                     {"seven_day", {{"used_percentage", 1.5}, {"resets_at", kNow}}}}));
            }
        });
    }
    for (auto& s : sessions) s.join();
    done = true;
    reader.join();
    EXPECT_EQ(unreadable, 0);
    // The file holds the newest record, the one the cache holds.
    EXPECT_EQ(test::read_file(plan::plan_usage_path()), tracker.plan_usage().dump());
    EXPECT_EQ(usage_events().size(), 200u);
    // No temporary file is left behind.
    EXPECT_EQ(test::list_dir(plan::plan_usage_path().parent_path()),
              (std::vector<std::string>{"plan-usage.json", "tovel.log"}));
}

TEST_F(PlanUsage, CommandRow) {
    auto rows = plan::command_rows(tracker);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "plan_usage");
    EXPECT_EQ(rows[0].runs, core::Runs::main);
    core::Reply reply = std::unexpected(std::string("unanswered"));
    rows[0].handler({"plan_usage", Json::object(), "island", {}, {}},
                    [&](core::Reply r) { reply = std::move(r); });
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, nullptr);
}

}  // namespace
}  // namespace tovel::agent_test
