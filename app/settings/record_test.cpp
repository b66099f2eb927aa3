#include <gtest/gtest.h>

#include <functional>

#include "core/command.h"
#include "settings/command_arg.h"
#include "settings/settings.h"

namespace tovel::settings {
namespace {

// The eight members without a default, with values other than the defaults.
const std::pair<std::string_view, std::string_view> kRequired[] = {
    {"soundEnabled", "false"},
    {"soundVolume", "0.1"},
    {"autoCloseInterval", "20"},
    {"absenceInterval", "200.5"},
    {"activeIntegrations", R"(["integration_github"])"},
    {"screen", R"("cursor")"},
    {"autostart", "true"},
    {"hooksInstalled", "true"},
};

// An object of the required members (less `drop`) followed by `extra`.
std::string doc(std::string_view extra = "", std::initializer_list<std::string_view> drop = {}) {
    std::string out = "{";
    for (const auto& [key, value] : kRequired) {
        if (std::find(drop.begin(), drop.end(), key) != drop.end()) continue;
        if (out.size() > 1) out += ',';
        out += '"' + std::string(key) + "\":" + std::string(value);
    }
    if (!extra.empty()) out += (out.size() > 1 ? "," : "") + std::string(extra);
    return out + "}";
}

Settings required_only() {
    Settings s = default_settings();
    s.soundEnabled = false;
    s.soundVolume = 0.1;
    s.autoCloseInterval = 20;
    s.absenceInterval = 200.5;
    s.activeIntegrations = {"integration_github"};
    s.screen = "cursor";
    s.autostart = true;
    s.hooksInstalled = true;
    return s;
}

struct Case {
    const char* name;
    std::string json;
    std::string error;  // empty: the text reads
    std::function<void(const Settings&)> check = {};
    bool text_only = false;  // a key twice: only text can hold it
};

std::vector<Case> reading_cases() {
    return {
        // Which members may be absent.
        {"empty object", "{}", "missing field `soundEnabled`"},
        {"only the eight required", doc(), "",
         [](const Settings& s) { EXPECT_EQ(s, required_only()); }},
        {"lacking only screen", doc("", {"screen"}), "missing field `screen`"},
        {"first missing in declaration order", doc("", {"hooksInstalled", "soundVolume"}),
         "missing field `soundVolume`"},
        {"type error before a missing key", R"({"soundVolume":"loud"})",
         R"(invalid type: string "loud", expected f64)"},
        {"keys are case-sensitive", doc(R"("SoundEnabled":true)", {"soundEnabled"}),
         "missing field `soundEnabled`"},

        // Value kinds.
        {"integer for a float", doc(R"("soundVolume":1)", {"soundVolume"}), "",
         [](const Settings& s) { EXPECT_EQ(s.soundVolume, 1.0); }},
        {"u32 integer", doc(R"("waCloseAfter":8,"waterCup":4294967295)"), "",
         [](const Settings& s) {
             EXPECT_EQ(s.waCloseAfter, 8u);
             EXPECT_EQ(s.waterCup, 4294967295u);
         }},
        {"u32 with a fraction", doc(R"("waCloseAfter":8.0)"),
         "invalid type: floating point `8.0`, expected u32"},
        {"u32 with an exponent", doc(R"("waterEvery":3e1)"),
         "invalid type: floating point `30.0`, expected u32"},
        {"u32 negative", doc(R"("waterGoal":-1)"), "invalid value: integer `-1`, expected u32"},
        {"u32 too large", doc(R"("waterCup":4294967296)"),
         "invalid value: integer `4294967296`, expected u32"},
        {"u32 list element", doc(R"("waterCups":[200,1.5])"),
         "invalid type: floating point `1.5`, expected u32"},
        {"null for a text", doc(R"("language":null)"), "invalid type: null, expected a string"},
        {"null for a flag", doc(R"("soundEnabled":null)", {"soundEnabled"}),
         "invalid type: null, expected a boolean"},
        {"text for a flag", doc(R"("mediaPlayer":"true")"),
         R"(invalid type: string "true", expected a boolean)"},
        {"list element of the wrong type", doc(R"("newsHidden":["a.com",3])"),
         "invalid type: integer `3`, expected a string"},
        {"text instead of a list", doc(R"("activeIntegrations":"x")", {"activeIntegrations"}),
         R"(invalid type: string "x", expected a sequence)"},
        {"list instead of a map", doc(R"("shortcuts":[])"),
         "invalid type: sequence, expected a map"},
        {"map value of the wrong type", doc(R"("chatModels":{"openai":true})"),
         "invalid type: boolean `true`, expected a string"},
        {"map keys sorted, last value kept",
         doc(R"("chatModels":{"openai":"a","gemini":"b","openai":"c"})"), "",
         [](const Settings& s) {
             EXPECT_EQ(s.chatModels, (TextMap{{"gemini", "b"}, {"openai", "c"}}));
         }},
        {"liquidTokens null", doc(R"("liquidTokens":null)"), "",
         [](const Settings& s) { EXPECT_FALSE(s.liquidTokens); }},
        {"liquidTokens kept as given", doc(R"("liquidTokens":{"b":1,"a":[1.5,-2,"x",{}]})"), "",
         [](const Settings& s) {
             ASSERT_TRUE(s.liquidTokens);
             EXPECT_EQ(s.liquidTokens->dump(), R"({"b":1,"a":[1.5,-2,"x",{}]})");
         }},

        // The catch-all.
        {"undeclared keys in first-read order",
         doc(R"("recipes":[1],"facts":{"a":null},"recipes":[2],"SoundEnabled":0)"), "",
         [](const Settings& s) {
             EXPECT_EQ(s.otherKeys.dump(),
                       R"({"recipes":[2],"facts":{"a":null},"SoundEnabled":0})");
         }},
        {"known key twice",
         doc(R"("theme":"dark","theme":"light")"),
         "duplicate field `theme`",
         {},
         true},
        {"required key twice", doc(R"("screen":"primary")"), "duplicate field `screen`", {}, true},

        // The whole-record forms.
        {"top-level array", "[]", "invalid type: sequence, expected struct Settings"},
        {"top-level null", "null", "invalid type: null, expected struct Settings"},
        {"top-level text", R"("x")", R"(invalid type: string "x", expected struct Settings)"},
        {"top-level number", "5", "invalid type: integer `5`, expected struct Settings"},

        // Sub-records.
        {"pomodoro one member", doc(R"("pomodoro":{"focus":50,"color":"red"})"), "",
         [](const Settings& s) {
             EXPECT_EQ(s.pomodoro, (PomodoroPref{50, 5, 15, 4}));
         }},
        {"pomodoro empty object", doc(R"("pomodoro":{})"), "",
         [](const Settings& s) {
             EXPECT_EQ(s.pomodoro, (PomodoroPref{25, 5, 15, 4}));
         }},
        {"pomodoro is not clamped", doc(R"("pomodoro":{"focus":0})"), "",
         [](const Settings& s) { EXPECT_EQ(s.pomodoro.focus, 0u); }},
        {"pomodoro empty array", doc(R"("pomodoro":[])"), "",
         [](const Settings& s) {
             EXPECT_EQ(s.pomodoro, (PomodoroPref{25, 5, 15, 4}));
         }},
        {"pomodoro array of one", doc(R"("pomodoro":[50])"), "",
         [](const Settings& s) {
             EXPECT_EQ(s.pomodoro, (PomodoroPref{50, 5, 15, 4}));
         }},
        {"pomodoro array of five", doc(R"("pomodoro":[1,2,3,4,5])"),
         "invalid length 5, expected struct PomodoroPref with at most 4 elements"},
        {"pomodoro null", doc(R"("pomodoro":null)"),
         "invalid type: null, expected struct PomodoroPref"},
        {"pomodoro member twice",
         doc(R"("pomodoro":{"focus":1,"focus":2})"),
         "duplicate field `focus`",
         {},
         true},
        {"shortcut entries",
         doc(R"("shortcuts":{"b":{},"a":{"enabled":false,"keys":"Ctrl+K","x":1}})"), "",
         [](const Settings& s) {
             EXPECT_EQ(s.shortcuts, (BindingMap{{"a", {"Ctrl+K", false}}, {"b", {"", true}}}));
         }},
        {"on the desktop without a spot", doc(R"("desktopTovel":{"onDesktop":true,"spot":null})"),
         "",
         [](const Settings& s) {
             EXPECT_TRUE(s.desktopTovel.onDesktop);
             EXPECT_FALSE(s.desktopTovel.spot);
         }},
        {"spot as an array", doc(R"("desktopTovel":{"spot":[10,-2.5,"layer"]})"), "",
         [](const Settings& s) {
             EXPECT_EQ(s.desktopTovel.spot, (DesktopSpot{10, -2.5, "layer"}));
         }},
        {"spot without space", doc(R"("desktopTovel":{"spot":{"x":1,"y":2}})"),
         "missing field `space`"},
        {"spot without any member", doc(R"("desktopTovel":{"spot":{}})"), "missing field `x`"},
        {"spot array too short", doc(R"("desktopTovel":{"spot":[1,2]})"),
         "invalid length 2, expected struct DesktopSpot with 3 elements"},
        {"spot of the wrong type", doc(R"("desktopTovel":{"spot":"here"})"),
         R"(invalid type: string "here", expected struct DesktopSpot)"},
        {"desktopTovel null", doc(R"("desktopTovel":null)"),
         "invalid type: null, expected struct DesktopTovelPref"},
        {"custom theme name only", doc(R"("customTheme":{"name":"Mine","glow":1})"), "",
         [](const Settings& s) {
             EXPECT_EQ(s.customTheme, (CustomTheme{"Mine", "#E77550", "#2A130B"}));
         }},
        {"priority person", doc(R"("priorityPeople":[{"id":"p","nickname":"x","at":5}])"), "",
         [](const Settings& s) {
             ASSERT_EQ(s.priorityPeople.size(), 1u);
             EXPECT_EQ(s.priorityPeople[0], (PriorityPerson{"p", "", {}, {}, "", false, 5.0}));
         }},
        {"priority person group as text", doc(R"("priorityPeople":[{"id":"p"},{"group":"true"}])"),
         R"(invalid type: string "true", expected a boolean)"},
        {"mail contact as an array", doc(R"("mailContacts":[["Bob","bob@example.com","bobby"]])"),
         "",
         [](const Settings& s) {
             EXPECT_EQ(s.mailContacts, (MailContactList{{"Bob", "bob@example.com", "bobby"}}));
         }},
        {"mail contact array too long", doc(R"("mailContacts":[["n","a","k","x"]])"),
         "invalid length 4, expected struct MailContact with at most 3 elements"},
        {"extra mail account of the wrong type", doc(R"("mailAccounts":{"extra":[{"id":1}]})"),
         "invalid type: integer `1`, expected a string"},
    };
}

core::Invocation save_call(const core::Json& settings) {
    core::Invocation call;
    call.command = "save_settings";
    call.args = core::Json::object();
    call.args["settings"] = settings;
    return call;
}

// One table for the three readers: settings.json's text, a parsed value and
// the save_settings argument.
TEST(SettingsReading, TableOfCasesForEveryReader) {
    for (const Case& c : reading_cases()) {
        SCOPED_TRACE(c.name);
        auto text = settings_from_text(c.json);
        auto parsed = core::parse_json(c.json);
        ASSERT_TRUE(parsed) << parsed.error();
        auto value = settings_from_json_value(*parsed);
        auto arg = settings_from_command_arg(save_call(*parsed));
        if (!c.error.empty()) {
            ASSERT_FALSE(text);
            EXPECT_TRUE(text.error().starts_with(c.error + " at line ")) << text.error();
            if (!c.text_only) {
                ASSERT_FALSE(value);
                EXPECT_EQ(value.error(), c.error);
                ASSERT_FALSE(arg);
                EXPECT_EQ(arg.error(),
                          "invalid args `settings` for command `save_settings`: " + c.error);
            }
            continue;
        }
        ASSERT_TRUE(text) << text.error();
        ASSERT_TRUE(value) << value.error();
        ASSERT_TRUE(arg) << arg.error();
        c.check(*text);
        EXPECT_EQ(*value, *text);
        EXPECT_EQ(*arg, *text);
    }
}

TEST(SettingsReading, TextErrorsCarryTheirPosition) {
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"{}", "missing field `soundEnabled` at line 1 column 2"},
        {"{\n  \"soundEnabled\": 5\n}",
         "invalid type: integer `5`, expected a boolean at line 2 column 19"},
        {"{\n  \"soundEnabled\": true,\n  \"soundEnabled\": true\n}",
         "duplicate field `soundEnabled` at line 3 column 16"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1 (byte-order mark)"},
    };
    for (const Case& c : cases) {
        auto s = settings_from_text(c.text);
        ASSERT_FALSE(s) << c.text;
        EXPECT_EQ(s.error(), c.error);
    }
    // Syntax errors come from the parser, with its own position.
    for (const char* bad : {"", " \n ", "{\"soundEnabled\":", "{} x", "{\"a\":\"\xC3\"}"}) {
        auto s = settings_from_text(bad);
        ASSERT_FALSE(s) << bad;
        EXPECT_TRUE(s.error().starts_with("parse error at line ")) << s.error();
    }
    // Blanks around the object are no fault.
    EXPECT_TRUE(settings_from_text(" \t\r\n" + doc() + "\n "));
}

// The settings reader reads the text under the rules of every other JSON
// reading of the program, with the same words.
TEST(SettingsReading, SyntaxIsTheProgramsOneJsonReading) {
    const std::string deep = std::string(128, '[') + std::string(128, ']');
    const std::string texts[] = {
        "\xEF\xBB\xBF" + doc(),
        doc() + std::string(1, '\0'),
        doc() + std::string("\0 x", 3),
        doc(R"("liquidTokens":)" + deep),  // one level below the object: 129
        doc() + " x",
        doc().substr(0, 30),
    };
    for (const std::string& text : texts) {
        auto parsed = core::parse_json(text);
        auto read = settings_from_text(text);
        ASSERT_FALSE(parsed) << text.substr(0, 40);
        ASSERT_FALSE(read) << text.substr(0, 40);
        EXPECT_EQ(read.error(), parsed.error());
    }
    EXPECT_TRUE(settings_from_text(doc(R"("liquidTokens":)" + deep.substr(1, 254))));
}

}  // namespace
}  // namespace tovel::settings
