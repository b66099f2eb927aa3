#include "startup/shortcuts.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "shell/headless/headless_shell.h"
#include "support/commands.h"
#include "support/temp_env.h"

namespace tovel::startup {
namespace {

using namespace std::chrono_literals;

shell::Hotkey key(std::string_view text) { return *shell::parse_hotkey(text); }

class Shortcuts : public ::testing::Test {
protected:
    void SetUp() override {
        shell.on_hotkey([this](const shell::Hotkey& k, shell::KeyState s) { on_global_shortcut(shell, registry, k, s); });
        shell.start([](shell::Shell& s) { return s.create_window(shell::page_window("island", "index.html")); });
        shell.call([] {});  // the window exists
        shell.listen("island", "shortcut");
        shell.listen("island", "shortcut-released");
    }
    void register_bindings(const settings::BindingMap& bindings) {
        shell.call([&] { register_shortcuts(shell, registry, bindings); });
    }
    std::vector<std::string> registered() {
        std::vector<std::string> out;
        for (const auto& k : shell.call([&] { return shell.registered_hotkeys(); }))
            out.push_back(registry.action_for(k.id()).value_or("?"));
        std::ranges::sort(out);
        return out;
    }
    // Presses and releases the combination; answers the events the island got.
    std::vector<std::pair<std::string, std::string>> tap(std::string_view text) {
        const size_t before = shell.received("island").size();
        shell.press_hotkey(key(text), shell::KeyState::pressed);
        shell.press_hotkey(key(text), shell::KeyState::released);
        shell.call([] {});
        shell.call([] {});  // the deliveries the presses posted
        std::vector<std::pair<std::string, std::string>> out;
        auto got = shell.received("island");
        for (size_t i = before; i < got.size(); ++i) out.emplace_back(got[i].event, got[i].payload.get<std::string>());
        return out;
    }

    test::TempEnv env;
    shell::HeadlessShell shell;
    ShortcutRegistry registry;
};

TEST_F(Shortcuts, DefaultsRegisterTheSevenCombinations) {
    register_bindings({});
    EXPECT_EQ(registered(), (std::vector<std::string>{"goToAlert", "jumpToTerminal", "muteToggle", "nextPill",
                                                      "openChat", "pcTask", "prevPill"}));
    using Events = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(tap("Ctrl+Alt+Space"), (Events{{"shortcut", "openChat"}}));
    EXPECT_EQ(tap("Ctrl+Alt+N"), Events{});  // toggleIsland is off by default
    EXPECT_EQ(test::log_lines(), std::vector<std::string>{"shortcut openChat"});

    register_bindings({});  // again: the same registrations, none refused as taken
    EXPECT_EQ(registered().size(), 7u);
}

TEST_F(Shortcuts, BindingsThatCannotBeCombinationsAreLeftOut) {
    register_bindings({
        {"toggleIsland", {"ctrl + alt + n", true}},  // case and blanks ignored
        {"openChat", {"  rightshift ", true}},      // a single modifier key
        {"goToAlert", {"Shift+A", true}},            // no Ctrl, Alt or Windows key
        {"jumpToTerminal", {"Ctrl+Alt+Escape", true}},
        {"nextPill", {"Ctrl+Alt+N", true}},          // taken by toggleIsland
        {"prevPill", {"Ctrl+Alt+Nope", true}},       // no such key
        {"muteToggle", {"Super+M", true}},
        {"pcTask", {"", true}},
        {"attachFrontWindow", {"Ctrl+Alt+J", true}},  // not ported here
        {"unknownAction", {"Ctrl+Alt+U", true}},
    });
    EXPECT_EQ(registered(), (std::vector<std::string>{"muteToggle", "toggleIsland"}));
}

TEST_F(Shortcuts, RefusedCombinationIsLoggedAndTheOthersStillRegister) {
    shell.refuse_hotkey(key("Ctrl+Alt+Space"));
    register_bindings({});
    EXPECT_EQ(registered().size(), 6u);
    EXPECT_EQ(test::log_lines(), std::vector<std::string>{
                                     "shortcuts: openChat not registered: the key combination is taken by another program"});
}

TEST_F(Shortcuts, HoldActionOnACombinationReportsItsRelease) {
    register_bindings({{"dictate", {"Ctrl+Alt+K", true}}, {"openChat", {"Ctrl+Alt+Space", false}}});
    using Events = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(tap("Ctrl+Alt+K"), (Events{{"shortcut", "dictate"}, {"shortcut-released", "dictate"}}));
    EXPECT_EQ(tap("Ctrl+Alt+Space"), Events{});
}

}  // namespace
}  // namespace tovel::startup
