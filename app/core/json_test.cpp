#include "core/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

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
        {std::string("123\0", 4), false},   // the parser takes a NUL for the end
        {std::string("{}\0 x", 5), false},
        {std::string(" 1 \0", 4), false},
        {std::string("\0", 1), false},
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

TEST(ParseJson, ANulByteAfterTheValueIsPlaced) {
    auto v = parse_json(std::string("{\n\"a\":1}\0", 9));
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error(), "trailing characters: a NUL byte at line 2 column 7");
}

TEST(ParseJson, ALargeObjectKeepsFirstPlacesAndLastValues) {
    std::string text = "{";
    for (int i = 0; i < 40; ++i) {
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    }
    text += "\"k3\":\"again\",\"k39\":null,\"z\":1}";
    DuplicateKeySet twice;
    auto v = parse_json(text, twice);
    ASSERT_TRUE(v) << v.error();
    ASSERT_EQ(v->size(), 41u);
    EXPECT_EQ(v->begin().key(), "k0");
    EXPECT_EQ((*v)["k3"], "again");
    EXPECT_EQ(std::next(v->begin(), 3).key(), "k3");
    EXPECT_EQ(std::prev(v->end()).key(), "z");
    EXPECT_TRUE(twice.contains(*v, "k3"));
    EXPECT_TRUE(twice.contains(*v, "k39"));
    EXPECT_FALSE(twice.contains(*v, "k4"));
    EXPECT_FALSE(parse_json(text, DuplicateKeys::reject));
}

// The set names the object that held the key twice, at any depth, and the
// document it was made for (a copy is another document).
TEST(ParseJson, DuplicateKeysAreNotedByTheirObject) {
    DuplicateKeySet twice;
    auto v = parse_json(R"({"a":{"x":1,"x":2},"b":[{"x":3},{"y":1,"y":2}],"x":0})", twice);
    ASSERT_TRUE(v) << v.error();
    const Json& doc = *v;
    EXPECT_EQ(doc["a"]["x"], 2);
    EXPECT_TRUE(twice.contains(doc["a"], "x"));
    EXPECT_FALSE(twice.contains(doc, "x"));
    EXPECT_FALSE(twice.contains(doc["b"][0], "x"));
    EXPECT_TRUE(twice.contains(doc["b"][1], "y"));
    EXPECT_FALSE(twice.contains(doc["b"][1], "x"));
    EXPECT_FALSE(twice.contains(doc["b"], "y"));  // not an object
    const Json copy = doc;
    EXPECT_FALSE(twice.contains(copy["a"], "x"));

    DuplicateKeySet none;
    ASSERT_TRUE(parse_json(R"({"a":{"x":1},"b":{"x":2}})", none));
    EXPECT_TRUE(none.empty());
}

// A key given again at an outer level replaces the value that held the inner
// repeats: they go with it (the outer key itself stays noted), and the document
// reads as it does unnoted.
TEST(ParseJson, DuplicatesInsideAReplacedValueGoWithIt) {
    struct Case {
        const char* text;
        const char* doc;
        std::size_t noted;  // repeats noted in the objects the document holds
    };
    const Case cases[] = {
        {R"({"schemaVersion":1,"turns":[{"a":1,"a":2}],"turns":0})",
         R"({"schemaVersion":1,"turns":0})", 1},
        {R"({"a":{"b":1,"c":{"x":1,"x":2}},"a":{"b":1}})", R"({"a":{"b":1}})", 1},
        {R"({"a":{"b":{"x":1,"x":9}},"a":{}})", R"({"a":{}})", 1},
        {R"({"a":[{"x":1,"x":2}],"a":[]})", R"({"a":[]})", 1},
        {R"([{"a":{"x":1,"x":2},"a":[{"y":1,"y":2}]}])", R"([{"a":[{"y":2}]}])", 2},
    };
    for (const Case& c : cases) {
        DuplicateKeySet twice;
        auto v = parse_json(c.text, twice);
        ASSERT_TRUE(v) << c.text << ": " << v.error();
        EXPECT_EQ(json_text(*v), c.doc) << c.text;
        EXPECT_EQ(json_text(*parse_json(c.text)), c.doc) << c.text;
        // Nothing noted for objects that are gone: only what the document holds.
        std::vector<const Json*> todo{&*v};
        std::size_t noted_inside = 0;
        while (!todo.empty()) {
            const Json* at = todo.back();
            todo.pop_back();
            for (auto it = at->begin(); at->is_structured() && it != at->end(); ++it) {
                if (at->is_object() && twice.contains(*at, it.key())) ++noted_inside;
                todo.push_back(&*it);
            }
        }
        EXPECT_EQ(noted_inside, c.noted) << c.text;
    }
}

TEST(JsonText, WritesWhatThePagesReceive) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        Json value;
        const char* text;
    };
    const Case cases[] = {
        {0.00001, "0.00001"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {0.000001, "1e-6"},
        {2.0, "2.0"},
        {-0.0, "-0.0"},
        {0.1, "0.1"},
        {std::nan(""), "null"},
        {inf, "null"},
        {1, "1"},
        {-7, "-7"},
        {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
        {nullptr, "null"},
        {true, "true"},
        {"q\"b\\ n\n u\x01 é / \x7f", "\"q\\\"b\\\\ n\\n u\\u0001 é / \x7f\""},
        {std::string("a\xff\xc3(b"), "\"a\xEF\xBF\xBD\xEF\xBF\xBD(b\""},  // not UTF-8
        {std::string("\xed\xa0\x80"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate
        {Json::parse(R"({"z":[1,2.5,{}],"a":[]})"), R"({"z":[1,2.5,{}],"a":[]})"},
    };
    for (const Case& c : cases) EXPECT_EQ(json_text(c.value), c.text) << c.text;
}

}  // namespace
}  // namespace tovel::core
