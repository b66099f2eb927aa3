// ai_quiet with the display's own idle count, under Xvfb, where input sent
// with xdotool starts the count again.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ai/status.h"
#include "ai/testing.h"
#include "platform/fake/power.h"
#include "platform/idle.h"

namespace tovel::local_ai {
namespace {

using namespace testkit;

TEST(AiQuietOnTheDisplay, InputJustNowIsNoQuietMoment) {
    test::TempEnv env;
    install_server();
    install_model(default_model());
    auto idle = platform::system_idle();
    platform::fake::FakePower power;  // cannot tell: a desktop
    ASSERT_EQ(std::system("xdotool mousemove 20 20 && xdotool mousemove 30 30"), 0);
    const auto idle_for = platform::idle_ms(*idle);
    ASSERT_TRUE(idle_for);
    EXPECT_LT(*idle_for, 120'000u);
    EXPECT_FALSE(ai_quiet(*idle, power, false));
}

}  // namespace
}  // namespace tovel::local_ai
