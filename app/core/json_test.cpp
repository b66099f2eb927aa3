#include "core/json.h"

#include <gtest/gtest.h>

namespace tovel::core {
namespace {

TEST(ParseJson, KeepsOrderFirstPlaceAndNumberKinds) {
    auto v = parse_json(R"({"b":1,"a":2.0,"c":3e0,"b":4})");
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(v->dump(), R"({"b":4,"a":2.0,"c":3.0})");
    EXPECT_TRUE((*v)["b"].is_number_integer());
    EXPECT_TRUE((*v)["a"].is_number_float());
    (*v)["z"] = 1;
    (*v)["b"] = "again";
    EXPECT_EQ(v->dump(), R"({"b":"again","a":2.0,"c":3.0,"z":1})");
}

TEST(ParseJson, RefusesWhatTheStoresMustNotAccept) {
    const std::string deep_ok = std::string(128, '[') + std::string(128, ']');
    const std::string too_deep = std::string(129, '[') + std::string(129, ']');
    struct Case {
        std::string text;
        bool ok;
    };
    const Case cases[] = {
        {" \t\r\n null \n", true},
        {deep_ok, true},
        {too_deep, false},
        {"\xEF\xBB\xBF{}", false},          // byte-order mark
        {"{\"a\":\"\xC3\"}", false},         // invalid UTF-8 in a string
        {"{} x", false},                     // trailing text
        {"", false},
        {"   ", false},
        {"{\"a\":1", false},                 // truncated
        {"\f{}", false},                     // form feed is not JSON whitespace
    };
    for (const Case& c : cases) {
        auto v = parse_json(c.text);
        EXPECT_EQ(v.has_value(), c.ok) << c.text.substr(0, 20);
        if (!v) {
            EXPECT_FALSE(v.error().empty());
        }
    }
}

TEST(ParseJson, StrictModeReportsDuplicateKeysAtAnyDepth) {
    EXPECT_TRUE(parse_json(R"({"a":{"x":1},"b":{"x":2}})", DuplicateKeys::reject));
    auto top = parse_json(R"({"a":1,"a":2})", DuplicateKeys::reject);
    ASSERT_FALSE(top);
    EXPECT_NE(top.error().find("duplicate key \"a\""), std::string::npos);
    EXPECT_FALSE(parse_json(R"([{"k":1,"k":1}])", DuplicateKeys::reject));
}

}  // namespace
}  // namespace tovel::core
