#include "core/utf8.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

namespace tovel::core {
namespace {

TEST(Utf8, AppendsEachLength) {
    std::string out;
    for (char32_t c : {U'a', U'é', U'☕', U'𝄞'}) append_utf8(out, c);
    EXPECT_EQ(out, "aé☕𝄞");
}

TEST(Utf8, SequenceAtLeadByte) {
    using Seq = std::pair<std::size_t, std::size_t>;
    auto at = [](std::string_view s) {
        const Utf8Sequence seq = utf8_sequence(s, 0);
        return std::pair(seq.size, seq.valid);
    };
    EXPECT_EQ(at("a"), Seq(1, 1));
    EXPECT_EQ(at("\xe2\x98\x95"), Seq(3, 3));
    EXPECT_EQ(at("\xe2\x98"), Seq(3, 2));      // cut off
    EXPECT_EQ(at("\xe0\x80\x80"), Seq(3, 1));  // overlong
    EXPECT_EQ(at("\xed\xa0\x80"), Seq(3, 1));  // surrogate
    EXPECT_EQ(at("\xf4\x90\x80\x80"), Seq(4, 1));
    EXPECT_EQ(at("\x80"), Seq(0, 0));
    EXPECT_EQ(at("\xc0\xaf"), Seq(0, 0));
}

TEST(Utf8, ValidText) {
    const std::pair<std::string, bool> texts[] = {
        {"plain", true},         {"café ☕ 𝄞", true},          {"caf\xe9", false},
        {"\xc3", false},         {"\xe2\x82", false},         {"\xc0\xaf", false},
        {"\xed\xa0\x80", false}, {"\xf4\x90\x80\x80", false}, {std::string("a\0b", 3), true},
    };
    for (const auto& [bytes, valid] : texts) EXPECT_EQ(valid_utf8(bytes), valid) << bytes;
}

TEST(Utf8, ValidTextToCodePointsAndBack) {
    const std::string text = "a\u00e9\u2615\U0001D11E";
    EXPECT_EQ(decode_valid_utf8(text), U"a\u00e9\u2615\U0001D11E");
    EXPECT_EQ(encode_utf8(decode_valid_utf8(text)), text);
    // A character cut at the end is taken as far as it goes, never read past it.
    EXPECT_EQ(utf8_char_at("\xe2\x98", 0).length, 2u);
    EXPECT_EQ(decode_valid_utf8("\xe2\x98").size(), 1u);
}

TEST(Utf8, TrimsUnicodeWhiteSpaceOnly) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"  plain\t\n", "plain"},
        {"\u3000\u00a0caf\u00e9\u2029\u0085", "caf\u00e9"},
        {"\u200ba b\u200b", "\u200ba b\u200b"},  // zero-width space is not white space
        {"\u2028\u205f", ""},
        {"", ""},
        {"x\u2615 ", "x\u2615"},
    };
    for (const auto& [text, trimmed] : cases) EXPECT_EQ(trim_white_space(text), trimmed) << text;
}

TEST(Utf8, LowerCaseBeyondAscii) {
    const std::pair<char32_t, char32_t> cases[] = {
        {U'A', U'a'}, {U'z', U'z'}, {U'É', U'é'}, {U'Ç', U'ç'},
        {U'Δ', U'δ'}, {U'Ж', U'ж'}, {U'7', U'7'}, {U'あ', U'あ'},
    };
    for (const auto& [upper, lower] : cases)
        EXPECT_EQ(lower_char(upper), lower) << static_cast<unsigned>(upper);
}

}  // namespace
}  // namespace tovel::core
