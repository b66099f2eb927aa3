#include "core/base64.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tovel::core
