#include "pc/input_state.h"

#include <gtest/gtest.h>

#include <vector>

#include "pc/input_testing.h"

namespace tovel::pc {
namespace {

using platform::VK_CONTROL;
using platform::VK_SHIFT;
using Calls = std::vector<std::vector<InputRecord>>;

TEST(SendInputs, GroupsAPressWithTheReleaseRightAfterIt) {
    const InputRecord move = mouse_input(1, 2, 0, platform::MOUSEEVENTF_MOVE);
    const InputRecord click = mouse_input(0, 0, 0, platform::MOUSEEVENTF_LEFTDOWN);
    const struct {
        const char* name;
        std::vector<InputRecord> events;
        Calls calls;
    } cases[] = {
        {"ctrl+shift+t",
         {key_press(VK_CONTROL), key_press(VK_SHIFT), key_press('T'), key_release('T'),
          key_release(VK_SHIFT), key_release(VK_CONTROL)},
         {{key_press(VK_CONTROL)},
          {key_press(VK_SHIFT)},
          {key_press('T'), key_release('T')},
          {key_release(VK_SHIFT), key_release(VK_CONTROL)}}},
        {"press and release",
         {key_press('A'), key_release('A')},
         {{key_press('A'), key_release('A')}}},
        {"two mouse events", {move, click}, {{move}, {click}}},
        {"a lone release", {key_release('A')}, {{key_release('A')}}},
        {"typed units",
         {unit_press(0xE9), unit_release(0xE9), unit_press('x'), unit_release('x')},
         {{unit_press(0xE9), unit_release(0xE9)}, {unit_press('x'), unit_release('x')}}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases) {
        testing::FakeInputDesk fake;
        send_inputs(fake.desk, c.events);
        EXPECT_EQ(fake.calls(), c.calls) << c.name;
        EXPECT_EQ(fake.sleeps, std::vector<int>(c.calls.size(), 6)) << c.name;
    }
}

TEST(InputState, StartsEmptyAndKeepsWhatIsSet) {
    testing::FakeInputDesk fake;
    EXPECT_EQ(fake.state.own_input_tick(), 0u);
    EXPECT_EQ(fake.state.input_mark_tick(), 0u);
    EXPECT_FALSE(fake.state.marked_front_window());
    fake.clock.set(0xFFFFFFF0u, 0);
    record_own_input(fake.desk);
    EXPECT_EQ(fake.state.own_input_tick(), 0xFFFFFFF0u);
    fake.state.mark_front_window(7);
    EXPECT_EQ(fake.state.marked_front_window(), 7u);
}

TEST(Ticks, LaterAcrossTheWrap) {
    EXPECT_TRUE(tick_after(5, 0xFFFFFFF0u));
    EXPECT_FALSE(tick_after(0xFFFFFFF0u, 5));
    EXPECT_FALSE(tick_after(9, 9));
    EXPECT_TRUE(tick_after(10, 9));
}

}  // namespace
}  // namespace tovel::pc
