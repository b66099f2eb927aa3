#include "core/pomodoro_history.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/log.h"
#include "support/commands.h"
#include "support/temp_env.h"

namespace tovel::core::pomodoro {
namespace {

namespace fs = std::filesystem;

struct PomodoroHistory : testing::Test {
    test::TempEnv env;
    test::FixedClock clock{{2026, 12, 26, 9, 30, 5}};
    std::vector<CommandSpec> rows = command_rows();
};

TEST_F(PomodoroHistory, SaveTakesListsOnly) {
    const struct {
        Json args;
        std::optional<std::string> error;  // nothing: written
        std::string file;                  // the file afterwards ("" for none)
    } cases[] = {
        {{{"list", Json::object({{"at", 1}})}}, "not a list", ""},
        {{{"list", 25}}, "not a list", ""},
        {{{"list", "[]"}}, "not a list", ""},
        {{{"list", nullptr}}, "not a list", ""},
        {{{"list", Json::array()}}, std::nullopt, "[]"},
        {{{"list",
           Json::parse(
               R"([{"at":1766700000000,"min":25,"intent":"write \"it\""},{"at":2.5,"min":10,"extra":true}])")}},
         std::nullopt,
         R"([{"at":1766700000000,"min":25,"intent":"write \"it\""},{"at":2.5,"min":10,"extra":true}])"},
        // Whatever the page sends inside the list is kept as it is.
        {{{"list", Json::parse(R"([1,"two",null,{}])")}}, std::nullopt, R"([1,"two",null,{}])"},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        fs::remove(pomodoro_history_path(), ec);
        auto r = test::invoke(rows, "pomodoro_history_save", c.args);
        if (c.error) {
            ASSERT_FALSE(r) << c.args.dump();
            EXPECT_EQ(r.error(), *c.error);
            EXPECT_FALSE(fs::exists(pomodoro_history_path())) << c.args.dump();
        } else {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(*r, Json(nullptr));
            EXPECT_EQ(test::read_file(pomodoro_history_path()), c.file);
            auto back = test::invoke(rows, "pomodoro_history_load");
            ASSERT_TRUE(back);
            EXPECT_EQ(json_text(*back), c.file);
        }
    }
    // A refused value leaves the stored list alone.
    ASSERT_TRUE(test::invoke(rows, "pomodoro_history_save", {{"list", Json::array({1})}}));
    EXPECT_FALSE(test::invoke(rows, "pomodoro_history_save", {{"list", 7}}));
    EXPECT_EQ(test::read_file(pomodoro_history_path()), "[1]");
    EXPECT_FALSE(test::invoke(rows, "pomodoro_history_save"));  // no list at all
    EXPECT_EQ(test::read_file(pomodoro_history_path()), "[1]");
}

TEST_F(PomodoroHistory, LoadAnswersTheStoredValueOrAnEmptyList) {
    auto load = [&] {
        auto r = test::invoke(rows, "pomodoro_history_load");
        EXPECT_TRUE(r);
        return r ? json_text(*r) : std::string();
    };
    EXPECT_EQ(load(), "[]");  // no file
    test::write_file(pomodoro_history_path(), R"({"not":"a list"})");
    EXPECT_EQ(load(), R"({"not":"a list"})");  // as it is stored

    test::write_file(pomodoro_history_path(), R"([{"at":1,"min":25})");
    EXPECT_EQ(load(), "[]");
    EXPECT_FALSE(fs::exists(pomodoro_history_path()));
    const fs::path kept = data_dir() / "pomodoro-history.json.corrupt-20261226-093005";
    EXPECT_EQ(test::read_file(kept), R"([{"at":1,"min":25})");
    EXPECT_EQ(test::log_lines().size(), 1u);
    // The next save writes a fresh file beside the one set aside.
    ASSERT_TRUE(test::invoke(rows, "pomodoro_history_save", {{"list", Json::array()}}));
    EXPECT_EQ(load(), "[]");
    EXPECT_TRUE(fs::exists(kept));
}

TEST_F(PomodoroHistory, AFailedWriteIsTheCommandsError) {
    fs::create_directories(data_dir().parent_path());
    test::write_file(data_dir(), "in the way");
    auto r = test::invoke(rows, "pomodoro_history_save", {{"list", Json::array()}});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error(), "not a list");
    EXPECT_FALSE(r.error().empty());
}

}  // namespace
}  // namespace tovel::core::pomodoro
