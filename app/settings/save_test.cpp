#include "settings/save.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "core/log.h"
#include "core/shared.h"
#include "core/text.h"
#include "platform/files.h"
#include "settings/store.h"
#include "support/commands.h"
#include "support/fake_host.h"
#include "support/temp_env.h"

namespace tovel::settings {
namespace {

namespace files = platform::files;
using Lines = std::vector<std::string>;

// Appliers that record each step they are asked for, in order.
class RecordingAppliers : public SettingsAppliers {
  public:
    void register_shortcuts(const BindingMap& m) override { add("register_shortcuts " + std::to_string(m.size())); }
    void apply_whatsapp_setting(bool on) override { add(std::string("apply_whatsapp_setting ") + (on ? "on" : "off")); }
    void style_settings_window(const Settings& s) override { add("style_settings_window " + s.theme); }
    void rebuild_tray_menu() override { add(std::string("rebuild_tray_menu ") + (core::english_ui() ? "en" : "pt")); }
    void set_settings_window_title(const std::string& title) override { add("title " + title); }
    bool drop_github_snapshots() override {
        add("drop_github_snapshots");
        return std::exchange(github_cached, false);
    }
    void publish_github_state() override { add("publish_github_state"); }
    void start_media_watch() override { add("start_media_watch"); }
    void apply_banner_hiding(bool on, const TextList& apps) override {
        add(std::string("apply_banner_hiding ") + (on ? "on " : "off ") + std::to_string(apps.size()));
    }
    void apply_autostart(bool on) override { add(std::string("apply_autostart ") + (on ? "on" : "off")); }
    void place_island(const Settings& s, bool collapsed) override {
        add("place_island " + s.dockEdge + (collapsed ? " collapsed" : " expanded"));
    }

    Lines calls;
    bool github_cached = false;

  private:
    void add(std::string c) { calls.push_back(std::move(c)); }
};

class Save : public ::testing::Test {
  protected:
    void SetUp() override { core::set_english_ui(false); }
    void TearDown() override {
        core::set_english_ui(false);
        files::clear_faults_for_test();
    }

    core::Reply save(const Settings& page) { return save_json(settings_to_value(page)); }
    core::Reply save_json(core::Json settings) {
        appliers.calls.clear();
        host.clear_events();
        return test::invoke(save_commands({store, host, island, appliers, &errors}), "save_settings",
                            {{"settings", std::move(settings)}});
    }
    std::vector<core::Json> announced() {
        std::vector<core::Json> out;
        for (const auto& e : host.events()) {
            EXPECT_EQ(e.event, "settings-changed");
            EXPECT_EQ(e.label, "");  // to every window
            out.push_back(e.payload);
        }
        return out;
    }
    Settings on_disk() { return *settings_from_text(test::read_file(core::settings_path())); }

    test::TempEnv env;
    test::FakeHost host;
    SettingsStore store{default_settings()};
    core::IslandState island;
    RecordingAppliers appliers;
    std::ostringstream errors;
};

// The steps every save runs, for the default record.
const Lines kAlways = {"style_settings_window claude", "start_media_watch", "apply_banner_hiding on 1"};

TEST_F(Save, OnlyWhatChangedIsApplied) {
    struct Case {
        const char* name;
        std::function<void(Settings&)> change;
        Lines calls;
    } cases[] = {
        {"an equal record", [](Settings&) {}, kAlways},
        {"only dockPos", [](Settings& s) { s.dockPos = 0.25; }, {kAlways[0], kAlways[1], kAlways[2], "place_island top collapsed"}},
        {"only dockEdge", [](Settings& s) { s.dockEdge = "left"; },
         {kAlways[0], kAlways[1], kAlways[2], "place_island left collapsed"}},
        {"only theme", [](Settings& s) { s.theme = "dark"; }, {"style_settings_window dark", kAlways[1], kAlways[2]}},
        {"one shortcut flipped off", [](Settings& s) { s.shortcuts["openChat"] = {"Ctrl+Alt+Space", false}; },
         {"register_shortcuts 1", kAlways[0], kAlways[1], kAlways[2]}},
        {"WhatsApp and start at login", [](Settings& s) { s.whatsapp = s.autostart = true; },
         {"apply_whatsapp_setting on", kAlways[0], kAlways[1], kAlways[2], "apply_autostart on"}},
        {"no media player, no notifications",
         [](Settings& s) {
             s.mediaPlayer = s.notifications = false;
             s.notificationApps = {};
         },
         {kAlways[0], "apply_banner_hiding off 0"}},
        {"English", [](Settings& s) { s.language = "en"; },
         {kAlways[0], "rebuild_tray_menu en", "title Settings \u2014 Tovel", kAlways[1], kAlways[2]}},
        {"GitHub left out", [](Settings& s) { s.activeIntegrations = {"integration_n8n"}; },
         {kAlways[0], "drop_github_snapshots", kAlways[1], kAlways[2]}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store.change([](Settings& s) { s = default_settings(); });
        core::set_english_ui(false);
        island.collapsed = true;
        Settings page = default_settings();
        c.change(page);
        ASSERT_EQ(save(page), core::Reply(nullptr));
        EXPECT_EQ(appliers.calls, c.calls);
        EXPECT_EQ(store.snapshot(), page);
        EXPECT_EQ(on_disk(), page);
        EXPECT_EQ(announced(), std::vector<core::Json>{settings_to_value(page)});
    }
}

TEST_F(Save, EveryStepRunsInItsOrder) {
    island.collapsed = false;
    appliers.github_cached = true;
    Settings page = default_settings();
    page.shortcuts["dictate"] = {"Ctrl+Alt+K", true};
    page.whatsapp = page.autostart = true;
    page.theme = "light";
    page.language = "en";
    page.activeIntegrations = {};
    page.dockEdge = "bottom";
    ASSERT_EQ(save(page), core::Reply(nullptr));
    EXPECT_EQ(appliers.calls, (Lines{"register_shortcuts 1", "apply_whatsapp_setting on", "style_settings_window light",
                                     "rebuild_tray_menu en", "title Settings \u2014 Tovel", "drop_github_snapshots",
                                     "publish_github_state", "start_media_watch", "apply_banner_hiding on 1",
                                     "apply_autostart on", "place_island bottom expanded"}));
    EXPECT_TRUE(core::english_ui());
    // Saved again without GitHub: nothing cached since, nothing published.
    ASSERT_EQ(save(page), core::Reply(nullptr));
    EXPECT_EQ(std::ranges::count(appliers.calls, "publish_github_state"), 0);
    EXPECT_EQ(std::ranges::count(appliers.calls, "drop_github_snapshots"), 1);
}

TEST_F(Save, OnlyTheExactTextEnIsEnglish) {
    for (const char* language : {"en", "EN", "en-US", "pt-BR"}) {
        SCOPED_TRACE(language);
        store.change([](Settings& s) { s.language = "fr"; });
        Settings page = default_settings();
        page.language = language;
        ASSERT_EQ(save(page), core::Reply(nullptr));
        const bool english = std::string(language) == "en";
        EXPECT_EQ(core::english_ui(), english);
        EXPECT_EQ(appliers.calls[1], english ? "rebuild_tray_menu en" : "rebuild_tray_menu pt");
        EXPECT_EQ(appliers.calls[2], english ? "title Settings \u2014 Tovel" : "title Configura\u00e7\u00f5es \u2014 Tovel");
    }
}

TEST_F(Save, TheSameBindingsInAnotherOrderAreNoChange) {
    Settings stored = default_settings();
    stored.shortcuts = {{"dictate", {"Ctrl+Alt+K", true}}, {"openChat", {"RightShift", false}}};
    store.change([&](Settings& s) { s = stored; });
    core::Json page = settings_to_value(stored);
    page["shortcuts"] = core::Json::parse(R"({"openChat":{"enabled":false,"keys":"RightShift"},"dictate":{"keys":"Ctrl+Alt+K"}})");
    ASSERT_EQ(save_json(page), core::Reply(nullptr));
    EXPECT_EQ(std::ranges::count(appliers.calls, "register_shortcuts 2"), 0);
}

TEST_F(Save, TheKeysNativeFlowsOwnKeepTheirStoredValues) {
    Settings stored = default_settings();
    stored.mailAccounts.gmail = "me@example.org";
    stored.mailAccounts.extra = {{"x1", "other@example.org"}};
    stored.desktopTovel = {true, DesktopSpot{10, 20, "primary"}};
    stored.calendarAccount = "cal";
    stored.financeBanks = "banks";
    stored.spotify = {"client", "user"};
    store.change([&](Settings& s) { s = stored; });

    Settings page = default_settings();  // an older copy: none of those yet, and an older spot
    page.desktopTovel = {false, DesktopSpot{1, 2, "old"}};
    page.theme = "dark";
    ASSERT_EQ(save(page), core::Reply(nullptr));
    Settings want = page;
    keep_native_keys(want, stored);
    EXPECT_EQ(want.mailAccounts.gmail, "me@example.org");
    EXPECT_EQ(store.snapshot(), want);
    EXPECT_EQ(on_disk(), want);
    EXPECT_EQ(announced(), std::vector<core::Json>{settings_to_value(want)});
}

TEST_F(Save, AnArgumentThatCannotBeReadChangesNothing) {
    Settings stored = default_settings();
    stored.theme = "light";
    store.change([&](Settings& s) { s = stored; });
    core::Json page = settings_to_value(default_settings());
    page.erase("screen");
    auto answer = save_json(page);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "invalid args `settings` for command `save_settings`: missing field `screen`");
    EXPECT_TRUE(appliers.calls.empty());
    EXPECT_TRUE(host.events().empty());
    EXPECT_EQ(store.snapshot(), stored);
    EXPECT_FALSE(std::filesystem::exists(core::settings_path()));

    auto none = test::invoke(save_commands({store, host, island, appliers, &errors}), "save_settings", core::Json::object());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "command save_settings missing required key settings");
}

// Mended: the write's failure reaches the page, which the command otherwise
// answered as a success, and the log; a change that was not written is not
// kept, applied or announced either, so the page can show it as not saved.
TEST_F(Save, AFailedWriteIsAnsweredAndLoggedAndNothingOfTheChangeStands) {
    files::inject_fault_for_test({files::Op::create_dirs, env.appdata().string(), std::make_error_code(std::errc::permission_denied)});
    Settings page = default_settings();
    page.theme = "dark";
    page.autostart = true;
    const auto answer = save(page);
    const std::string error = files::os_error_text(std::make_error_code(std::errc::permission_denied));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), error);
    EXPECT_EQ(errors.str(), "[tovel] could not save settings: " + error + "\n");
    EXPECT_EQ(test::log_lines(), Lines{"could not save settings: " + error});
    EXPECT_EQ(store.snapshot(), default_settings());
    EXPECT_TRUE(appliers.calls.empty());
    EXPECT_TRUE(announced().empty());
    EXPECT_FALSE(std::filesystem::exists(core::settings_path()));

    // The next save that can write is taken whole.
    files::clear_faults_for_test();
    ASSERT_EQ(save(page), core::Reply(nullptr));
    EXPECT_EQ(on_disk(), page);
    EXPECT_EQ(appliers.calls.back(), "apply_autostart on");
}

// The same with a real settings.json that cannot be replaced (immutable).
TEST_F(Save, AnImmutableSettingsFileIsAFailedSaveThatKeepsNothing) {
    Settings first = default_settings();
    first.theme = "light";
    ASSERT_EQ(save(first), core::Reply(nullptr));
    const std::string path = core::settings_path().string();
    if (std::system(("chattr +i '" + path + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "the file system keeps no immutable flag";
    struct Mutable {
        std::string path;
        ~Mutable() { (void)std::system(("chattr -i '" + path + "'").c_str()); }
    } restore{path};

    Settings page = first;
    page.notifications = !first.notifications;
    const auto answer = save(page);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), files::os_error_text(std::make_error_code(std::errc::operation_not_permitted)));
    EXPECT_EQ(store.snapshot(), first);
    EXPECT_TRUE(announced().empty());
    EXPECT_EQ(on_disk(), first);
}

// A page that names the keys it changed takes only those from its copy: a
// change another window (or a shortcut) saved meanwhile survives its save.
TEST_F(Save, TheKeysAPageChangedGoOverTheStoredRecordAndTheRestStays) {
    Settings stale = default_settings();  // the settings page's copy
    ASSERT_TRUE(stale.soundEnabled);
    Settings muted = default_settings();
    muted.soundEnabled = false;  // the island saved a mute from the shortcut
    ASSERT_EQ(save(muted), core::Reply(nullptr));

    for (const double volume : {0.105, 0.11, 0.115}) {
        stale.soundVolume = volume;
        core::Json sent = settings_to_value(stale);
        sent["recipes"] = core::Json::array({"page only"});
        appliers.calls.clear();
        host.clear_events();
        auto answer = test::invoke(
            save_commands({store, host, island, appliers, &errors}), "save_settings",
            {{"settings", sent}, {"changed", {"soundVolume", "recipes", "noSuchKey"}}});
        ASSERT_EQ(answer, core::Reply(nullptr));
    }
    Settings want = muted;
    want.soundVolume = 0.115;
    want.otherKeys["recipes"] = core::Json::array({"page only"});
    EXPECT_EQ(store.snapshot(), want);
    EXPECT_EQ(on_disk(), want);
    EXPECT_EQ(announced(), std::vector<core::Json>{settings_to_value(want)});

    // The kept keys stay the store's also when a page names them.
    Settings page = stale;
    page.mailAccounts.gmail = "page@example.org";
    auto kept =
        test::invoke(save_commands({store, host, island, appliers, &errors}), "save_settings",
                     {{"settings", settings_to_value(page)}, {"changed", {"mailAccounts"}}});
    ASSERT_EQ(kept, core::Reply(nullptr));
    EXPECT_EQ(store.snapshot().mailAccounts.gmail, "");

    auto bad =
        test::invoke(save_commands({store, host, island, appliers, &errors}), "save_settings",
                     {{"settings", settings_to_value(page)}, {"changed", {1}}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(),
              "invalid args `changed` for command `save_settings`: expected a sequence of texts");
}

}  // namespace
}  // namespace tovel::settings
