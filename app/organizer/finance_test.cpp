#include "organizer/finance.h"

#include <gtest/gtest.h>

#include "ai/testing.h"

namespace tovel::organizer {
namespace {

using namespace std::chrono_literals;
using Ids = std::vector<std::string>;

constexpr std::string_view kA = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";
constexpr std::string_view kB = "FFFFFFFF-0000-1111-2222-333333333333";

TEST(FinanceItems, ParsedFromTypedOrPastedText) {
    const std::string a(kA), b(kB);
    const struct {
        std::string text;
        Ids ids;
    } cases[] = {
        {"", {}},
        {a, {a}},
        {a + " \"" + a + "\"", {a}},
        {"'\"" + a + "\"' , " + b, {a, b}},
        {a + "\n" + b, {a, b}},
        {b + ";" + a + "," + b, {b, a}},
        {"\t" + a + "\u00A0\u2003" + b + "\r\n", {a, b}},
        // Letter case is part of the id.
        {b + " ffffffff-0000-1111-2222-333333333333", {b, "ffffffff-0000-1111-2222-333333333333"}},
        // A dash out of place, a missing digit, a stray letter, typographic quotes.
        {"0a1b2c3d4-e5f-6789-abcd-ef0123456789", {}},
        {"0a1b2c3d-4e5f-6789-abcd-ef012345678", {}},
        {"0a1b2c3d-4e5f-6789-abcd-ef012345678g", {}},
        {"\u201C" + a + "\u201D", {}},
        {"items: " + a, {a}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_item_ids(c.text), c.ids) << c.text;
}

TEST(FinanceApiKey, ReusedUntilItsLifeEnds) {
    auto clock = std::make_shared<local_ai::testkit::ManualClock>();
    ApiKeyCache cache(clock);
    EXPECT_FALSE(cache.fresh());

    cache.store("k1");
    clock->advance(5'999s);
    EXPECT_EQ(cache.fresh(), "k1");
    clock->advance(999ms);
    EXPECT_EQ(cache.fresh(), "k1");  // whole seconds: still 5,999
    clock->advance(1ms);
    EXPECT_FALSE(cache.fresh());

    cache.store("k2");
    EXPECT_EQ(cache.fresh(), "k2");
    cache.clear();
    EXPECT_FALSE(cache.fresh());
}

TEST(FinanceJson, FieldRules) {
    const core::Json v = core::Json::parse(R"({
        "s": "text", "empty": "", "n": 2, "f": 2.0, "neg": -3, "big": 18446744073709551615,
        "obj": {}, "results": [{"id": 1}, {"id": 2}]
    })");
    EXPECT_EQ(json_str(v, "s"), "text");
    EXPECT_EQ(json_str(v, "n"), "");
    EXPECT_EQ(json_str(v, "missing"), "");
    EXPECT_EQ(json_opt_str(v, "s"), "text");
    EXPECT_FALSE(json_opt_str(v, "empty"));
    EXPECT_FALSE(json_opt_str(v, "obj"));

    EXPECT_EQ(json_num(v, "n"), 2.0);
    EXPECT_EQ(json_num(v, "f"), 2.0);
    EXPECT_EQ(json_num(v, "neg"), -3.0);
    EXPECT_FALSE(json_num(v, "s"));

    EXPECT_EQ(json_int(v, "n"), 2);
    EXPECT_EQ(json_int(v, "neg"), -3);
    EXPECT_FALSE(json_int(v, "f"));
    EXPECT_FALSE(json_int(v, "big"));
    EXPECT_FALSE(json_int(v, "s"));

    ASSERT_EQ(json_results(v).size(), 2u);
    EXPECT_EQ(json_results(v)[1]["id"], 2);
    EXPECT_TRUE(json_results(core::Json::parse(R"({"results": {}})")).empty());

    // A value that is no object has no fields.
    const core::Json list = core::Json::parse(R"([{"s": "x"}])");
    EXPECT_EQ(json_str(list, "s"), "");
    EXPECT_FALSE(json_num(list, "s"));
    EXPECT_TRUE(json_results(list).empty());
}

}  // namespace
}  // namespace tovel::organizer
