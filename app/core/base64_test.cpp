#include "core/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace tovel::core {
namespace {

TEST(EncodeBase64, StandardAlphabetWithPadding) {
    // RFC 4648, section 10, and both ends of the alphabet.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xfb\xff\xbf", "+/+/"},
        {std::string("\0\0\0", 3), "AAAA"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(encode_base64(bytes), text);
        EXPECT_EQ(base64_length(bytes.size()), text.size());
    }
}

// Large inputs are encoded in pieces; the pieces join without padding between them.
TEST(EncodeBase64, LargeInputIsOneText) {
    const std::string bytes(3 * 1024 * 1024 * 2 + 1, '\0');
    const std::string text = encode_base64(bytes);
    ASSERT_EQ(text.size(), base64_length(bytes.size()));
    EXPECT_EQ(text.find_first_not_of('A'), text.size() - 2);
    EXPECT_TRUE(text.ends_with("AA=="));
}

// Mail keeps what this refuses as written, so the refusals matter as much as the bytes.
TEST(DecodeBase64, WholeGroupsWithPaddingOnly) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"", ""},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9vYmFy", "foobar"},
        {"+/+/", "\xfb\xff\xbf"},
        {"AAAA", std::string("\0\0\0", 3)},
        {"Zg", std::nullopt},        // padding missing
        {"Zg=", std::nullopt},       // padding cut short
        {"Zg==Zg==", std::nullopt},  // data after the padding
        {"Z===", std::nullopt},      // a group of one character
        {"Zm9v\r\nYmFy", std::nullopt},
        {"Zm-v", std::nullopt},  // the URL-safe alphabet
        {"Zm=v", std::nullopt},
    };
    for (const auto& [text, bytes] : cases) EXPECT_EQ(decode_base64(text), bytes) << text;
    const std::string big(100'000, '\x5a');
    EXPECT_EQ(decode_base64(encode_base64(big)), big);
}

}  // namespace
}  // namespace tovel::core
