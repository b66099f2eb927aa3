#include "pc/mouse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "pc/input_testing.h"

namespace tovel::pc {
namespace {

namespace p = platform;
using Calls = std::vector<std::vector<InputRecord>>;
constexpr std::uint32_t kMoveFlags = 0xC001;

TEST(Mouse, ScreenPointFromTheScreenshot) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double x, y;
        std::int32_t sx, sy;
        double scale;
        ScreenPoint want;
    } cases[] = {
        {100, 51, -1920, 0, 0.5, {-1720, 102}},
        {100, 51, 0, 0, 0, {100, 51}},  // no scale counts as 1
        {100, 51, 0, 0, -2, {100, 51}},
        {100, 51, 0, 0, nan, {100, 51}},
        {2.5, -2.5, 10, 10, 1, {13, 7}},  // halves away from zero
        {1e12, nan, 0, 5, 1, {std::numeric_limits<std::int32_t>::max(), 5}},
        {-1e12, 0, -5, 0, 1, {std::numeric_limits<std::int32_t>::min(), 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(screen_point(c.x, c.y, c.sx, c.sy, c.scale), c.want) << c.x;
}

TEST(Mouse, MovesOverTheVirtualScreen) {
    const struct {
        p::Rect screen;
        std::int32_t x, y, dx, dy;
    } cases[] = {
        {{-1920, 0, 1920, 1080}, 0, 540, 32776, 32798},
        {{-1920, 0, 1920, 1080}, -1920, 0, 0, 0},
        {{-1920, 0, 1920, 1080}, 1919, 1079, 65535, 65535},
        {{0, 0, 1, 1}, 3, 0, 196605, 0},  // a one-pixel screen divides by 1
        {{}, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        testing::FakeInputDesk fake;
        fake.sender.set_virtual_screen(c.screen);
        fake.clock.set(900, 0);
        move_mouse_to(fake.desk, c.x, c.y);
        EXPECT_EQ(fake.calls(), (Calls{{mouse_input(c.dx, c.dy, 0, kMoveFlags)}})) << c.x;
        EXPECT_EQ(fake.state.own_input_tick(), 906u);
    }
}

TEST(Mouse, ClicksEachEventInItsOwnSending) {
    const InputRecord left_down = mouse_input(0, 0, 0, p::MOUSEEVENTF_LEFTDOWN),
                      left_up = mouse_input(0, 0, 0, p::MOUSEEVENTF_LEFTUP),
                      right_down = mouse_input(0, 0, 0, p::MOUSEEVENTF_RIGHTDOWN),
                      right_up = mouse_input(0, 0, 0, p::MOUSEEVENTF_RIGHTUP),
                      move = mouse_input(0, 0, 0, kMoveFlags);
    const struct {
        const char* button;
        bool twice;
        Calls calls;
        std::vector<int> sleeps;
    } cases[] = {
        {"left", false, {{move}, {left_down}, {left_up}}, {6, 60, 6, 6}},
        {"right", false, {{move}, {right_down}, {right_up}}, {6, 60, 6, 6}},
        {"Right", false, {{move}, {left_down}, {left_up}}, {6, 60, 6, 6}},
        {"RIGHT", false, {{move}, {left_down}, {left_up}}, {6, 60, 6, 6}},
        {"left",
         true,
         {{move}, {left_down}, {left_up}, {left_down}, {left_up}},
         {6, 60, 6, 6, 70, 6, 6}},
    };
    for (const auto& c : cases) {
        testing::FakeInputDesk fake;
        pc_click(fake.desk, {0, 0}, c.button, c.twice);
        EXPECT_EQ(fake.calls(), c.calls) << c.button;
        EXPECT_EQ(fake.sleeps, c.sleeps) << c.button;
        EXPECT_EQ(fake.state.own_input_tick(), fake.clock.tick_count()) << c.button;
    }
}

TEST(Mouse, ScrollsClampedNotches) {
    const struct {
        std::int32_t notches, data;
    } cases[] = {{3, 360}, {-3, -360}, {100, 2400}, {-100, -2400}, {0, 0}};
    for (const auto& c : cases) {
        testing::FakeInputDesk fake;
        pc_scroll(fake.desk, {0, 0}, c.notches);
        const auto calls = fake.calls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[1], (std::vector<InputRecord>{mouse_input(
                                0, 0, static_cast<std::uint32_t>(c.data), p::MOUSEEVENTF_WHEEL)}))
            << c.notches;
        EXPECT_EQ(fake.sleeps, (std::vector<int>{6, 40, 6}));
    }
}

}  // namespace
}  // namespace tovel::pc
