#include "pc/pc_tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <mutex>

#include "core/log.h"
#include "core/threads.h"
#include "support/commands.h"
#include "support/temp_env.h"

namespace tovel::pc {
namespace {

namespace fs = std::filesystem;
using core::Json;
using std::chrono::milliseconds;

// Presses on a virtual clock: each entry is (ms since start, key down).
int stops(std::initializer_list<std::pair<int, bool>> polls) {
    DoublePress presses;
    int n = 0;
    for (auto [ms, down] : polls)
        n += presses.feed(down, Clock::time_point{} + milliseconds(ms)) ? 1 : 0;
    return n;
}

TEST(StopKey, TwoPressesWithin600MsStopOnce) {
    EXPECT_EQ(stops({{0, true}, {30, false}, {500, true}}), 1);
    EXPECT_EQ(stops({{0, true}, {30, false}, {700, true}}), 0);
    EXPECT_EQ(stops({{0, true}, {30, false}, {599, true}}), 1);
    EXPECT_EQ(stops({{0, true}, {30, false}, {600, true}}), 0);
    // A held key is one press.
    EXPECT_EQ(stops({{0, true}, {30, true}, {60, true}, {90, true}}), 0);
    // Three quick presses stop once; the third is a new first press, and a fourth soon after stops
    // again.
    EXPECT_EQ(stops({{0, true}, {30, false}, {100, true}, {130, false}, {200, true}, {230, false}}),
              1);
    EXPECT_EQ(stops({{0, true},
                     {30, false},
                     {100, true},
                     {130, false},
                     {200, true},
                     {230, false},
                     {400, true}}),
              2);
    // Presses 700 ms apart never stop; each one replaces the first.
    EXPECT_EQ(stops({{0, true}, {30, false}, {700, true}, {730, false}, {1400, true}}), 0);
}

// A key state read from a script, one entry per poll, on a clock that moves 100 ms per poll.
struct ScriptedWatch {
    std::mutex mutex;
    std::deque<bool> script;
    std::atomic<int> polls{0};
    std::atomic<int> stops{0};
    std::shared_ptr<EscapeWatch> watch = std::make_shared<EscapeWatch>(
        EscapeWatchParts{[this] {
                             std::lock_guard lock(mutex);
                             ++polls;
                             if (script.empty()) return false;
                             bool down = script.front();
                             script.pop_front();
                             return down;
                         },
                         [this] { ++stops; },
                         [this] { return Clock::time_point{} + milliseconds(100 * polls.load()); },
                         milliseconds(1)});

    bool wait_for_polls(int n) {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (polls.load() < n && Clock::now() < deadline)
            std::this_thread::sleep_for(milliseconds(1));
        return polls.load() >= n;
    }
};

TEST(StopKey, TheThreadStopsOnADoublePressAndEndsWhenTold) {
    ScriptedWatch w;
    w.script = {true, false, true, false};
    auto rows = task_command_rows(w.watch);
    ASSERT_TRUE(test::invoke(rows, "pc_watch_escape", {{"on", true}}));
    ASSERT_TRUE(test::invoke(rows, "pc_watch_escape", {{"on", true}}));
    EXPECT_EQ(w.watch->started(), 1);
    ASSERT_TRUE(w.wait_for_polls(6));
    EXPECT_EQ(w.stops.load(), 1);
    ASSERT_TRUE(test::invoke(rows, "pc_watch_escape", {{"on", false}}));
    EXPECT_FALSE(w.watch->watching());
    EXPECT_TRUE(w.watch->wait_ended(std::chrono::seconds(5)));
    EXPECT_FALSE(w.watch->running());
    // Started again, it is a new thread with presses of its own.
    w.watch->set(true);
    EXPECT_EQ(w.watch->started(), 2);
    w.watch->set(false);
    EXPECT_TRUE(w.watch->wait_ended(std::chrono::seconds(5)));
    EXPECT_FALSE(test::invoke(rows, "pc_watch_escape", {{"on", "yes"}}));
}

TEST(StopKey, AThreadThatCannotStartIsLoggedAndTheFlagStays) {
    test::TempEnv env;
    ScriptedWatch w;
    core::fail_thread_starts_for_test(
        std::make_error_code(std::errc::resource_unavailable_try_again));
    w.watch->set(true);
    core::fail_thread_starts_for_test({});
    EXPECT_TRUE(w.watch->watching());
    EXPECT_EQ(w.watch->started(), 0);
    const auto lines = test::log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("could not start the pc-watch thread: "), std::string::npos)
        << lines[0];
    // The flag is set, so a second true starts nothing either.
    w.watch->set(true);
    EXPECT_EQ(w.watch->started(), 0);
}

struct PcHistory : testing::Test {
    test::TempEnv env;
    test::FixedClock clock{{2026, 12, 26, 9, 30, 5}};
    std::vector<core::CommandSpec> rows =
        task_command_rows(std::make_shared<EscapeWatch>(EscapeWatchParts{}));

    std::string load() {
        auto r = test::invoke(rows, "pc_history_load");
        EXPECT_TRUE(r);
        return r ? core::json_text(*r) : "";
    }
};

TEST_F(PcHistory, RoundTripMissingAndDamagedFiles) {
    EXPECT_EQ(load(), "[]");
    const auto list = Json::parse(
        R"([{"id":"mj1abcd","at":1766700000000,"request":"move","summary":"Pronto!","steps":[{"faz":"Mover","status":"done","note":""}],"undo":[{"kind":"moved","from":"/a","to":"/b"}],"undone":false}])");
    auto saved = test::invoke(rows, "pc_history_save", {{"list", list}});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, Json(nullptr));
    EXPECT_EQ(test::read_file(pc_history_path()), core::json_text(list));  // compact
    EXPECT_EQ(pc_history_path(), core::data_dir() / "pc-history.json");
    EXPECT_EQ(load(), core::json_text(list));

    test::write_file(pc_history_path(), R"([{"id":"x",)");
    EXPECT_EQ(load(), "[]");
    EXPECT_FALSE(fs::exists(pc_history_path()));
    EXPECT_EQ(test::read_file(core::data_dir() / "pc-history.json.corrupt-20261226-093005"),
              R"([{"id":"x",)");
}

TEST_F(PcHistory, AFailedWriteIsTheCommandsError) {
    fs::create_directories(core::data_dir().parent_path());
    test::write_file(core::data_dir(), "in the way");
    auto r = test::invoke(rows, "pc_history_save", {{"list", Json::array()}});
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
}

}  // namespace
}  // namespace tovel::pc
