#include "pc/sensitive.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text.h"

namespace tovel::pc {
namespace {

TEST(SensitiveText, CardAndDocumentNumbers) {
    const struct {
        std::string text;
        bool refused;
    } cases[] = {
        {"", false},
        {"nothing to see here", false},
        {"4111 1111 1111 1111", true},
        {"4111 1111 1111 1112", false},   // checksum fails
        {"4111-1111.1111 1111", true},    // mixed separators keep one group
        {"4111,1111,1111,1111", false},   // commas split it into four groups
        {"4111\t1111 1111 1111", false},  // a tab closes the group too
        {"0000000000000", true},          // thirteen zeros: length 13, sum 0
        {"000000000000", false},          // twelve are never checked
        {"41111111111111110000", false},  // 20 digits: one group, too long to check
        {"4111111111111111 0000", false},
        {"card 4111111111111111 ok", true},
        {"número:4111111111111111", true},  // the colon only closes the group before it
        {"á4111111111111111é", true},
        {"123.456.789-09", true},
        {"x9123.456.789-0912y", true},
        {"12345678909", false},
        {"123.456.789/09", false},
        {"123.456.789-0", false},      // 13 characters: only the card test could refuse
        {"１２３.456.789-09", false},  // only ASCII digits count
    };
    for (const auto& c : cases) EXPECT_EQ(guard_sensitive_text(c.text), c.refused) << c.text;
}

TEST(SensitiveText, WholeMegabyteInOneCall) {
    std::string text;
    while (text.size() < (1u << 20)) text += "12 34-56.78 abc, ";
    EXPECT_FALSE(guard_sensitive_text(text));
    text += "4111 1111 1111 1111";
    EXPECT_TRUE(guard_sensitive_text(text));
}

TEST(SensitiveText, RefusalInBothLanguages) {
    core::set_english_ui(true);
    EXPECT_EQ(sensitive_text_refusal(), "Tovel doesn't type card numbers or documents.");
    core::set_english_ui(false);
    EXPECT_EQ(sensitive_text_refusal(), "O Tovel não digita números de cartão nem documentos.");
}

}  // namespace
}  // namespace tovel::pc
