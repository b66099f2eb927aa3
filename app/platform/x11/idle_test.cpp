// The idle time from the X server's screen-saver extension, with input sent
// by xdotool to the test's display.
#include "platform/idle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/x11/testing.h"

namespace tovel::platform {
namespace {

using namespace std::chrono_literals;

// Taken before any test runs: a private D-Bus of the other tests unsets DISPLAY.
const std::string g_display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";

TEST(ScreenSaverIdle, GrowsWithoutInputAndStartsAgainAtInput) {
    ASSERT_FALSE(g_display.empty());
    setenv("DISPLAY", g_display.c_str(), 1);
    auto idle = system_idle();
    ASSERT_TRUE(test::sh("xdotool mousemove 40 40"));
    std::uint32_t after_input = 0;
    ASSERT_TRUE(test::eventually([&] {
        auto ms = idle_ms(*idle);
        if (ms) after_input = *ms;
        return ms && *ms < 1000;
    }));
    std::uint32_t later = 0;
    ASSERT_TRUE(test::eventually([&] {
        later = idle_ms(*idle).value_or(0);
        return later >= after_input + 300;
    }));
    EXPECT_LT(later, 60'000u);  // the ticks agree: no wrap into a huge figure

    ASSERT_TRUE(test::sh("xdotool mousemove 80 80"));
    EXPECT_TRUE(test::eventually([&] { return idle_ms(*idle).value_or(UINT32_MAX) < later; }));
}

TEST(ScreenSaverIdle, TheInputsTickIsReadFirst) {
    // The user types all the time; each reading comes a millisecond after
    // the one before. Read the other way round, the input would come after
    // "now", a negative time: a wrap to 49 days.
    struct Ticks : Idle {
        std::uint32_t now = 100;
        std::uint32_t tick_count() override { return now++; }
        std::optional<std::uint32_t> last_input_tick() override { return now++; }
    } ticks;
    EXPECT_EQ(idle_ms(ticks), 1u);
}

}  // namespace
}  // namespace tovel::platform
