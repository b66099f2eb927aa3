#include "core/command.h"

#include <gtest/gtest.h>

#include "core/host.h"

namespace tovel::core {
namespace {

TEST(CommandTexts, ArgumentErrorsNameKeyAndCommand) {
    EXPECT_EQ(missing_arg_error("save_settings", "settings"), "command save_settings missing required key settings");
    EXPECT_EQ(invalid_arg_error("set_paused", "paused", "invalid type: string \"x\", expected a boolean"),
              "invalid args `paused` for command `set_paused`: invalid type: string \"x\", expected a boolean");
}

TEST(EventNames, LettersDigitsAndFourMarks) {
    // Unicode letters and digits count; other marks, blanks and broken UTF-8 do not.
    for (const char* ok : {"hook", "plan-usage", "a/b:c_d", "X9", "ação", "日本", "٣"}) {
        EXPECT_TRUE(valid_event_name(ok)) << ok;
    }
    for (const char* bad : {"", "a b", "a.b", "a\"b", "a\u00a0b", "\xC3", "a\xC0\x80", "→"}) {
        EXPECT_FALSE(valid_event_name(bad)) << bad;
    }
}

}  // namespace
}  // namespace tovel::core
