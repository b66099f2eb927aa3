#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "settings/codec.h"
#include "settings/settings.h"
#include "support/temp_env.h"

namespace tovel::settings {
namespace {

const std::filesystem::path kTestdata = TOVEL_SETTINGS_TESTDATA;

// The text without whitespace outside strings.
std::string minify(std::string_view text) {
    std::string out;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            out.push_back(c);
            if (c == '\\') {
                out.push_back(text[++i]);
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
            out.push_back(c);
        } else if (c != ' ' && c != '\n') {
            out.push_back(c);
        }
    }
    return out;
}

TEST(SettingsWriter, FloatRules) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<double, const char*> cases[] = {
        {1, "1.0"},
        {15, "15.0"},
        {0.12, "0.12"},
        {-2.5, "-2.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e15, "1000000000000000.0"},
        {9007199254740993.0, "9007199254740992.0"},
        {1e16, "1e+16"},
        {1.2345678901234568e17, "1.2345678901234568e+17"},
        {1e300, "1e+300"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {0.00001, "0.00001"},
        {0.000015, "0.000015"},
        {0.000001, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {-1.5e-7, "-1.5e-7"},
        {5e-324, "5e-324"},
        {std::nan(""), "null"},
        {inf, "null"},
        {-inf, "null"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(detail::format_float(value), text) << text;
    }
}

TEST(SettingsWriter, StringRules) {
    const std::pair<std::string, const char*> cases[] = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"C:\\dir", R"("C:\\dir")"},
        {"a\nb\tc\rd\be\ff", R"("a\nb\tc\rd\be\ff")"},
        {std::string("\0\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")"},
        {"é / \x7f ☕", "\"é / \x7f ☕\""},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(detail::format_string(value), text) << text;
    }
}

TEST(SettingsWriter, DefaultRecordMatchesItsGoldenAndReadsBack) {
    const std::string golden = test::read_file(kTestdata / "default.json");
    const std::string text = settings_file_text(default_settings());
    EXPECT_EQ(text, golden);
    EXPECT_TRUE(text.starts_with("{\n  \"soundEnabled\": true,\n"));
    EXPECT_TRUE(text.ends_with("\n  \"priorityDomains\": []\n}"));
    auto back = settings_from_text(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, default_settings());
}

TEST(SettingsWriter, FullFileRoundTripsByteForByte) {
    const std::string golden = test::read_file(kTestdata / "full.json");
    auto record = settings_from_text(golden);
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(settings_file_text(*record), golden);
    EXPECT_EQ(record->otherKeys.size(), 3u);

    // The compact form and the in-memory form hold the same.
    std::string compact = "prefix:";
    settings_to_json(*record, compact);
    EXPECT_EQ(compact, "prefix:" + minify(golden));
    auto parsed = core::parse_json(golden);
    ASSERT_TRUE(parsed);
    const core::Json value = settings_to_value(*record);
    EXPECT_EQ(value, *parsed);
    EXPECT_EQ(value.dump(), parsed->dump());  // same order, same number kinds
    auto from_value = settings_from_json_value(value);
    ASSERT_TRUE(from_value);
    EXPECT_EQ(*from_value, *record);
}

TEST(SettingsWriter, WritesWhatItHoldsNotWhatItWasGiven) {
    auto record =
        settings_from_text(R"({"soundEnabled":true,"soundVolume":1,"autoCloseInterval":15,)"
                           R"("absenceInterval":180,"activeIntegrations":[],"screen":"primary",)"
                           R"("autostart":false,"hooksInstalled":false,)"
                           R"("zeta":{"b":1.50,"a":-7,"n":null},)"
                           R"("pcCaps":{"a":"tools","Z":"screen","é":"x"},)"
                           R"("customTheme":{"glow":true,"name":"N"},"alpha":1e2})");
    ASSERT_TRUE(record) << record.error();
    record->dockPos = std::nan("");
    std::string text;
    settings_to_json(*record, text);
    for (
        const char* part : {
            R"("soundVolume":1.0,)",                            // an integer given for a float
            R"("dockPos":null,)",                               // not finite
            R"("pcCaps":{"Z":"screen","a":"tools","é":"x"},)",  // sorted by bytes
            R"("customTheme":{"name":"N","base":"#E77550","ink":"#2A130B"},)",  // unknown member
                                                                                // dropped
            R"("priorityDomains":[],"zeta":{"b":1.5,"a":-7,"n":null},"alpha":100.0})",  // catch-all
                                                                                        // last
        }) {
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    }
    // A float written as null does not read back as one.
    auto back = settings_from_text(text);
    ASSERT_FALSE(back);
    EXPECT_TRUE(back.error().starts_with("invalid type: null, expected f64 at line 1 column "))
        << back.error();
}

TEST(SettingsWriter, FreeValuesKeepTheirNumberKinds) {
    Settings s = default_settings();
    s.liquidTokens = core::Json::object();
    (*s.liquidTokens)["u"] = std::numeric_limits<std::uint64_t>::max();
    (*s.liquidTokens)["i"] = std::numeric_limits<std::int64_t>::min();
    (*s.liquidTokens)["f"] = 2.0;
    (*s.liquidTokens)["inf"] = std::numeric_limits<double>::infinity();
    std::string text;
    settings_to_json(s, text);
    EXPECT_NE(
        text.find(
            R"("liquidTokens":{"u":18446744073709551615,"i":-9223372036854775808,"f":2.0,"inf":null},)"),
        std::string::npos)
        << text;
    EXPECT_TRUE(settings_to_value(s)["liquidTokens"]["inf"].is_null());
}

}  // namespace
}  // namespace tovel::settings
