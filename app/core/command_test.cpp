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

TEST(CommandTexts, APackedErrorKeepsItsCodeTextAndDataAndReadsAsItsText) {
    Json data = Json::object();
    data["undo"] = Json::array({Json::object({{"kind", "created"}, {"path", "/h/D"}})});
    const std::string packed =
        packed_error({"partial", "/h/c: Permission denied (os error 13)", data});
    auto back = unpack_error(packed);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->code, "partial");
    EXPECT_EQ(back->text, "/h/c: Permission denied (os error 13)");
    EXPECT_EQ(back->data, data);
    EXPECT_EQ(error_text(packed), back->text);
    // Plain texts, and texts that only look packed, stay as they are.
    for (std::string plain : {std::string("exists:a.txt"), std::string("\x1etovel-error:{"),
                              std::string("\x1etovel-error:{\"text\":\"t\"}")}) {
        EXPECT_FALSE(unpack_error(plain)) << plain;
        EXPECT_EQ(error_text(plain), plain);
    }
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
