#include "pc/pc.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "core/dispatch.h"
#include "pc/testing.h"
#include "support/temp_env.h"

namespace tovel::pc {
namespace {

using testing::error_of;
using testing::PcWorld;

// ---- the command table

TEST(PcCommandTable, HoldsEveryPcCommandOfTheCatalogOnceAndRunsWhereItSays) {
    std::set<std::string_view> catalog;
    for (const core::CatalogEntry& e : core::command_catalog()) {
        if (!e.name.starts_with("pc_")) continue;
        catalog.insert(e.name);
        const PcCommand* row = pc_command(e.name);
        ASSERT_NE(row, nullptr) << e.name;
        EXPECT_EQ(row->runs, e.runs) << e.name;
    }
    std::set<std::string_view> names;
    for (const PcCommand& c : pc_commands()) {
        EXPECT_TRUE(names.insert(c.name).second) << c.name << " twice";
        EXPECT_TRUE(catalog.contains(c.name)) << c.name << " is not in the catalog";
        EXPECT_FALSE(c.family.empty()) << c.name;
    }
    EXPECT_EQ(pc_commands().size(), 45u);
    EXPECT_EQ(catalog.size(), 45u);
    EXPECT_EQ(pc_command("pc_nothing"), nullptr);
}

TEST(PcCommandTable, GatesEachCommandAsItsFeatureNeeds) {
    const std::set<std::string_view> ungated = {"pc_places",
                                                "pc_undo",
                                                "pc_downloaded",
                                                "pc_apps",
                                                "pc_resolve",
                                                "pc_place",
                                                "pc_restore_place",
                                                "pc_idle_ms",
                                                "pc_windows",
                                                "pc_mark_front",
                                                "pc_youtube",
                                                "pc_watch_escape",
                                                "pc_history_load",
                                                "pc_history_save",
                                                "pc_input_mark",
                                                "pc_user_input",
                                                "pc_hide_from_capture",
                                                "pc_banner"};
    const std::set<std::string_view> screen = {"pc_shot", "pc_click", "pc_scroll"};
    for (const PcCommand& c : pc_commands()) {
        SCOPED_TRACE(std::string(c.name));
        if (ungated.contains(c.name))
            EXPECT_EQ(c.gate, Gate::none);
        else if (screen.contains(c.name))
            EXPECT_EQ(c.gate, Gate::screen);
        else if (c.name == "pc_ask")
            EXPECT_EQ(c.gate, Gate::ask);
        else
            EXPECT_EQ(c.gate, Gate::actions);
    }
    EXPECT_EQ(pc_command("pc_keys")->gate, Gate::actions);
}

// The pages' wrapper table names each command with the same wrapper and kind.
TEST(PcCommandTable, MatchesThePagesWrappers) {
    const std::string native =
        test::read_file(std::filesystem::path(TOVEL_WEB_SOURCES) / "engine" / "native.ts");
    ASSERT_FALSE(native.empty());
    for (const PcCommand& c : pc_commands()) {
        const std::string entry = "  " + std::string(c.wrapper) + ": [\"" + std::string(c.name) +
                                  "\", \"" + (c.kind == Wrapper::soft ? "soft" : "strict") + "\"";
        EXPECT_NE(native.find(entry), std::string::npos) << entry;
    }
}

// ---- the gates

struct GateCase {
    const char* what;
    bool actions;
    bool screen_cloud;
    std::string provider;
    std::string command;
    std::string expected;  // empty: passes
};

TEST(PcGates, AnswerInTheirOrder) {
    const std::string off = "Turn on Ações no PC in Settings first.";
    const std::string capture =
        "Allow screen captures for online AIs in Settings → Ações no PC first.";
    const GateCase cases[] = {
        {"switch off wins over the capture leave", false, false, "claude", "pc_shot", off},
        {"switch off, gate A", false, true, "tovel", "pc_read_page", off},
        {"switch off, no gate", false, false, "claude", "pc_youtube", ""},
        {"switch off, no gate", false, false, "claude", "pc_windows", ""},
        {"switch off, the turn checks it itself", false, false, "claude", "pc_ask", ""},
        {"online AI without leave", true, false, "claude", "pc_shot", capture},
        {"online AI without leave, gate A", true, false, "claude", "pc_keys", ""},
        {"online AI with leave", true, true, "openai", "pc_click", ""},
        {"built-in AI needs no leave", true, false, "tovel", "pc_scroll", ""},
        {"ollama on this PC needs no leave", true, false, "ollama", "pc_shot", ""},
        {"a name outside the table stays shut", false, false, "tovel", "pc_nothing", off},
    };
    for (const GateCase& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " " + c.command);
        chat::testing::English en;
        PcWorld world;
        world.set([&](settings::Settings& s) {
            s.pcActions = c.actions;
            s.pcScreenCloud = c.screen_cloud;
            s.chatProvider = c.provider;
            s.ollamaUrl = "http://localhost:11434";
        });
        auto passed = pass_gate(*world.services, c.command);
        if (c.expected.empty())
            EXPECT_TRUE(passed) << passed.error();
        else
            EXPECT_EQ(error_of(passed), c.expected);
    }
}

TEST(PcGates, SwitchHandsOutTheFoldersAndSpeaksPortuguese) {
    PcWorld world;
    EXPECT_EQ(require_pc_actions(*world.settings).error(),
              "Ligue antes as Ações no PC nas Configurações.");
    world.set([](settings::Settings& s) { s.pcScreenCloud = false; });
    EXPECT_EQ(require_screen_permission(*world.settings, world.chat->read_secret).error(),
              "Ligue antes as Ações no PC nas Configurações.");
    world.set([](settings::Settings& s) {
        s.pcActions = true;
        s.pcFolders = {"/data/projects", "/mnt/photos"};
        s.chatProvider = "gemini";
    });
    EXPECT_EQ(require_pc_actions(*world.settings).value_or(settings::TextList{}),
              (settings::TextList{"/data/projects", "/mnt/photos"}));
    EXPECT_EQ(pass_gate(*world.services, "pc_list").value_or(settings::TextList{}),
              (settings::TextList{"/data/projects", "/mnt/photos"}));
    EXPECT_EQ(require_screen_permission(*world.settings, world.chat->read_secret).error(),
              "Permita antes as capturas da tela para IAs online em Configurações → Ações no PC.");
}

// "gemini" keeps Gemini unless only an Anthropic key is stored; every other
// id but the OpenAI-compatible ones takes Gemini only when it alone has a key.
TEST(PcChatProvider, FollowsTheChoiceAndTheStoredKeys) {
    struct Case {
        std::string chosen;
        bool anthropic;
        bool gemini;
        std::string expected;
    };
    const Case cases[] = {
        {"gemini", false, false, "gemini"}, {"gemini", true, false, "claude"},
        {"gemini", false, true, "gemini"},  {"gemini", true, true, "gemini"},
        {"google", false, false, "claude"}, {"google", false, true, "gemini"},
        {"google", true, true, "claude"},   {"claude", false, true, "gemini"},
        {"claude", true, false, "claude"},  {"", false, true, "gemini"},
        {"", false, false, "claude"},       {"mistral", false, true, "gemini"},
        {"Tovel", true, false, "claude"},   {"tovel", false, true, "tovel"},
        {"openai", false, true, "openai"},  {"openrouter", true, false, "openrouter"},
        {"ollama", false, true, "ollama"},  {"lmstudio", false, true, "lmstudio"},
        {"custom", false, true, "custom"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen + " anthropic=" + std::to_string(c.anthropic) +
                     " gemini=" + std::to_string(c.gemini));
        PcWorld world;
        if (c.anthropic) world.key("anthropic-api-key", "sk-ant");
        if (c.gemini) world.key("gemini-api-key", "AIza");
        settings::Settings s = settings::default_settings();
        s.chatProvider = c.chosen;
        EXPECT_EQ(pc_chat_provider(s, world.chat->read_secret), c.expected);
    }
}

TEST(PcChatProvider, IsLocalOnlyForThisComputersOwnNames) {
    struct Case {
        std::string provider;
        std::string address;
        bool local;
    };
    const Case cases[] = {
        {"tovel", "", true},
        {"custom", "http://localhost:8080", true},
        {"custom", "localhost:1234/v1", true},
        {"ollama", "http://127.0.0.1:11434", true},
        {"lmstudio", "http://[::1]:1234", true},
        {"ollama", "http://127.0.0.2:11434", false},
        {"custom", "http://192.168.0.5:8080", false},
        {"custom", "https://models.example.com", false},
        {"custom", "", false},
        {"custom", "ftp://localhost/", false},
        {"custom", "http://user:pw@localhost:8080", false},
        {"openai", "http://localhost:8080", false},
        {"claude", "http://localhost:8080", false},
        {"gemini", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.provider + " " + c.address);
        PcWorld world;
        settings::Settings s = settings::default_settings();
        s.ollamaUrl = s.lmstudioUrl = s.customUrl = c.address;
        EXPECT_EQ(chat_provider_is_local(s, c.provider, world.chat->read_secret), c.local);
    }
}

}  // namespace
}  // namespace tovel::pc
