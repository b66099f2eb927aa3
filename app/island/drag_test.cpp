#include "island/drag.h"

#include <gtest/gtest.h>

#include "island/window_commands.h"
#include "island/window_testing.h"

namespace tovel::island {
namespace {

using namespace std::chrono_literals;

// The island window sits at (1000, 500) physical, scale 1.
class DragTest : public test::WindowFixture {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        open("island");
        shell.call([&] { return shell.set_position("island", 1000, 500); });
        listen("island", {"drag-move", "drag-end"});
        state->click_through = true;
    }
    void at(double x, double y) { desktop.set_cursor(platform::Point{1000 + x, 500 + y}); }
    std::vector<core::Json> moves() {
        std::vector<core::Json> out;
        for (auto& e : received("island", "drag-move")) out.push_back(e.payload);
        return out;
    }
    std::vector<core::Json> ends() {
        std::vector<core::Json> out;
        for (auto& e : received("island", "drag-end")) out.push_back(e.payload);
        return out;
    }
    static core::Json point(double x, double y) { return core::Json{{"x", x}, {"y", y}}; }

    test::RecordingPacer pacer;
};

TEST_F(DragTest, FollowsTheCursorEvery8msUntilTheButtonIsUp) {
    at(10, 10);
    desktop.set_left_button(true);
    pacer.on_sleep = [&](int n) {
        at(10 + 3 * n, 10);
        if (n == 4) desktop.set_left_button(false);
    };
    run_island_drag(app, *state, pacer);
    EXPECT_EQ(moves(), (std::vector{point(10, 10), point(13, 10), point(16, 10), point(19, 10)}));
    EXPECT_EQ(ends(), std::vector{point(22, 10)});
    for (auto p : pacer.periods) EXPECT_EQ(p, 8ms);
    EXPECT_EQ(pacer.periods.size(), 4u);
    EXPECT_FALSE(island_drag_active());
    EXPECT_FALSE(state->click_through);
    EXPECT_FALSE(info("island").ignore_cursor_events);
}

TEST_F(DragTest, MovementIsMeasuredFromThePreviousPoll) {
    at(10, 10);
    desktop.set_left_button(true);
    pacer.on_sleep = [&](int n) {
        at(10 + 0.3 * n, 10 - 0.3 * n);
        if (n == 10) desktop.set_left_button(false);
    };
    run_island_drag(app, *state, pacer);
    EXPECT_EQ(moves(), std::vector{point(
                           10, 10)});  // only the first poll, which has nothing to compare with
    ASSERT_EQ(ends().size(), 1u);
    EXPECT_NEAR(ends()[0]["x"].get<double>(), 13, 1e-9);
    EXPECT_NEAR(ends()[0]["y"].get<double>(), 7, 1e-9);
}

TEST_F(DragTest, EndsAtOnceWhenTheButtonIsAlreadyUp) {
    at(40, 2);
    run_island_drag(app, *state, pacer);
    EXPECT_TRUE(moves().empty());
    EXPECT_EQ(ends(), std::vector{point(40, 2)});
    EXPECT_TRUE(pacer.periods.empty());
}

TEST_F(DragTest, APointNeverReadEndsWithNulls) {
    desktop.set_cursor(std::nullopt);
    desktop.set_left_button(true);
    pacer.on_sleep = [&](int n) {
        if (n == 3) desktop.set_left_button(false);
    };
    run_island_drag(app, *state, pacer);
    EXPECT_TRUE(moves().empty());
    EXPECT_EQ(ends(), std::vector{(core::Json{{"x", nullptr}, {"y", nullptr}})});
    EXPECT_EQ(pacer.periods.size(), 3u);
}

TEST_F(DragTest, WithoutAnIslandWindowNoEventsAndClickThroughIsOff) {
    shell.call([&] { return shell.close("island"); });
    open("other");
    listen("other", {"drag-move", "drag-end"});
    desktop.set_left_button(true);
    run_island_drag(app, *state, pacer);
    EXPECT_TRUE(received("other", "drag-end").empty());
    EXPECT_FALSE(island_drag_active());
    EXPECT_FALSE(state->click_through);
}

TEST_F(DragTest, ASecondDragDuringADragOnlyTurnsClickThroughOff) {
    IslandDrags drags;
    auto rows = island_window_commands(app, state, drags);
    auto drag = [&] {
        for (const auto& row : rows)
            if (row.name == "drag_island")
                return shell.call([&] {
                    core::Reply reply;
                    core::Invocation inv;
                    inv.command = "drag_island";
                    row.handler(inv, [&](core::Reply r) { reply = std::move(r); });
                    return reply;
                });
        return core::Reply(std::unexpected(std::string("no row")));
    };
    at(10, 10);
    desktop.set_left_button(true);
    EXPECT_EQ(drag().value(), nullptr);
    ASSERT_TRUE(shell.wait_received("island", 1, 5s));  // the first drag-move: it runs
    state->click_through = true;
    EXPECT_EQ(drag().value(), nullptr);
    for (int i = 0; i < 200 && state->click_through; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(state->click_through);
    EXPECT_TRUE(island_drag_active());
    state->click_through = true;
    desktop.set_left_button(false);
    for (int i = 0; i < 400 && island_drag_active(); ++i) std::this_thread::sleep_for(5ms);
    drags.stop_all();
    EXPECT_EQ(ends().size(), 1u);
    EXPECT_FALSE(island_drag_active());
    EXPECT_FALSE(state->click_through);
}

}  // namespace
}  // namespace tovel::island
