#include "island/cursor_watch.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <span>
#include <vector>

#include "core/log.h"
#include "island/window_testing.h"

namespace tovel::island {
namespace {

using namespace std::chrono_literals;
using test::monitor;

// The island window sits at (1000, 500) physical, scale 1; its page drew the
// island at (100, 0, 300, 60).
class CursorWatchTest : public test::WindowFixture {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        desktop.set_monitors(std::vector{monitor("M", 0, 0, 1920, 1080, 1, true)});
        open("island");
        shell.call([&] { return shell.set_position("island", 1000, 500); });
        listen("island", {"cursor", "click-outside", "screen-changed"});
        set_rect({100, 0, 300, 60});
        state->collapsed = false;
        set_poll_gate(state->gate, true);
    }
    void begin() {
        watch = std::make_unique<CursorWatch>(app, state, hooks, pacer);
        watch->gate_opened();
    }
    // The cursor at a point of the island window's page.
    void at(double x, double y, bool down = false) {
        desktop.set_cursor(platform::Point{1000 + x, 500 + y});
        desktop.set_left_button(down);
    }
    size_t count(const char* event) { return received("island", event).size(); }
    void set_click_through(bool on) {
        state->click_through = on;
        shell.call([&] { return shell.set_ignore_cursor_events("island", on); });
    }

    int refreshes = 0;
    CursorWatchHooks hooks{[this] { ++refreshes; }};
    test::RecordingPacer pacer;
    std::unique_ptr<CursorWatch> watch;
};

TEST_F(CursorWatchTest, MarginsDecideWhereClicksPass) {
    struct Case {
        const char* name;
        double x, y;
        bool down;
        bool passes;
    } cases[] = {
        {"over the island (inside the 14 px margin)", 90, 30, false, false},
        {"beside it, button up", 60, 30, false, true},
        {"beside it, button down (inside the 80 px margin)", 60, 30, true, false},
        {"far, button down", 10, 30, true, true},
        {"just below, inside the margin", 200, 74, false, false},
        {"just below, outside the margin", 200, 75, false, true},
    };
    for (const Case& c : cases) {
        set_click_through(!c.passes);  // the watch must change it
        begin();
        at(c.x, c.y, c.down);
        ASSERT_TRUE(watch->tick());
        EXPECT_EQ(state->click_through.load(), c.passes) << c.name;
        EXPECT_EQ(info("island").ignore_cursor_events, c.passes) << c.name;
        auto cursor = received("island", "cursor");
        ASSERT_FALSE(cursor.empty()) << c.name;
        EXPECT_EQ(cursor.back().payload, (core::Json{{"x", c.x}, {"y", c.y}})) << c.name;
        watch.reset();
    }
}

TEST_F(CursorWatchTest, ReportsOnlyMovesOfAWholePixelAndNeverWhileCollapsed) {
    begin();
    at(10, 10);
    watch->tick();
    EXPECT_EQ(count("cursor"), 1u);  // the first tick always reports
    at(10.9, 10.5);
    watch->tick();
    EXPECT_EQ(count("cursor"), 1u);
    EXPECT_TRUE(state->click_through);
    set_click_through(false);  // a still cursor changes nothing, not even a wrong click-through
    watch->tick();
    EXPECT_FALSE(state->click_through);
    at(11, 10);
    watch->tick();
    EXPECT_EQ(count("cursor"), 2u);
    EXPECT_TRUE(state->click_through);

    state->collapsed = true;  // the gate is still open
    set_click_through(false);
    at(50, 50);
    watch->tick();
    at(120, 20);
    watch->tick();
    EXPECT_EQ(count("cursor"), 2u);
    EXPECT_FALSE(state->click_through);
    at(400, 400, true);  // a press outside still counts
    watch->tick();
    EXPECT_EQ(count("click-outside"), 1u);
    EXPECT_EQ(count("cursor"), 2u);
}

// The page sends its rectangle a moment after its window moved: a still pointer
// must not keep the click-through found from the rectangle before (the paused
// bar's window grows under the pointer, then the bar is drawn there).
TEST_F(CursorWatchTest, TheIslandChangingUnderAStillPointerIsJudgedAgain) {
    set_rect({0, 0, 120, 18});
    begin();
    at(396, 9);
    watch->tick();
    EXPECT_TRUE(state->click_through) << "not over the bar at the window's corner";
    set_rect({324, 0, 120, 18});
    watch->tick();
    EXPECT_FALSE(state->click_through) << "the bar is now under the pointer";
    EXPECT_FALSE(info("island").ignore_cursor_events);
    set_rect({0, 0, 120, 18});
    watch->tick();
    EXPECT_TRUE(state->click_through);
    EXPECT_EQ(count("cursor"), 1u) << "the pointer itself did not move";
}

TEST_F(CursorWatchTest, PressesOutsideTheIslandFromTheHookAndTheButton) {
    begin();
    ASSERT_EQ(desktop.hooks_alive(), 1);
    at(500, 300);
    watch->tick();
    // A press and release between two ticks: only the hook saw it.
    desktop.press(platform::WM_LBUTTONDOWN);
    watch->tick();
    EXPECT_EQ(count("click-outside"), 1u);
    desktop.press(platform::WM_RBUTTONDOWN);
    watch->tick();
    desktop.press(platform::WM_MBUTTONDOWN);
    watch->tick();
    desktop.press(platform::WM_MOUSEWHEEL);  // not a press
    watch->tick();
    EXPECT_EQ(count("click-outside"), 3u);
    // Held down over several ticks: one press.
    at(500, 300, true);
    watch->tick();
    watch->tick();
    at(520, 300, true);
    watch->tick();
    EXPECT_EQ(count("click-outside"), 4u);
    // A press over the island refreshes the drop target but is no click outside.
    at(200, 30);
    watch->tick();
    desktop.press(platform::WM_LBUTTONDOWN);
    watch->tick();
    EXPECT_EQ(count("click-outside"), 4u);
    drain();
    EXPECT_EQ(refreshes, 5);
}

TEST_F(CursorWatchTest, WithoutAHookPressesComeFromTheButtonAlone) {
    desktop.fail_mouse_hook(true);
    begin();
    EXPECT_EQ(desktop.hooks_alive(), 0);
    at(500, 300);
    watch->tick();
    at(500, 300, true);
    watch->tick();
    EXPECT_EQ(count("click-outside"), 1u);
}

TEST_F(CursorWatchTest, AtRestATickLooksAtNothingButEveryThirtiethLooks) {
    begin();
    at(500, 300);
    watch->tick();
    watch->tick();
    const int reads = desktop.pointer_reads();
    const int queries = desktop.monitor_queries();
    for (int i = 0; i < 90; ++i) watch->tick();         // ticks 3 to 92
    EXPECT_EQ(desktop.pointer_reads() - reads, 3);      // at ticks 30, 60 and 90
    EXPECT_EQ(desktop.monitor_queries() - queries, 1);  // the first display check records
    EXPECT_EQ(count("cursor"), 1u);

    // A move, a press, or the window moving under a still pointer: looked at on the next tick.
    at(510, 300);
    watch->tick();
    EXPECT_EQ(received("island", "cursor").back().payload, (core::Json{{"x", 510}, {"y", 300}}));
    desktop.press(platform::WM_LBUTTONDOWN);
    watch->tick();
    EXPECT_EQ(count("click-outside"), 1u);
    shell.call([&] { return shell.set_position("island", 900, 500); });
    desktop.set_window(info("island").native_handle, *desktop.window(info("island").native_handle));
    watch->tick();
    EXPECT_EQ(received("island", "cursor").back().payload, (core::Json{{"x", 610}, {"y", 300}}));
}

TEST_F(CursorWatchTest, AtRestEachWaitRunsToTheNextThirtiethTickAndNoTickFollowsItsLook) {
    // The recording pacer never waits on the descriptor: any number stands for one.
    desktop.set_pointer_wait_handle(1000);
    begin();
    at(500, 300);
    for (int i = 0; i < 5; ++i) watch->tick();
    const size_t waits = pacer.periods.size();
    const int reads = desktop.pointer_reads();
    for (int i = 0; i < 10; ++i) watch->tick();
    // Ten waits, each ending at a thirtieth tick that looks at the pointer.
    EXPECT_EQ(pacer.periods.size() - waits, 10u);
    EXPECT_EQ(desktop.pointer_reads() - reads, 10);
    for (size_t i = waits + 1; i < pacer.periods.size(); ++i) EXPECT_EQ(pacer.periods[i], 480ms);
    EXPECT_EQ(count("cursor"), 1u);
    // News ends the rest: the next tick looks and reports.
    at(520, 300);
    watch->tick();
    EXPECT_EQ(received("island", "cursor").back().payload, (core::Json{{"x", 520}, {"y", 300}}));
}

// The watch turns click-through on while the main thread is busy, so that
// change waits in the main thread's queue; the main thread then turns it off
// (as set_collapsed does). The later request must win, on the window as on the flag.
TEST_F(CursorWatchTest, TheLastClickThroughRequestWins) {
    begin();
    at(200, 30);  // over the island
    watch->tick();
    watch->tick();  // the window's place is known from here on
    std::promise<void> go;
    std::shared_future<void> released = go.get_future().share();
    (void)shell.run_on_main([&, released] {
        released.wait();
        stop_click_through(shell, *state);
    });
    at(500, 300);  // beside it
    watch->tick();
    EXPECT_TRUE(state->click_through);
    go.set_value();
    drain();
    EXPECT_FALSE(state->click_through);
    EXPECT_FALSE(info("island").ignore_cursor_events);
}

TEST_F(CursorWatchTest, AClosedGateEndsPollingAndTheClickWatcher) {
    begin();
    at(500, 300);
    EXPECT_TRUE(watch->tick());
    EXPECT_EQ(desktop.hooks_alive(), 1);
    set_poll_gate(state->gate, false);
    size_t waits = pacer.periods.size();
    EXPECT_FALSE(watch->tick());
    EXPECT_EQ(pacer.periods.size(), waits);  // no wait once the gate is closed
    EXPECT_EQ(desktop.hooks_alive(), 0);
    // Reopened: a new click watcher, and the first tick reports again.
    set_poll_gate(state->gate, true);
    watch->gate_opened();
    EXPECT_EQ(desktop.hooks_installed(), 2);
    EXPECT_TRUE(watch->tick());
    EXPECT_EQ(count("cursor"), 2u);
    for (auto p : pacer.periods) EXPECT_EQ(p, 16ms);
}

TEST_F(CursorWatchTest, TheDisplayCheckRunsEveryThirtiethTickAndNeverSendsAtFirst) {
    auto check = [&](int ticks) {
        for (int i = 0; i < ticks; ++i) watch->tick();
        return count("screen-changed");
    };
    begin();
    EXPECT_EQ(check(29), 0u);
    desktop.set_monitors(
        std::vector{monitor("M", 0, 0, 2560, 1440, 1, true)});  // before the first check
    EXPECT_EQ(check(1), 0u);                                    // the first check records
    desktop.set_monitors(std::vector{monitor("M", 0, 0, 2560, 1440, 1.25, true)});
    EXPECT_EQ(check(29), 0u);
    EXPECT_EQ(check(1), 1u);
    EXPECT_EQ(check(30), 1u);  // unchanged
    auto lines = tovel::test::read_lines(core::local_dir() / "tovel.log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(20), "display layout changed — repositioning");

    // The record outlives a closed gate; no island window: the check still runs.
    set_poll_gate(state->gate, false);
    watch->tick();
    shell.call([&] { return shell.close("island"); });
    set_poll_gate(state->gate, true);
    watch->gate_opened();
    desktop.set_monitors(std::vector{monitor("M", 0, 0, 1920, 1080, 1.25, true)});
    size_t cursors = count("cursor");
    for (int i = 0; i < 30; ++i) watch->tick();
    EXPECT_EQ(tovel::test::read_lines(core::local_dir() / "tovel.log").size(), 2u);
    EXPECT_EQ(count("cursor"), cursors);
}

TEST_F(CursorWatchTest, TheThreadPollsWhileTheGateIsOpenAndEndsWhenStopped) {
    at(500, 300);
    auto poll = start_cursor_poll(app, state, hooks);
    ASSERT_TRUE(poll);
    ASSERT_TRUE(shell.wait_received("island", 1, 5s));
    set_poll_gate(state->gate, false);
    for (int i = 0; i < 200 && desktop.hooks_alive() != 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(desktop.hooks_alive(), 0);
    (*poll)->stop();
    EXPECT_TRUE((*poll)->finished());
}

// Waits on the descriptors for real, and tells of each wait as it begins.
class TellingPacer : public ThreadPacer {
  public:
    Woken sleep_until_readable(std::chrono::milliseconds period,
                               std::span<const int> fds) override {
        {
            std::lock_guard lock(mutex);
            periods.push_back(period);
        }
        began.notify_all();
        return ThreadPacer::sleep_until_readable(period, fds);
    }
    bool waited_once_within(std::chrono::seconds deadline) {
        std::unique_lock lock(mutex);
        return began.wait_for(lock, deadline, [&] { return !periods.empty(); });
    }
    std::mutex mutex;
    std::condition_variable began;
    std::vector<std::chrono::milliseconds> periods;
};

TEST(PollGateWait, AClosedGateIsSleptOnUntilItOpensOrThePacerStops) {
    for (const bool opens : {true, false}) {
        SCOPED_TRACE(opens ? "opened" : "stopped");
        core::PollGate gate;
        TellingPacer pacer;
        auto waited = std::async(std::launch::async, [&] { return wait_poll_gate(gate, pacer); });
        ASSERT_TRUE(pacer.waited_once_within(5s));
        if (opens)
            set_poll_gate(gate, true);
        else
            pacer.stop();
        ASSERT_EQ(waited.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(waited.get(), opens);
        // One long sleep, ended by the gate's bell or the stop, not a look every half second.
        std::lock_guard lock(pacer.mutex);
        EXPECT_EQ(pacer.periods, std::vector{kGateWait});
    }
}

}  // namespace
}  // namespace tovel::island
