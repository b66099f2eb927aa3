#include "platform/identity.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace tovel::platform {
namespace {

TEST(CurrentUserSid, StableWindowsFormEndingInTheUserNumber) {
    auto sid = current_user_sid();
    ASSERT_TRUE(sid);
    EXPECT_TRUE(sid->starts_with("S-1-5-21-")) << *sid;
    EXPECT_TRUE(sid->ends_with("-" + std::to_string(::geteuid()))) << *sid;
    EXPECT_EQ(sid->find('\0'), std::string::npos);
    int dashes = 0;
    for (char c : *sid) {
        dashes += c == '-';
        EXPECT_TRUE(c == '-' || c == 'S' || (c >= '0' && c <= '9')) << *sid;
    }
    EXPECT_EQ(dashes, 7);
    EXPECT_EQ(current_user_sid(), sid);
    EXPECT_EQ(user_sid_for_uid(static_cast<unsigned>(::geteuid())), sid);
    EXPECT_NE(user_sid_for_uid(static_cast<unsigned>(::geteuid()) + 1), sid);
}

TEST(CurrentUserSid, TestsCanReplaceIt) {
    const auto real = current_user_sid();
    set_current_user_sid_for_test([] { return std::nullopt; });
    EXPECT_EQ(current_user_sid(), std::nullopt);
    set_current_user_sid_for_test([] { return std::optional<std::string>("S-1-5-21-9"); });
    EXPECT_EQ(current_user_sid(), "S-1-5-21-9");
    set_current_user_sid_for_test({});
    EXPECT_EQ(current_user_sid(), real);
}

}  // namespace
}  // namespace tovel::platform
