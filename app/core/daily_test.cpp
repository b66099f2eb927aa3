#include "core/daily.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/log.h"
#include "platform/fake/session.h"
#include "support/commands.h"
#include "support/temp_env.h"

namespace tovel::core::daily {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kLogon = 1'766'700'000;

struct Daily : testing::Test {
    test::TempEnv env;
    test::FixedClock clock{{2026, 12, 26, 9, 30, 0}};
    platform::fake::FakeSession session;

    // daily.json with these bytes, or none at all.
    void store(const std::optional<std::string>& bytes) {
        std::error_code ec;
        fs::remove(daily_path(), ec);
        if (bytes) test::write_file(daily_path(), *bytes);
    }
    Json due() {
        auto r = test::invoke(command_rows(session), "daily_due");
        EXPECT_TRUE(r) << r.error();
        return r ? *r : Json();
    }
};

TEST_F(Daily, TheFileIsReadStrictlyAndNeverChanged) {
    session.set_logon_time(kLogon);
    const std::string k = std::to_string(kLogon);
    const struct {
        std::optional<std::string> file;
        bool due;
    } cases[] = {
        {std::nullopt, true},
        {"", true},
        {"{}", true},
        {R"({"session":"1"})", true},
        {R"({"session":)" + k + ".0}", true},
        {R"({"session":null})", true},
        {R"({"session":99999999999999999999})", true},  // beyond 64 bits
        {R"({"session":)" + k + R"(,"session":)" + k + "}", true},
        {R"({"session":)" + k + "}x", true},
        {R"({"session":)" + k + "}{}", true},
        {"[" + k + "," + k + "]", true},
        {"[]", true},
        {"[\"" + k + "\"]", true},
        {k, true},
        {R"({"session":)" + k + "}", false},
        {" {\n \"session\" : " + k + " }\n", false},
        {R"({"seen":true,"session":)" + k + R"(,"more":[1,2]})", false},
        {R"({"seen":1,"seen":2,"session":)" + k + "}", false},  // only its own member counts
        {"[" + k + "]", false},
        // Repeats inside a value that a later key replaces are gone with it.
        {R"({"a":{"b":1,"c":{"x":1,"x":2}},"a":{"b":1},"session":)" + k + "}", false},
        {R"({"a":{"b":{"x":1,"x":9}},"a":{},"session":)" + k + "}", false},
        {R"({"a":[{"x":1,"x":2}],"a":[],"session":)" + k + "}", false},
    };
    for (const auto& c : cases) {
        store(c.file);
        EXPECT_EQ(due(), Json(c.due)) << c.file.value_or("(no file)");
        if (c.file) {
            EXPECT_EQ(test::read_file(daily_path()), *c.file);
        }
    }
    // Nothing was set aside.
    EXPECT_EQ(test::list_dir(daily_path().parent_path()), std::vector<std::string>{"daily.json"});
}

TEST_F(Daily, KeysWithinFiveOfEachOtherAreOneSession) {
    struct Case {
        std::optional<std::int64_t> logon;
        platform::LocalTime today;
        std::int64_t stored;
        bool due;
    };
    const platform::LocalTime dec26{2026, 12, 26, 9, 30, 0};
    const Case cases[] = {
        // The logon time read a few seconds apart from one start to the next.
        {kLogon + 4, dec26, kLogon, false},
        {kLogon + 5, dec26, kLogon, false},
        {kLogon - 5, dec26, kLogon, false},
        {kLogon + 6, dec26, kLogon, true},
        {kLogon - 6, dec26, kLogon, true},
        // Without a logon time the key is the local date yyyymmdd.
        {std::nullopt, dec26, 20261226, false},
        {std::nullopt, dec26, 20261221, false},                  // five days earlier
        {std::nullopt, dec26, 20261220, true},                   // six days earlier
        {std::nullopt, {2026, 12, 1, 0, 0, 1}, 20261130, true},  // the next month
        {std::nullopt, {2027, 1, 1, 0, 0, 1}, 20261231, true},   // the next year
        {0, dec26, 20261226, false},                             // a logon time of 0 is none
        // A date key stored by a session without a logon time.
        {kLogon, dec26, 20261226, true},
        {kLogon, dec26, INT64_MIN, true},
        {std::nullopt, dec26, INT64_MAX, true},
    };
    for (const auto& c : cases) {
        session.set_logon_time(c.logon);
        clock.set(c.today);
        store(R"({"session":)" + std::to_string(c.stored) + "}");
        EXPECT_EQ(due(), Json(c.due)) << c.logon.value_or(-1) << " / " << c.stored;
    }
}

TEST_F(Daily, MarkingWritesTheKeyCompactlyAndEndsTheDueState) {
    const auto rows = command_rows(session);
    for (auto logon : {std::optional<std::int64_t>(kLogon), std::optional<std::int64_t>()}) {
        session.set_logon_time(logon);
        store("not json");
        EXPECT_EQ(due(), Json(true));
        auto marked = test::invoke(rows, "daily_mark_shown");
        ASSERT_TRUE(marked) << marked.error();
        EXPECT_EQ(*marked, Json(nullptr));
        const std::string key = logon ? std::to_string(kLogon) : "20261226";
        EXPECT_EQ(test::read_file(daily_path()), R"({"session":)" + key + "}");
        EXPECT_EQ(due(), Json(false));
    }
}

TEST_F(Daily, AFailedWriteIsTheCommandsError) {
    session.set_logon_time(kLogon);
    // A file where the local folder should be: nothing can be written under it.
    fs::create_directories(local_dir().parent_path());
    test::write_file(local_dir(), "in the way");
    auto expected = daily_mark_shown(session);
    ASSERT_TRUE(expected);
    auto marked = test::invoke(command_rows(session), "daily_mark_shown");
    ASSERT_FALSE(marked);
    EXPECT_EQ(marked.error(), *expected);
    EXPECT_FALSE(marked.error().empty());
    EXPECT_EQ(due(), Json(true));
}

}  // namespace
}  // namespace tovel::core::daily
