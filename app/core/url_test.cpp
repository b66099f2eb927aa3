#include "core/url.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

namespace tovel::core::url {
namespace {

TEST(PercentDecode, HexPairsBecomeBytesAndEverythingElseStays) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"a%20b", "a b"},
        {"%E2%9C%93%e2%9c%93", "\u2713\u2713"},  // either case of hex digit
        {"%2F..%2f", "/../"},
        {"%00", std::string_view("\0", 1)},
        {"100%", "100%"},      // a "%" at the end
        {"%4", "%4"},          // one digit short
        {"%zz%4g", "%zz%4g"},  // not hex
        {"%%41", "%A"},
        {"+", "+"},  // a plus is no space here
        {"", ""},
    };
    for (const auto& [text, decoded] : cases) EXPECT_EQ(percent_decode(text), decoded) << text;
}

}  // namespace
}  // namespace tovel::core::url
