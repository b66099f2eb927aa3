#include "agent/pipe_protocol.h"

#include <gtest/gtest.h>

#include "platform/identity.h"
#include "support/temp_env.h"

namespace tovel::pipe_protocol {
namespace {

TEST(PipeName, UserIdentifierElseUserNameElseUser) {
    struct Case {
        std::optional<std::string> sid;
        std::optional<std::string> username;
        std::optional<std::string> user;
        std::string name;
    } cases[] = {
        {"S-1-5-21-1-2-3-1000", "ana", "ana", R"(\\.\pipe\tovel-S-1-5-21-1-2-3-1000)"},
        {std::nullopt, "ana", "bia", R"(\\.\pipe\tovel-ana)"},
        {std::nullopt, std::nullopt, "bia", R"(\\.\pipe\tovel-bia)"},  // USERNAME is USER here
        {std::nullopt, "bad\xff", std::nullopt, R"(\\.\pipe\tovel-user)"},
        {std::nullopt, std::nullopt, std::nullopt, R"(\\.\pipe\tovel-user)"},
    };
    for (const auto& c : cases) {
        test::ScopedEnv username("USERNAME", c.username);
        test::ScopedEnv user("USER", c.user);
        EXPECT_EQ(pipe_name_for(c.sid), c.name);
        platform::set_current_user_sid_for_test([&] { return c.sid; });
        EXPECT_EQ(hook_pipe_name(), c.name);
        platform::set_current_user_sid_for_test({});
    }
}

TEST(Utf8, ValidityAndLossyDecoding) {
    struct Case {
        std::string in;
        bool valid;
        std::string lossy;
    } cases[] = {
        {"plain", true, "plain"},
        {"a\xC3\xA9\xE2\x80\xA6\xF0\x9F\x98\x80", true, "a\xC3\xA9\xE2\x80\xA6\xF0\x9F\x98\x80"},
        {"a\xFFz", false, "a\xEF\xBF\xBDz"},
        {"\xC3", false, "\xEF\xBF\xBD"},
        {"\xE2\x80z", false, "\xEF\xBF\xBDz"},            // a cut sequence is one replacement
        {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
        {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF4\x90\x80\x80", false,
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
        EXPECT_EQ(utf8_lossy(c.in), c.lossy) << c.in;
    }
    EXPECT_EQ(trim_white(" \t allow \r\n"), "allow");
    EXPECT_EQ(trim_white(" \n "), "");
}

}  // namespace
}  // namespace tovel::pipe_protocol
