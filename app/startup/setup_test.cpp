#include "startup/setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "agent/testing.h"
#include "ai/testing.h"
#include "core/dispatch.h"
#include "core/text.h"
#include "core/log.h"
#include "core/threads.h"
#include "platform/autostart.h"
#include "startup/lifecycle.h"
#include "startup/testing.h"
#include "island/cursor_watch.h"
#include "island/tray.h"
#include "support/commands.h"

namespace tovel::startup {
namespace {

using namespace std::chrono_literals;
using startup_test::Program;
using Lines = std::vector<std::string>;

bool has_line(const std::string& line) { return std::ranges::count(test::log_lines(), line) == 1; }

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::vector<std::string> menu_ids(const std::vector<shell::MenuItem>& menu) {
    std::vector<std::string> ids;
    for (const auto& item : menu) ids.push_back(item.id);
    return ids;
}

TEST(Setup, ShowsTheIslandWithItsTrayAndShortcutsAndLogsTheStart) {
    Program program;
    program.desktop().set_monitors(std::vector<platform::Monitor>{{"M", 0, 0, 1920, 1080, 0, 0, 1920, 1040, 1, true}});
    ASSERT_TRUE(program.start());
    auto& shell = program.shell();
    auto info = shell.call([&] { return shell.window_info("island"); });
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->visible);
    // As small as its bar at the edge until the page says what it draws where; kept on top,
    // watched by its threads.
    EXPECT_EQ((std::array{info->x, info->y, info->width, info->height}), (std::array{1800, 0, 120, 6}));
    EXPECT_TRUE(info->always_on_top);
    EXPECT_NE(program.app().topmost_keeper, nullptr);
    // The companion's poll, the cursor poll, full screen, session lock.
    EXPECT_EQ(program.app().window_threads.size(), 4u);
    EXPECT_EQ(menu_ids(*shell.call([&] { return shell.tray_menu(island::kTrayId); })),
              (Lines{"open", "daily", "recap", "", "pomodoro:start", "", "settings", "updates", "pause", "", "quit"}));
    // Last, the shortcuts: seven combinations, the two solo keys watched, every status kept.
    EXPECT_EQ(shell.call([&] { return shell.registered_hotkeys(); }).size(), 7u);
    EXPECT_TRUE(program.app().solo->running());
    EXPECT_EQ(program.app().shortcuts->statuses().size(), 12u);
    EXPECT_FALSE(program.app().shared->island_state->collapsed);
    EXPECT_TRUE(program.app().shared->island_state->gate.is_open());
    const Lines lines = test::log_lines();
    ASSERT_GE(lines.size(), 3u);
    // The companion's window is built and parked, in the mode that polls.
    EXPECT_EQ(lines[0], "desktop Tovel: poll");
    auto companion = shell.call([&] { return shell.window_info("tovel"); });
    ASSERT_TRUE(companion);
    EXPECT_EQ(companion->x, -32000);
    EXPECT_TRUE(companion->ignore_cursor_events);
    EXPECT_EQ(program.app().companion->info().dump(), R"({"mode":"poll","onDesktop":false})");
    EXPECT_EQ(lines[1], kStartedLine);
    // No installed hook program beside the test: its deployment says so.
    const std::string beside = (platform::current_executable().parent_path() / "tovel-hook").string();
    EXPECT_EQ(lines[2], "tovel-hook not found \u2014 Claude Code hooks cannot work. Looked in: " + beside);
    EXPECT_TRUE(program.autostart().calls().empty());  // autostart off, no hand-over file
}

TEST(Setup, TheHiddenWhatsappWindowFollowsTheSettingAndItsPageReachesThePages) {
    settings::Settings loaded = settings::default_settings();
    loaded.whatsapp = true;
    Program program(loaded);
    ASSERT_TRUE(program.start());
    auto& shell = program.shell();
    auto spec = shell.window_spec("whatsapp");
    ASSERT_TRUE(spec);
    EXPECT_EQ(spec->kind, shell::WindowKind::remote);
    EXPECT_FALSE(spec->visible);
    EXPECT_EQ((std::array{spec->width, spec->height}), (std::array{1200, 860}));
    EXPECT_EQ(spec->url, "about:blank");
    EXPECT_EQ(spec->init_script, whatsapp::bridge_script());
    EXPECT_EQ(spec->init_script_pages, std::vector<std::string>{"https://web.whatsapp.com/*"});
    EXPECT_EQ(spec->data_dir, (core::local_dir() / "whatsapp").string());
    ASSERT_TRUE(spec->channel);
    EXPECT_EQ(spec->channel->origin, "https://web.whatsapp.com");
    EXPECT_EQ(shell.call([&] { return shell.window_info("whatsapp"); })->url, "https://web.whatsapp.com/");

    shell.listen("island", "wa-state");
    ASSERT_TRUE(shell.post_remote_message("whatsapp", R"(tovelWa:{"state":"ready"})"));
    ASSERT_TRUE(shell.wait_received("island", 1, std::chrono::seconds(5)));
    EXPECT_EQ(shell.received("island")[0].payload, (core::Json{{"state", "ready"}}));
    auto state = shell.invoke("island", "wa_state").get();
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(*state, (core::Json{{"state", "ready"}}));
    EXPECT_EQ(shell.invoke("island", "wa_ask", {{"cmd", {{"do", "Open"}}}}).get().error(), "badAction");

    // Switched off by a save: the window goes blank and the pages hear "off".
    settings::Settings page = program.app().settings->snapshot();
    page.whatsapp = false;
    ASSERT_TRUE(shell.invoke("island", "save_settings", {{"settings", settings::settings_to_value(page)}}).get());
    ASSERT_TRUE(shell.wait_received("island", 2, std::chrono::seconds(5)));
    EXPECT_EQ(shell.received("island")[1].payload, (core::Json{{"state", "off"}}));
    EXPECT_EQ(shell.call([&] { return shell.window_info("whatsapp"); })->url, "about:blank");
    EXPECT_EQ(shell.invoke("island", "wa_action", {{"what", "retry"}}).get().error(), "off");
}

TEST(Setup, TheWhatsappWindowIsMadeOnlyOnceWhatsappIsSwitchedOn) {
    Program program;
    ASSERT_TRUE(program.start());
    auto& shell = program.shell();
    EXPECT_FALSE(shell.has_window("whatsapp")) << "no web process for a feature that is off";
    settings::Settings page = program.app().settings->snapshot();
    page.whatsapp = true;
    ASSERT_TRUE(shell.invoke("island", "save_settings", {{"settings", settings::settings_to_value(page)}}).get());
    ASSERT_TRUE(shell.has_window("whatsapp"));
    EXPECT_EQ(shell.call([&] { return shell.window_info("whatsapp"); })->url, "https://web.whatsapp.com/");
}

TEST(Setup, TheShortcutTrayAndSaveCommandsReachTheirFeatures) {
    Program program;
    ASSERT_TRUE(program.start());
    auto& shell = program.shell();
    auto status = shell.invoke("island", "shortcuts_status").get();
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ((*status)["actions"].size(), 12u);
    ASSERT_TRUE(shell.invoke("island", "pomodoro_tray", {{"status", "running"}}).get());
    EXPECT_EQ(menu_ids(*shell.call([&] { return shell.tray_menu(island::kTrayId); }))[4], "pomodoro:pause");

    // A save in English relabels the tray, moves the island and registers the new binding.
    settings::Settings page = settings::default_settings();
    page.language = "en";
    page.dockEdge = "bottom";
    page.shortcuts["toggleIsland"] = {"Ctrl+Alt+N", true};
    auto saved = shell.invoke("island", "save_settings", {{"settings", settings::settings_to_value(page)}}).get();
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, nullptr);
    EXPECT_EQ(shell.call([&] { return shell.tray_menu(island::kTrayId); })->front().label, "Open Tovel");
    EXPECT_EQ(shell.call([&] { return shell.registered_hotkeys(); }).size(), 8u);
    EXPECT_EQ(program.app().settings->snapshot(), page);
    core::set_english_ui(false);
}

TEST(Setup, APressPutsTheIslandsDropTargetInPlaceAndTheInboxAnswers) {
    Program program;
    ASSERT_TRUE(program.start());
    auto& shell = program.shell();
    const auto view = shell.call([&] { return shell.drop_sites("island"); }).at(0).id;
    ASSERT_TRUE(shell.webview_takes_drops(view));
    // A press away from the drawn island: the refresh is queued before the click-outside.
    shell.listen("island", "click-outside");
    program.desktop().set_cursor(platform::Point{1500, 900});
    program.desktop().set_left_button(true);
    island::click_seen() = true;  // as the mouse hook reports a press
    ASSERT_TRUE(shell.wait_received("island", 1, std::chrono::seconds(10)));
    shell.call([] {});
    EXPECT_FALSE(shell.webview_takes_drops(view));
    program.desktop().set_left_button(false);

    shell::HeadlessShell::CallOptions bytes;
    bytes.body = "hello";
    bytes.headers = {{"name", "note.txt"}};
    auto stored = shell.invoke("island", "ingest_bytes", core::Json::object(), bytes).get();
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ((*stored)["path"], (core::inbox_dir() / "note.txt").string());
    auto icon = shell.invoke("island", "app_icon", {{"name", "Nothing installed"}}).get();
    ASSERT_TRUE(icon) << icon.error();
    EXPECT_TRUE(icon->is_null());
}

TEST(Setup, TrayItemsReachTheIslandAndQuitEndsTheRunWithTheClosedLine) {
    Program program;
    ASSERT_TRUE(program.start());
    auto& shell = program.shell();
    shell.listen("island", "tray");
    EXPECT_TRUE(shell.call([&] { return shell.activate_tray_item(island::kTrayId, "daily"); }));
    ASSERT_TRUE(shell.wait_received("island", 1, 5s));
    EXPECT_EQ(shell.received("island")[0].payload, "daily");

    EXPECT_TRUE(shell.call([&] { return shell.activate_tray_item(island::kTrayId, "quit"); }));
    EXPECT_EQ(shell.wait_exit(5s), 0);
    EXPECT_EQ(test::log_lines().back(), kClosedLine);
}

TEST(Setup, QuitAppEndsTheRunWithTheClosedLineLast) {
    Program program;
    ASSERT_TRUE(program.start());
    auto answer = program.shell().invoke("island", "quit_app").get();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, nullptr);
    EXPECT_EQ(program.shell().wait_exit(5s), 0);
    EXPECT_EQ(test::log_lines().back(), kClosedLine);
}

TEST(Setup, StoresTheHandleForTheLocalModelsBackgroundStartAndTheExitEndsItsServer) {
    Program program;
    local_ai::testkit::install_server();
    local_ai::testkit::install_model(local_ai::default_model());
    ASSERT_TRUE(program.start());
    local_ai::warm_local_ai();
    ASSERT_TRUE(wait_until([&] { return program.app().local_ai->loaded_model_id().has_value(); }, 30s));
    const auto starts = local_ai::testkit::server_starts();
    ASSERT_EQ(starts.size(), 1u);
    const long pid = starts[0]["pid"].get<long>();

    EXPECT_TRUE(program.shell().call([&] { return program.shell().activate_tray_item(island::kTrayId, "quit"); }));
    EXPECT_EQ(program.shell().wait_exit(5s), 0);
    // Ended by the exit itself, before anything is torn down.
    const std::filesystem::path stat = "/proc/" + std::to_string(pid) + "/stat";
    const auto ended = [&] { return !std::filesystem::exists(stat) || test::read_file(stat).find(") Z ") != std::string::npos; };
    EXPECT_TRUE(wait_until(ended, 10s));
}

// Start at login that fails, held inside its call until the test lets it go.
class HeldFailingAutostart : public platform::fake::FakeAutostart {
public:
    HeldFailingAutostart() { fail_with("no access to the autostart folder"); }
    void release() {
        std::lock_guard lock(m_);
        released_ = true;
        cv_.notify_all();
    }

private:
    void on_call(bool) override {
        std::unique_lock lock(m_);
        cv_.wait_for(lock, 10s, [this] { return released_; });
    }
    std::mutex m_;
    std::condition_variable cv_;
    bool released_ = false;
};

TEST(Setup, TheClosedLineIsLastEvenWhenAStartAtLoginChangeFailsDuringTheExit) {
    const std::string failure = "autostart: no access to the autostart folder";
    struct Case {
        const char* name;
        bool release_before_closed;  // the change ends while the exit waits for it
        bool failure_logged;         // just before the closed line; otherwise not at all
    } cases[] = {
        {"fails while the exit waits", true, true},
        {"fails after the exit stopped waiting", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings::Settings s = settings::default_settings();
        s.autostart = true;
        auto held = std::make_unique<HeldFailingAutostart>();
        HeldFailingAutostart& facility = *held;
        Program program(s, false, std::move(held));
        ASSERT_TRUE(program.start());
        ASSERT_TRUE(program.shell().invoke("island", "quit_app").get());
        if (c.release_before_closed) {
            // Once the loop has ended the exit is under way.
            ASSERT_TRUE(wait_until([&] { return !program.shell().run_on_main([] {}); }, 10s));
        } else {
            ASSERT_TRUE(wait_until([] { return has_line(std::string(kClosedLine)); }, 10s));
        }
        facility.release();
        EXPECT_EQ(program.shell().wait_exit(10s), 0);
        ASSERT_TRUE(program.app().shared->autostart.wait_idle(10s));
        const Lines lines = test::log_lines();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines.back(), kClosedLine);
        EXPECT_EQ(std::ranges::count(lines, failure), c.failure_logged ? 1 : 0);
        // With the closed line last, a logged failure came before it; other
        // watchers may log in between while the exit waits.
    }
}

TEST(Setup, ATrayThatCannotBeMadeStopsTheSetUp) {
    Program program;
    auto done = program.start([](shell::Shell& s) { (void)s.create_tray({std::string(island::kTrayId), "taken", {}, {}}); });
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "shell: a tray icon tovel already exists");
    EXPECT_EQ(program.shell().wait_exit(5s), 1);
    EXPECT_FALSE(has_line(std::string(kStartedLine)));
    EXPECT_TRUE(program.shell().registered_hotkeys().empty());
}

TEST(Setup, ThreadsThatCannotStartAreLoggedAndTheStartGoesOn) {
    Program program;
    core::fail_thread_starts_for_test(std::make_error_code(std::errc::resource_unavailable_try_again));
    auto done = program.start();
    core::fail_thread_starts_for_test({});
    ASSERT_TRUE(done);
    Lines lines = test::log_lines();
    std::erase_if(lines, [](const std::string& l) { return l.starts_with("tovel-hook not found"); });
    const std::string error = ": Resource temporarily unavailable (os error 11)";
    EXPECT_EQ(lines, (Lines{"could not start the stall-watch thread" + error, "desktop Tovel: poll",
                            "could not start the desktop-poll thread" + error,
                            "could not start the cursor-poll thread" + error, std::string(kStartedLine),
                            "could not start the fullscreen thread" + error,
                            "could not start the session-lock thread" + error,
                            "could not start the solo-send thread" + error, "could not start the solo-hook thread" + error,
                            "shortcuts: the right Ctrl / Shift can't be watched here"}));
}

TEST(Setup, StartAtLoginFollowsTheSettingOrAFreshSetupChoice) {
    struct Case {
        bool autostart, installer_applied;
        Lines calls;
    } cases[] = {
        {true, false, {"enable"}},
        {true, true, {"enable"}},
        {false, true, {"disable"}},
        {false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.autostart << " " << c.installer_applied);
        settings::Settings s = settings::default_settings();
        s.autostart = c.autostart;
        Program program(s, c.installer_applied);
        ASSERT_TRUE(program.start());
        ASSERT_TRUE(program.app().shared->autostart.wait_idle(5s));
        EXPECT_EQ(program.autostart().calls(), c.calls);
    }
}

TEST(Setup, FormerProductsLoginEntryIsRemovedOnlyWhenItStartsTheFormerProgram) {
    struct Case {
        std::string exec;  // the entry's lines after its Name
        bool removed;
    } cases[] = {
        {"Exec=\"C:\\Program Files\\Bramel\\BRAMEL.EXE\" --hidden", true},
        {"Exec=/opt/Bramel/bramel --minimized", true},
        {"Exec=\"/opt/My Apps/Bramel\"", true},
        {"Exec = /opt/bramel.exe", true},
        {"Exec=/usr/bin/bramel-helper", false},
        {"Exec=/usr/bin/other --for bramel", false},
        {"Exec=/usr/bin/other " + std::string(2100, 'x') + " bramel.exe", false},  // longer than the value may be
        // Only the command counts, as the Run value held only the command.
        {"# replaces bramel.exe\nExec=/usr/bin/other", false},
        {"Comment=Formerly bramel.exe\nExec=/usr/bin/other", false},
        {"Exec=/usr/bin/other\n[Desktop Action old]\nExec=bramel.exe", false},
        {"exec=bramel.exe\nExec=/usr/bin/other", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exec.substr(0, 60));
        test::TempEnv env;
        test::ScopedEnv config("XDG_CONFIG_HOME", (env.root() / "config").string());
        const auto entry = *platform::autostart_entry_path("Bramel");
        test::write_file(entry, "[Desktop Entry]\nType=Application\nName=Bramel\n" + c.exec + "\n");
        remove_former_login_entry();
        EXPECT_EQ(!std::filesystem::exists(entry), c.removed);
    }
}

TEST(Setup, HookRoadReachesTheIslandAndItsAnswerCommandsAreWired) {
    Program program;
    ASSERT_TRUE(program.start());
    auto& shell = program.shell();
    shell.listen("island", "hook");
    const char* event = R"({"hook_event_name":"Notification","message":"hi"})";
    agent_test::Exchange ex;
    for (int i = 0; i < 50 && !ex.connected; ++i) {  // the server opens on the runtime
        ex = agent_test::exchange(std::string(event) + "\n", true);
        if (!ex.connected) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(ex.connected);
    // Held until the page listens and takes what came before; then sent straight.
    core::Json held = core::Json::array();
    for (int i = 0; i < 50 && held.empty(); ++i) {
        auto backlog = shell.invoke("island", "hook_backlog").get();
        ASSERT_TRUE(backlog) << backlog.error();
        for (const auto& e : *backlog) held.push_back(e);
        if (held.empty()) std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0]["payload"]["hook_event_name"], "Notification");
    EXPECT_TRUE(shell.received("island").empty());
    ASSERT_TRUE(agent_test::exchange(std::string(event) + "\n", true).connected);
    ASSERT_TRUE(shell.wait_received("island", 1, 5s));
    EXPECT_EQ(shell.received("island")[0].payload["hook_event_name"], "Notification");
    // An unknown request id is answered, not refused as an unknown command.
    auto ack = shell.invoke("island", "approval_ack", {{"requestId", "nope"}}).get();
    EXPECT_TRUE(ack) << ack.error();
}

TEST(Setup, MakesTheSettingsWindowOnFirstUseHiddenStylesItOnceAndWiresTheGlass) {
    Program program;
    ASSERT_TRUE(program.start());
    EXPECT_FALSE(program.shell().has_window("settings")) << "made by the first opening, not at start";
    ASSERT_TRUE(program.shell().invoke("island", "open_settings_window", {{"from", nullptr}}).get());
    auto spec = program.shell().window_spec("settings");
    ASSERT_TRUE(spec);
    EXPECT_EQ(spec->url, "settings.html");
    EXPECT_EQ(spec->kind, shell::WindowKind::own);
    EXPECT_FALSE(spec->visible);
    EXPECT_EQ(std::tie(spec->width, spec->height), std::make_tuple(920, 660));
    EXPECT_EQ(spec->min_size, (std::pair{660, 460}));
    EXPECT_EQ(spec->title, "Configura\u00e7\u00f5es \u2014 Tovel");
    EXPECT_FALSE(spec->browser_args.empty());
    EXPECT_FALSE(program.shell().switches("settings")->shadow);
    auto& look = static_cast<platform::fake::FakeWindowLook&>(*program.app().platform.window_look);
    EXPECT_EQ(look.calls().size(), 6u) << "styled once, hidden: no accent";
    EXPECT_EQ(program.shell().call([&] { return program.shell().window_info("settings")->x; }), (1920 - 920) / 2)
        << "and placed by that opening";

    // A theme saved from a page reaches the window's frame at once.
    auto dark_mode = [&] {
        std::optional<std::uint32_t> last;
        for (const auto& c : look.calls())
            if (c.attribute == static_cast<std::uint32_t>(platform::WindowAttribute::dark_mode))
                last = c.value;
        return last;
    };
    for (const auto& [theme, dark] : {std::pair{"dark", 1u}, std::pair{"light", 0u}}) {
        settings::Settings page = settings::default_settings();
        page.theme = theme;
        auto saved = program.shell()
                         .invoke("island", "save_settings",
                                 {{"settings", settings::settings_to_value(page)}})
                         .get();
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ(dark_mode(), dark) << theme;
    }

    // The island page's shapes reach the glass slot under the island.
    core::Json shape = {{"x", 0}, {"y", 0}, {"w", 300}, {"h", 60}, {"radii", {0, 0, 20, 20}}};
    auto answer = program.shell().invoke("island", "set_glass_under", {{"shapes", {shape}}}).get();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, true);
    auto& backdrops = static_cast<platform::fake::FakeBackdrops&>(*program.app().platform.backdrops);
    ASSERT_TRUE(backdrops.wait_idle(0, 5s));
    ASSERT_TRUE(backdrops.record(0));
    EXPECT_EQ(backdrops.record(0)->below, program.shell().call([&] {
        return program.shell().window_info("island")->native_handle;
    }));
    auto bad = program.shell().invoke("island", "set_glass_under", {{"shapes", {{{"x", 0}}}}}).get();
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "invalid args `shapes` for command `set_glass_under`: missing field `y`");

    // A size far beyond the monitor is refused before it reaches the glass
    // thread, and the next shape that fits is drawn.
    core::Json huge = shape;
    huge["w"] = 1e308;
    const int before = backdrops.record(0)->composition_calls;
    auto refused =
        program.shell().invoke("island", "set_glass_under", {{"shapes", {shape, huge}}}).get();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "invalid args `shapes` for command `set_glass_under`: shape 1: `w` 1e+308 lies "
              "beyond 1920");
    ASSERT_TRUE(backdrops.wait_idle(0, 5s));
    EXPECT_EQ(backdrops.record(0)->composition_calls, before)
        << "nothing of the refused list was drawn";
    core::Json next = shape;
    next["w"] = 420;
    auto drawn = program.shell().invoke("island", "set_glass_under", {{"shapes", {next}}}).get();
    ASSERT_TRUE(drawn) << drawn.error();
    EXPECT_EQ(*drawn, true);
    ASSERT_TRUE(backdrops.wait_idle(0, 5s));
    ASSERT_EQ(backdrops.record(0)->visuals.size(), 1u);
    EXPECT_EQ(backdrops.record(0)->visuals[0].clip_width, 420.f);
}

TEST(Setup, UpdateCommandsReachTheSettingsAndABuildWithoutAKeyIsNotReady) {
    Program program;
    ASSERT_TRUE(program.start());
    auto& shell = program.shell();
    shell.listen("island", "settings-changed");
    shell.listen("island", "update-failed");
    // The test build has no deployment values until the start gives them.
    auto check = shell.invoke("island", "update_check").get();
    ASSERT_FALSE(check);
    EXPECT_EQ(check.error(), "notReady");
    // Only the tray's check tells the pages.
    EXPECT_TRUE(shell.call([&] { return shell.activate_tray_item(island::kTrayId, "updates"); }));
    ASSERT_TRUE(shell.wait_received("island", 1, 5s));
    EXPECT_EQ(shell.received("island")[0].event, "update-failed");
    EXPECT_EQ(shell.received("island")[0].payload, "notReady");

    ASSERT_TRUE(shell.invoke("island", "update_skip", {{"version", "1.0.34"}}).get());
    EXPECT_EQ(program.app().settings->snapshot().updateSkipped, "1.0.34");
    EXPECT_NE(test::read_file(core::settings_path()).find(R"("updateSkipped": "1.0.34")"), std::string::npos);
    ASSERT_TRUE(shell.wait_received("island", 2, 5s));
    const auto got = shell.received("island");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got.back().event, "settings-changed");
    EXPECT_EQ(got.back().payload["updateSkipped"], "1.0.34");
    EXPECT_EQ(program.app().updates->settings_or_defaults().update_skipped, "1.0.34");
}

TEST(CommandTable, HoldsOnlyCatalogCommandsOfTheirKindOnce) {
    Program program;
    const auto& dispatcher = *program.app().dispatcher;
    const core::CatalogReport report = core::compare_with_catalog(dispatcher.rows());
    EXPECT_TRUE(report.unknown.empty()) << testing::PrintToString(report.unknown);
    EXPECT_TRUE(report.wrong_kind.empty()) << testing::PrintToString(report.wrong_kind);
    EXPECT_TRUE(dispatcher.duplicates().empty()) << testing::PrintToString(dispatcher.duplicates());
    for (const char* name : {"boot", "battery_status", "set_paused", "quit_app", "log_line", "approval_ack",
                             "approval_decision", "approval_decline", "question_answer", "plan_usage", "save_settings",
                             "shortcuts_status", "shortcuts_suspend", "pomodoro_tray", "suspend_tray",
                             "set_glass_under", "open_settings_window", "settings_show", "settings_painted",
                             "settings_hide", "settings_back", "settings_glass", "liquid_settings_fallback", "liquid_grab",
                             "liquid_stream", "liquid_capture_way", "liquid_set_active", "liquid_capture",
                             "liquid_dup_probe",
                             "liquid_shot_probe", "liquid_proto_open", "liquid_proto_close", "liquid_proto_compact",
                             "secret_present", "secret_set", "secret_clear", "open_url", "open_in_vscode",
                             "file_line_count", "open_file_in_editor", "open_claude_app", "open_agent_app",
                             "update_check", "update_install", "update_skip", "lock_status", "lock_mode",
                             "lock_verify", "lock_set", "lock_clear", "lock_forgot", "lock_reset",
                             "daily_due", "daily_mark_shown", "pomodoro_history_load",
                             "pomodoro_history_save", "voice_listen", "voice_understand", "voice_stop",
                             "voice_tapped", "wa_state", "wa_action", "wa_ask", "wa_chats", "wa_emoji", "wa_send_bytes",
                             "wa_save", "wa_suggest", "wa_summary", "pc_ask",
                             "pc_read_page", "pc_youtube", "pc_list", "pc_find", "pc_places",
                             "pc_resolve", "pc_downloaded", "pc_shot", "pc_screenshot", "pc_windows", "pc_window",
                             "pc_apps", "pc_open_app", "pc_open_path", "pc_open_web", "pc_volume", "media_now",
                             "media_command", "media_seek", "media_volume", "media_open",
                             "notify_known_apps", "notify_open", "spotify_connect", "spotify_play",
                             "spotify_disconnect", "refresh_integration", "open_n8n", "news_feed", "news_article",
                             "news_page", "news_icon", "news_summarize", "news_can_summarize", "news_load",
                             "news_save"})
        EXPECT_NE(dispatcher.find(name), nullptr) << name;
}

}  // namespace
}  // namespace tovel::startup
