#include "island/shortcuts.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "island/solo_keys.h"
#include "island/voice_keys.h"
#include "platform/autostart.h"
#include "platform/fake/input.h"
#include "platform/fake/keyboard.h"
#include "settings/store.h"
#include "shell/headless/headless_shell.h"
#include "support/commands.h"
#include "support/fake_host.h"
#include "support/temp_env.h"

namespace tovel::island {
namespace {

using namespace std::chrono_literals;
using platform::fake::FakeInput;
using platform::fake::FakeKeyboard;
using Events = std::vector<std::pair<std::string, std::string>>;

// Voice input that records which of its steps ran.
class RecordingVoice : public VoiceKeys {
  public:
    void prestart_capture() override { add("prestart"); }
    void stop_voice_capture() override { add("stop capture"); }
    void warm_local_ai() override { add("warm"); }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

  private:
    void add(std::string c) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(c));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

shell::Hotkey key(std::string_view text) { return *shell::parse_hotkey(text); }

class Shortcut : public ::testing::Test {
  protected:
    void SetUp() override {
        shell.on_hotkey([this](const shell::Hotkey& k, shell::KeyState s) { on_shortcut_event(ctx(), k, s); });
        shell.start([](shell::Shell& s) { return s.create_window(shell::page_window("island", "index.html")); });
        shell.call([] {});
        for (const char* e : {"shortcut", "shortcut-released", "shortcuts-status"}) shell.listen("island", e);
    }
    Shortcuts ctx(bool with_facility = true, bool with_registry = true) {
        return {shell, with_facility ? &shell : nullptr, with_registry ? &registry : nullptr, keyboard, solo, voice};
    }
    void register_with(const settings::BindingMap& bindings, Shortcuts c) {
        shell.call([&] { register_shortcuts(c, bindings); });
    }
    void register_with(const settings::BindingMap& bindings) { register_with(bindings, ctx()); }
    std::vector<std::string> statuses() {
        std::vector<std::string> out;
        for (const ActionStatus& a : registry.statuses())
            out.push_back(std::string(status_name(a.status)) + (a.typed ? " " + *a.typed : ""));
        return out;
    }
    // The island's events since `from`, as (name, text payload); statuses left out.
    Events island_events(size_t from) {
        shell.call([] {});
        shell.call([] {});  // deliveries posted by the events' senders
        Events out;
        auto got = shell.received("island");
        for (size_t i = from; i < got.size(); ++i)
            if (got[i].event != "shortcuts-status") out.emplace_back(got[i].event, got[i].payload.get<std::string>());
        return out;
    }
    Events tap(std::string_view text) {
        const size_t before = shell.received("island").size();
        shell.press_hotkey(key(text), shell::KeyState::pressed);
        shell.press_hotkey(key(text), shell::KeyState::released);
        return island_events(before);
    }

    test::TempEnv env;
    shell::HeadlessShell shell;
    Registry registry;
    FakeKeyboard keyboard;
    FakeInput input;
    RecordingVoice voice;
    SoloHook solo{input};  // its threads use the voice keys and the shell
};

// The statuses in table order.
const std::vector<std::string> kDefaults = {"off",    "active", "active",    "active", "notPorted", "active",
                                            "active", "active", "notPorted", "active", "active",    "active"};

std::vector<std::string> with(std::vector<std::string> base, std::initializer_list<std::pair<int, const char*>> at) {
    for (auto [i, s] : at) base[static_cast<size_t>(i)] = s;
    return base;
}

TEST_F(Shortcut, EveryBindingGetsItsStatus) {
    using platform::fake::kLayoutBrazil;
    using platform::fake::kLayoutGerman;
    using platform::fake::kLayoutPolish;
    using platform::fake::kLayoutUs;
    struct Case {
        const char* name;
        std::vector<platform::KeyboardLayout> layouts;
        settings::BindingMap bindings;
        std::vector<std::string> want;
        size_t combinations;  // registered with the facility
    } cases[] = {
        {"the defaults", {kLayoutUs}, {}, kDefaults, 7},
        {"a solo key taken by an earlier action", {kLayoutUs}, {{"openChat", {"RightShift", true}}},
         with(kDefaults, {{9, "duplicate"}}), 6},
        {"a solo key name in lower case with blanks", {kLayoutUs},
         {{"voiceCommand", {"  rightshift ", true}}, {"dictate", {"LEFTALT", true}}}, kDefaults, 7},
        {"no acceptable combinations", {kLayoutUs},
         {{"openChat", {"Shift+A", true}}, {"goToAlert", {"A", true}}, {"jumpToTerminal", {"Ctrl+Alt+Escape", true}},
          {"nextPill", {"Ctrl+Alt+", true}}, {"prevPill", {"Ctrl+Alt+Nope", true}}, {"muteToggle", {"Super+M", true}}},
         with(kDefaults, {{1, "invalid"}, {2, "invalid"}, {3, "invalid"}, {5, "invalid"}, {6, "invalid"}}), 2},
        {"German AltGr letters type characters", {kLayoutUs, kLayoutGerman},
         {{"openChat", {"Ctrl+Alt+Q", true}}, {"goToAlert", {"Ctrl+Alt+E", true}}, {"jumpToTerminal", {"Ctrl+Alt+F5", true}},
          {"muteToggle", {"Ctrl+Alt+7", true}}, {"pcTask", {"Ctrl+Alt+Super+Q", true}}},
         with(kDefaults, {{1, "typesCharacter @"}, {2, "typesCharacter \u20ac"}, {7, "typesCharacter {"}}), 4},
        {"Shift joins the character test", {kLayoutPolish},
         {{"openChat", {"Ctrl+Alt+Shift+A", true}}, {"goToAlert", {"Ctrl+Alt+Shift+Q", true}}},
         with(kDefaults, {{1, "typesCharacter \u0104"}, {7, "typesCharacter \u015b"}, {11, "typesCharacter \u00f3"}}), 4},
        {"the first layout that types wins", {kLayoutBrazil, kLayoutGerman}, {{"openChat", {"Ctrl+Alt+Q", true}}},
         with(kDefaults, {{1, "typesCharacter /"}}), 6},
        {"no layouts installed", {}, {{"openChat", {"Ctrl+Alt+Q", true}}}, kDefaults, 7},
        {"combinations that differ in letter case", {kLayoutUs},
         {{"goToAlert", {"ctrl+alt+a", true}}, {"jumpToTerminal", {"CONTROL+ALT+A", true}}, {"nextPill", {"CmdOrCtrl+Alt+A", true}}},
         with(kDefaults, {{3, "duplicate"}, {5, "duplicate"}}), 5},
        {"off beats invalid and not ported beats a valid binding", {kLayoutUs},
         {{"openChat", {"Ctrl+Nope", false}}, {"toggleIsland", {"", true}}, {"attachFrontWindow", {"Ctrl+Alt+J", true}},
          {"dictate", {"RightCtrl", false}}, {"unknownAction", {"Ctrl+Alt+U", true}}},
         with(kDefaults, {{1, "off"}, {10, "off"}}), 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keyboard.install(c.layouts);
        register_with(c.bindings);
        EXPECT_EQ(statuses(), c.want);
        EXPECT_EQ(shell.call([&] { return shell.registered_hotkeys(); }).size(), c.combinations);
    }
}

TEST_F(Shortcut, DeadKeysCountOnlyPrintableCharactersDo) {
    keyboard.set_altgr(platform::fake::kLayoutUs, 'Y', false, u"~", /*dead=*/true);
    keyboard.set_altgr(platform::fake::kLayoutUs, 'U', false, u"\x1b\x7f");
    keyboard.set_altgr(platform::fake::kLayoutUs, 'I', false, u"\x1b\xd800x");  // a lone surrogate is replaced
    register_with({{"openChat", {"Ctrl+Alt+Y", true}}, {"goToAlert", {"Ctrl+Alt+U", true}},
                   {"jumpToTerminal", {"Ctrl+Alt+I", true}}});
    EXPECT_EQ(statuses(), with(kDefaults, {{1, "typesCharacter ~"}, {3, "typesCharacter \x1b\ufffdx"}}));
}

TEST_F(Shortcut, RegisteringTellsEveryWindowAndTheCommandAnswersTheSame) {
    test::ScopedEnv image("APPIMAGE", "/opt/My Apps/Tovel.AppImage");
    register_with({{"openChat", {"Ctrl+Alt+Q", true}}});
    ASSERT_TRUE(shell.wait_received("island", 1, 5s));
    const auto sent = shell.received("island").back();
    EXPECT_EQ(sent.event, "shortcuts-status");
    EXPECT_FALSE(sent.target);  // to every window
    const core::Json& status = sent.payload;
    std::vector<std::string> keys;
    for (const auto& [k, v] : status.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"actions", "blocked", "command"}));
    EXPECT_EQ(status["blocked"], nullptr);
    EXPECT_EQ(status["command"], "\"/opt/My Apps/Tovel.AppImage\" --shortcut");
    ASSERT_EQ(status["actions"].size(), 12u);
    EXPECT_EQ(status["actions"][0], (core::Json{{"id", "toggleIsland"}, {"status", "off"}}));
    keyboard.install({platform::fake::kLayoutGerman});
    register_with({{"openChat", {"Ctrl+Alt+Q", true}}});
    settings::SettingsStore store(settings::default_settings());
    auto answer = test::invoke(shortcut_commands(ctx(), store), "shortcuts_status");
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["actions"][1], (core::Json{{"id", "openChat"}, {"status", "typesCharacter"}, {"typed", "@"}}));
}

TEST_F(Shortcut, TheCommandNamesThisExecutable) {
    test::ScopedEnv image("APPIMAGE", std::nullopt);
    EXPECT_EQ(current_shortcuts_status(&registry).command, platform::current_executable().string() + " --shortcut");
}

TEST_F(Shortcut, WhatCannotBeWatchedOrRegisteredSaysSo) {
    // No facility: combinations unsupported, solo keys still work.
    register_with({}, ctx(/*with_facility=*/false));
    EXPECT_EQ(statuses(), with(kDefaults, {{1, "unsupported"}, {2, "unsupported"}, {3, "unsupported"}, {5, "unsupported"},
                                           {6, "unsupported"}, {7, "unsupported"}, {11, "unsupported"}}));
    EXPECT_TRUE(solo.running());

    // A combination held elsewhere, and a keyboard that cannot be watched.
    shell.refuse_hotkey(key("Ctrl+Alt+Space"));
    input.fail_watch("no keyboard");
    register_with({});
    EXPECT_EQ(statuses(), with(kDefaults, {{1, "inUse"}, {9, "unsupported"}, {10, "unsupported"}}));
    EXPECT_EQ(test::log_lines(),
              (std::vector<std::string>{"shortcuts: openChat not registered: the key combination is taken by another program",
                                        "shortcuts: the right Ctrl / Shift can't be watched here"}));

    // No registry: nothing stored, the status lists nothing and presses do nothing.
    input.fail_watch(std::nullopt);
    const Shortcuts none = ctx(true, /*with_registry=*/false);
    register_with({}, none);
    settings::SettingsStore store(settings::default_settings());
    auto answer = test::invoke(shortcut_commands(none, store), "shortcuts_status");
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["actions"], core::Json::array());
    shell.on_hotkey([&](const shell::Hotkey& k, shell::KeyState st) { on_shortcut_event(none, k, st); });
    EXPECT_EQ(tap("Ctrl+Alt+Space"), Events{});
}

TEST_F(Shortcut, PressesRunTheActionAndHoldActionsTellTheirRelease) {
    register_with({{"dictate", {"Ctrl+Alt+K", true}}});
    EXPECT_EQ(tap("Ctrl+Alt+Space"), (Events{{"shortcut", "openChat"}}));
    EXPECT_EQ(tap("Ctrl+Alt+N"), Events{});  // toggleIsland is off by default
    voice.clear();
    voice.flags.stop = false;
    EXPECT_EQ(tap("Ctrl+Alt+K"), (Events{{"shortcut", "dictate"}, {"shortcut-released", "dictate"}}));
    EXPECT_EQ(voice.calls(), std::vector<std::string>{"warm"});
    EXPECT_FALSE(voice.flags.key_held);
    EXPECT_TRUE(voice.flags.stop);
    EXPECT_EQ(test::log_lines(), (std::vector<std::string>{"shortcut openChat", "shortcut dictate"}));
}

TEST_F(Shortcut, SoloKeysRunThroughTheHoldKeyHandler) {
    register_with({});
    island_events(0);  // the statuses' event is delivered first
    const size_t before = shell.received("island").size();
    input.key(platform::VK_RSHIFT, false);
    input.advance(400ms);
    ASSERT_TRUE(input.settle());
    ASSERT_TRUE(shell.wait_received("island", before + 1, 5s));
    EXPECT_TRUE(voice.flags.key_held);
    input.key(platform::VK_RSHIFT, true);
    ASSERT_TRUE(shell.wait_received("island", before + 2, 5s));
    EXPECT_EQ(island_events(before), (Events{{"shortcut", "voiceCommand"}, {"shortcut-released", "voiceCommand"}}));
    EXPECT_EQ(voice.calls(), (std::vector<std::string>{"stop capture", "prestart", "warm"}));
}

TEST_F(Shortcut, SuspendingLeavesNothingRegisteredAndKeepsTheStatuses) {
    settings::Settings stored = settings::default_settings();
    stored.shortcuts["toggleIsland"] = {"Ctrl+Alt+N", true};
    settings::SettingsStore store(stored);
    const auto rows = shortcut_commands(ctx(), store);
    register_with({});
    const auto before = statuses();
    voice.clear();

    auto suspend = [&](bool on) { return shell.call([&] { return test::invoke(rows, "shortcuts_suspend", {{"suspended", on}}); }); };
    ASSERT_EQ(suspend(true), core::Reply(nullptr));
    EXPECT_TRUE(shell.call([&] { return shell.registered_hotkeys(); }).empty());
    EXPECT_FALSE(solo.running());
    EXPECT_EQ(voice.calls(), std::vector<std::string>{"stop capture"});
    EXPECT_EQ(statuses(), before);
    EXPECT_EQ(tap("Ctrl+Alt+Space"), Events{});

    // Registered again from the stored settings.
    ASSERT_EQ(suspend(false), core::Reply(nullptr));
    EXPECT_EQ(statuses(), with(kDefaults, {{0, "active"}}));
    EXPECT_EQ(shell.call([&] { return shell.registered_hotkeys(); }).size(), 8u);
    EXPECT_TRUE(solo.running());

    auto wrong = test::invoke(rows, "shortcuts_suspend", {{"suspended", "yes"}});
    ASSERT_FALSE(wrong);
    EXPECT_NE(wrong.error().find("`suspended`"), std::string::npos);
}

TEST(HoldKeyEvent, HoldActionsDriveVoiceOtherActionsOnlyRunAtPress) {
    struct Case {
        const char* action;
        SoloEvent event;
        bool busy;
        std::vector<std::string> calls;
        Events events;
        bool held, stop;
    } cases[] = {
        {"voiceCommand", SoloEvent::Begin, false, {"prestart", "warm"}, {}, false, false},
        {"dictate", SoloEvent::Begin, true, {"warm"}, {}, false, false},  // a listen is recording
        {"dictate", SoloEvent::Cancel, false, {"stop capture"}, {}, false, false},
        {"voiceCommand", SoloEvent::Press, false, {}, {{"shortcut", "voiceCommand"}}, true, false},
        {"dictate", SoloEvent::Release, false, {}, {{"shortcut-released", "dictate"}}, false, true},
        {"openChat", SoloEvent::Begin, false, {}, {}, false, false},
        {"openChat", SoloEvent::Press, false, {}, {{"shortcut", "openChat"}}, false, false},
        {"openChat", SoloEvent::Release, false, {}, {}, true, false},  // the flags are the hold actions' only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.action << " " << static_cast<int>(c.event));
        test::TempEnv env;
        test::FakeHost host;
        RecordingVoice voice;
        voice.flags.busy = c.busy;
        voice.flags.key_held = c.event == SoloEvent::Release;
        hold_key_event(host, voice, c.action, c.event);
        EXPECT_EQ(voice.calls(), c.calls);
        Events events;
        for (const auto& e : host.events()) {
            EXPECT_EQ(e.label, "island");
            events.emplace_back(e.event, e.payload.get<std::string>());
        }
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(voice.flags.key_held, c.held);
        EXPECT_EQ(voice.flags.stop, c.stop);
    }
}

}  // namespace
}  // namespace tovel::island
