// The real tovel started as a process under X on temporary data folders: the
// copy of the former product's folders, the setup program's hand-over file,
// start at login, the start line, second launches handed to the running copy
// (or ended when it cannot take them), boot, the hook road, the closed line
// after quit_app and after the ending signals, and a long run with the real
// engine. The program's test
// hook (TOVEL_TEST_HOOK) records the events it sends and takes commands as the
// island page would send them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "hook/child_process.h"
#include "settings/settings.h"
#include "core/updater.h"
#include "support/keyring_session.h"
#include "support/loopback_server.h"
#include "support/minisign.h"
#include "support/temp_env.h"
#include "e2e/program.h"

extern char** environ;

namespace tovel {
namespace {

using namespace e2e;
namespace fs = std::filesystem;

TEST(StartupProcess, FormerProductsFoldersAreCopiedOnlyIntoMissingOnes) {
    struct Case {
        const char* name;
        bool roaming_exists;  // the new roaming folder is already there
        Lines roaming, local;  // expected new folders (beside what the start itself writes)
        Lines reports;
    } cases[] = {
        {"first start after the rename", false, {"settings.json"},
         {"Bramel.log", "bramel-hoo", "sub/a.txt", "tovel-old.log"},
         {"[tovel] moved 1 files over from the old {roaming}/Bramel folder",
          "[tovel] moved 4 files over from the old {local}/Bramel folder"}},
        {"roaming folder already there", true, {"settings.json"},
         {"Bramel.log", "bramel-hoo", "sub/a.txt", "tovel-old.log"},
         {"[tovel] moved 4 files over from the old {local}/Bramel folder"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        auto put = [](const fs::path& p, const std::string& text) { test::write_file(p, text); };
        settings::Settings english = settings::default_settings();
        english.language = "en";
        put(w.roaming() / "Bramel" / "settings.json", settings::settings_file_text(english));
        const fs::path old_local = w.local_root() / "Bramel";
        put(old_local / "bramel.log", "old log\n");
        put(old_local / "Bramel.log", "same name in capitals\n");
        put(old_local / "bramel-hook.exe", "former hook");
        put(old_local / "bramel-hook", "exactly eleven bytes");
        put(old_local / "bramel-hoo", "ten bytes: copied");
        put(old_local / "EBWebView" / "Default" / "Cookies", "web data");
        put(old_local / "sub" / "a.txt", "a");
        fs::create_symlink(old_local / "sub", old_local / "link");
        if (c.roaming_exists) put(w.data_dir() / "settings.json", settings::settings_file_text(settings::default_settings()));
        const Lines old_tree = tree(old_local);

        ASSERT_TRUE(w.start()) << testing::PrintToString(w.log());
        ASSERT_EQ(w.quit(), 0);

        Lines reports;
        for (std::string r : c.reports) {
            for (auto [key, dir] : {std::pair{"{roaming}", w.roaming()}, std::pair{"{local}", w.local_root()}})
                if (auto at = r.find(key); at != std::string::npos) r.replace(at, std::string(key).size(), dir.string());
            reports.push_back(r);
        }
        EXPECT_EQ(w.stderr_reports(), reports);
        EXPECT_EQ(tree(w.data_dir()), c.roaming);
        Lines local = tree(w.local_dir());
        std::erase(local, "tovel.log");
        std::erase(local, "bin/tovel-hook");  // deployed by the start
        std::erase_if(local, [](const std::string& f) { return f.starts_with("whatsapp/"); });  // its window's web data
        EXPECT_EQ(local, c.local);
        EXPECT_EQ(test::read_file(w.local_dir() / "tovel-old.log"), "old log\n");
        EXPECT_EQ(tree(old_local), old_tree);  // the sources stay as they were
        // The copied settings were loaded: English when they came from the former folder.
        EXPECT_EQ(test::read_file(w.data_dir() / "settings.json").find(R"("language": "en")") != std::string::npos,
                  !c.roaming_exists);
        ASSERT_FALSE(w.log().empty());
        EXPECT_EQ(w.log().back(), kClosed);
    }
}

TEST(StartupProcess, SetupChoicesAreAppliedStartAtLoginWrittenAndTheFormerEntryRemoved) {
    World w;
    test::write_file(w.data_dir() / "installer.json", R"({"theme":"light","autostart":true,"extra":1})");
    test::write_file(w.autostart_dir() / "Bramel.desktop", "[Desktop Entry]\nType=Application\nExec=/opt/Bramel/bramel\n");
    ASSERT_TRUE(w.start()) << testing::PrintToString(w.log());
    EXPECT_FALSE(fs::exists(w.data_dir() / "installer.json"));
    auto saved = core::parse_json(test::read_file(w.data_dir() / "settings.json"));
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved)["theme"], "light");
    EXPECT_EQ((*saved)["autostart"], true);
    EXPECT_TRUE(wait_for([&] { return fs::exists(w.autostart_dir() / "Tovel.desktop"); }, 10s));
    EXPECT_NE(test::read_file(w.autostart_dir() / "Tovel.desktop").find("Exec=" + kTovel), std::string::npos);
    EXPECT_FALSE(fs::exists(w.autostart_dir() / "Bramel.desktop"));
    EXPECT_EQ(w.stderr_reports(), Lines{});
    ASSERT_EQ(w.quit(), 0);
    Lines log = w.log();
    // The window manager may hold some default combinations; the session
    // watcher says what it sees, and so do the media and notification watches
    // and the desktop companion (its mode). The test's folders are made with the
    // usual umask, which the start makes private.
    std::erase_if(log, [](const std::string& l) {
        return l.starts_with("shortcuts: ") || l.starts_with("session: ") || l.starts_with("media: ") ||
               l.starts_with("notify: ") || l.starts_with("data folders: ") || l.starts_with("desktop Tovel: ");
    });
    EXPECT_EQ(log, (Lines{std::string(kStarted), std::string(kClosed)}));
}

TEST(StartupProcess, SecondLaunchesBootAndTheHookRoadReachTheRunningCopy) {
    World w;
    ASSERT_TRUE(w.start()) << testing::PrintToString(w.log());

    // Second launches hand their command line over and end.
    struct Launch {
        Lines args;
        std::string event, payload;
    } launches[] = {
        {{"--shortcut", "openChat"}, "shortcut", "openChat"},
        {{}, "tray", "open"},
        {{"--shortcut", "OpenChat"}, "tray", "open"},
        {{"--shortcut"}, "tray", "open"},
        {{"--shortcut", "--shortcut", "openChat"}, "tray", "open"},
        {{"--shortcut", "attachFrontWindow"}, "tray", "open"},
        {{"--shortcut", "pcTask"}, "shortcut", "pcTask"},
    };
    // A second launch consumes a fresh hand-over file too.
    test::write_file(w.data_dir() / "installer.json", R"({"theme":"dark"})");
    for (const Launch& l : launches) {
        SCOPED_TRACE(testing::PrintToString(l.args));
        const size_t before = w.events().size();
        auto second = hook::run_child(kTovel, l.args, "");
        ASSERT_TRUE(second.started);
        EXPECT_EQ(second.exit_code, 0);
        // The first event for the island since; the background work's broadcasts
        // (the inbox's first snapshots) may come between.
        auto first_for_island = [&]() -> std::optional<core::Json> {
            const auto events = w.events();
            for (size_t i = before; i < events.size(); ++i)
                if (events[i]["target"] == "island") return events[i];
            return std::nullopt;
        };
        ASSERT_TRUE(wait_for([&] { return first_for_island().has_value(); }, 20s));
        EXPECT_EQ(*first_for_island(), (core::Json{{"target", "island"}, {"event", l.event}, {"payload", l.payload}}));
    }
    EXPECT_FALSE(fs::exists(w.data_dir() / "installer.json"));
    EXPECT_EQ(std::ranges::count(w.log(), std::string("shortcut openChat")), 1);
    EXPECT_EQ(std::ranges::count(w.log(), std::string(kStarted)), 1);

    // boot, as the island page sends it first.
    auto boot = w.command({{"command", "boot"}});
    ASSERT_TRUE(boot);
    ASSERT_TRUE(boot->contains("ok")) << boot->dump();
    Lines members;
    for (const auto& [k, v] : (*boot)["ok"].items()) members.push_back(k);
    EXPECT_EQ(members, (Lines{"settings", "screen", "version", "hookPath", "cursorPoll"}));
    EXPECT_EQ((*boot)["ok"]["version"], "1.0.33");
    EXPECT_EQ((*boot)["ok"]["hookPath"], (w.local_dir() / "bin" / "tovel-hook").string());
    EXPECT_GT((*boot)["ok"]["screen"]["width"].get<double>(), 0);
    auto unknown = w.command({{"command", "Boot"}});
    ASSERT_TRUE(unknown);
    EXPECT_EQ(*unknown, (core::Json{{"command", "Boot"}, {"error", "command Boot not found"}}));

    // The hook program was deployed where the agent's hook commands point, and
    // a coding agent's hook runs it to reach the island through the pipe.
    const fs::path deployed = w.local_dir() / "bin" / "tovel-hook";
    ASSERT_TRUE(fs::exists(deployed));
    EXPECT_EQ(fs::file_size(deployed), fs::file_size(kHook));
    const size_t before = w.events().size();
    auto hook = hook::run_child(deployed.string(), {"Notification"}, R"({"hook_event_name":"Notification","message":"hi"})");
    ASSERT_TRUE(hook.started);
    EXPECT_EQ(hook.exit_code, 0);
    ASSERT_TRUE(wait_for([&] {
        auto e = w.events();
        return std::any_of(e.begin() + static_cast<long>(before), e.end(), [](const core::Json& x) { return x["event"] == "hook"; });
    }, 20s));

    ASSERT_EQ(w.quit(), 0);
    EXPECT_EQ(w.log().back(), kClosed);
    EXPECT_FALSE(w.command({{"command", "boot"}}));  // nobody reads the commands any more
}

// Files that made the strict reader abort, read or overflow: the program
// starts, sets the damaged weekly recap aside and logs it; the daily summary
// and the plan usage read theirs as unreadable and leave them as they are.
TEST(StartupProcess, DamagedStoresNeverStopTheStart) {
    World w;
    const std::string recap = R"({"schemaVersion":1,"turns":[{"a":1,"a":2}],"turns":0})";
    const std::string daily = R"({"a":{"b":1,"c":{"x":1,"x":2}},"a":{"b":1}})";
    const std::string plan = R"({"a":{"b":{"x":1,"x":9}},"a":{},"updatedAt":[{"x":1,"x":2}],"updatedAt":[]})";
    test::write_file(w.local_dir() / "recap.json", recap);
    test::write_file(w.local_dir() / "daily.json", daily);
    test::write_file(w.local_dir() / "plan-usage.json", plan);

    ASSERT_TRUE(w.start()) << testing::PrintToString(w.log());
    auto due = w.command({{"command", "daily_due"}});
    ASSERT_TRUE(due);
    EXPECT_EQ(*due, (core::Json{{"command", "daily_due"}, {"ok", true}}));
    auto usage = w.command({{"command", "plan_usage"}});
    ASSERT_TRUE(usage);
    EXPECT_EQ(*usage, (core::Json{{"command", "plan_usage"}, {"ok", nullptr}}));
    ASSERT_EQ(w.quit(), 0);

    Lines aside;
    for (const auto& e : fs::directory_iterator(w.local_dir()))
        if (e.path().filename().string().starts_with("recap.json.corrupt-")) aside.push_back(e.path().string());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(test::read_file(aside[0]), recap);
    EXPECT_FALSE(fs::exists(w.local_dir() / "recap.json"));
    const std::string logged = (w.local_dir() / "recap.json").string() + " was not usable \u2014 kept as " + aside[0];
    EXPECT_EQ(std::ranges::count(w.log(), logged), 1) << testing::PrintToString(w.log());
    EXPECT_EQ(test::read_file(w.local_dir() / "daily.json"), daily);
    EXPECT_EQ(test::read_file(w.local_dir() / "plan-usage.json"), plan);
    EXPECT_TRUE(w.sanitizer_reports().empty()) << testing::PrintToString(w.sanitizer_reports());
    EXPECT_EQ(w.log().back(), kClosed);
}

// The chat's commands reach the running copy: the page's saved chats go to
// chats.json and come back as they were, and a question takes the route of the
// settings. Without a key the Claude path says so without asking the
// (loopback) service; with the key stored in the keyring it answers with the
// service's sources.
TEST(StartupProcess, ChatCommandsReachTheRunningCopy) {
    test::KeyringSession keyring;
    World w;
    test::LoopbackServer anthropic;
    test::ScopedEnv service("TOVEL_TEST_ANTHROPIC_URL", anthropic.base());
    settings::Settings chosen = settings::default_settings();
    chosen.chatProvider = "claude";
    test::write_file(w.data_dir() / "settings.json", settings::settings_file_text(chosen));
    ASSERT_TRUE(w.start()) << testing::PrintToString(w.log());

    const std::string saved =
        R"({"v":1,"list":[{"id":"c1","title":"Viagem","turns":[{"role":"user","content":"Olá"}],"n":2.5}],"current":"c1"})";
    auto save = w.command({{"command", "chats_save"}, {"args", {{"data", *core::parse_json(saved)}}}});
    ASSERT_TRUE(save);
    EXPECT_EQ(*save, (core::Json{{"command", "chats_save"}, {"ok", nullptr}}));
    EXPECT_EQ(test::read_file(w.data_dir() / "chats.json"), saved);
    auto load = w.command({{"command", "chats_load"}});
    ASSERT_TRUE(load);
    EXPECT_EQ((*load)["ok"].dump(), saved);

    auto send = w.command({{"command", "chat_send"}, {"args", {{"query", "hi"}}}});
    ASSERT_TRUE(send);
    EXPECT_EQ(*send, (core::Json{{"command", "chat_send"}, {"error", "Falta a chave da API. Abra as configurações."}}));
    EXPECT_TRUE(anthropic.requests().empty());
    auto search = w.command({{"command", "chat_can_search"}});
    ASSERT_TRUE(search);
    EXPECT_EQ((*search)["ok"], false);

    auto fixtures = core::parse_json(test::read_file(fs::path(TOVEL_API_FIXTURES) / "messages.json"));
    ASSERT_TRUE(fixtures);
    anthropic.script("POST", "/v1/messages", {test::HttpAnswer::json(200, (*fixtures)["searched"])});
    auto stored = w.command({{"command", "secret_set"}, {"args", {{"key", "anthropic-api-key"}, {"value", "sk-test"}}}});
    ASSERT_TRUE(stored);
    ASSERT_EQ(*stored, (core::Json{{"command", "secret_set"}, {"ok", nullptr}}));
    EXPECT_EQ(keyring.secret_tool({"lookup", "service", "br.haldenvoss.tovel", "username", "anthropic-api-key"}),
              "sk-test");
    send = w.command({{"command", "chat_send"}, {"args", {{"query", "weather?"}}}});
    ASSERT_TRUE(send);
    EXPECT_EQ((*send)["ok"].dump(),
              core::Json::parse(R"({"text":"Let me look that up.\nIt is sunny in Lisbon today, about 21 °C.",
              "searched":true,"sources":[{"title":"Lisbon weather","url":"https://weather.example/lisbon"}]})")
                  .dump())
        << send->dump();
    ASSERT_EQ(anthropic.requests().size(), 1u);
    EXPECT_EQ(anthropic.requests()[0].header("x-api-key"), "sk-test");
    ASSERT_EQ(w.quit(), 0);
}

// The update site on a loopback server with a key of the test's own: the
// island's install downloads and checks the package, starts it as the
// installer with its passive arguments, and the program ends with code 0.
TEST(StartupProcess, AnUpdateFoundOnTheSiteIsInstalledAndTheProgramEnds) {
    World w;
    const fs::path root = w.local_root().parent_path();
    test::MinisignKeys keys(root / "keys");
    ASSERT_TRUE(keys.ok()) << "minisign could not make the test key";
    const fs::path args = root / "installer-args.txt";
    const std::string installer = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args.string() + ".part'\nmv '" +
                                  args.string() + ".part' '" + args.string() + "'\n";
    test::write_file(root / "package", installer);
    // The signed comment names the package's file and the manifest's version.
    const auto signature = keys.sign(root / "package", false, "timestamp:1700000000\tfile:package\tversion:1.0.34");
    ASSERT_TRUE(signature);
    test::LoopbackServer site;
    site.route("GET", "/package", [&](const test::HttpRequest&) {
        return test::HttpAnswer::text(200, installer, "application/octet-stream");
    });
    const core::Json package = {{"url", site.url("/package")}, {"signature", *signature}};
    site.route("GET", "/atualizacao/latest.json", [&](const test::HttpRequest&) {
        return test::HttpAnswer::json(200, {{"version", "1.0.34"},
                                            {"notes", "- Faster"},
                                            {"platforms", {{std::string(core::updater::this_target()), package}}}});
    });
    test::ScopedEnv endpoints("TOVEL_TEST_UPDATER_ENDPOINTS", site.url("/atualizacao/latest.json"));
    test::ScopedEnv pubkey("TOVEL_TEST_UPDATER_PUBKEY", keys.pubkey());
    ASSERT_TRUE(w.start()) << testing::PrintToString(w.log());

    auto check = w.command({{"command", "update_check"}});
    ASSERT_TRUE(check);
    EXPECT_EQ((*check)["ok"], (core::Json{{"version", "1.0.34"}, {"notes", "- Faster"}})) << check->dump();
    ASSERT_TRUE(w.send({{"command", "update_install"}}));
    EXPECT_EQ(w.wait_exit(), 0);
    ASSERT_TRUE(wait_for([&] { return fs::exists(args); }, 20s));
    EXPECT_EQ(test::read_lines(args), (Lines{"/P", "/UPDATE", "/R"}));
    const Lines log = w.log();
    EXPECT_NE(std::ranges::find(log, "update: 1.0.34 available"), log.end()) << testing::PrintToString(log);
    EXPECT_NE(std::ranges::find(log, "update: downloaded"), log.end()) << testing::PrintToString(log);
    EXPECT_EQ(w.sanitizer_reports(), Lines{});
}

TEST(StartupProcess, EndingSignalsEndTheRunAsQuitDoes) {
    // Logout and shutdown send SIGTERM (and SIGHUP to a session's processes),
    // Ctrl+C in a terminal SIGINT.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(::strsignal(sig));
        World w;
        ASSERT_TRUE(w.start()) << testing::PrintToString(w.log());
        ASSERT_TRUE(w.signal(sig));
        EXPECT_EQ(w.wait_exit(), 0);
        ASSERT_FALSE(w.log().empty());
        EXPECT_EQ(w.log().back(), kClosed);
        EXPECT_EQ(w.sanitizer_reports(), Lines{});
    }
}

TEST(StartupProcess, ASecondLaunchThatCannotHandOverEndsWithoutASecondCopy) {
    World w;
    ASSERT_TRUE(w.start()) << testing::PrintToString(w.log());
    // A copy that holds the instance but does not answer: stopped, as a
    // debugger or a frozen session leaves it.
    ASSERT_TRUE(w.signal(SIGSTOP));
    const auto began = std::chrono::steady_clock::now();
    auto second = hook::run_child(kTovel, {"--shortcut", "openChat"}, "", 40s);
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_TRUE(w.signal(SIGCONT));
    ASSERT_TRUE(second.started);
    EXPECT_FALSE(second.killed) << "the second launch ran on as a copy of its own";
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_GE(took, 10s);  // it kept trying for the whole bound
    EXPECT_LT(took, 25s);
    const Lines log = w.log();
    EXPECT_EQ(std::ranges::count(log, std::string(kStarted)), 1);
    Lines instance_lines;
    std::ranges::copy_if(log, std::back_inserter(instance_lines),
                         [](const std::string& l) { return l.starts_with("single instance"); });
    EXPECT_EQ(instance_lines,
              Lines{"single instance: a copy is already running but did not answer within 10 s; this launch ends"});
    EXPECT_EQ(std::ranges::count_if(log, [](const std::string& l) { return l.find("relay pipe") != std::string::npos; }),
              0);

    // The first copy runs on by itself and ends as always.
    ASSERT_EQ(w.quit(), 0);
    EXPECT_EQ(w.log().back(), kClosed);
}

// The sanitized program with the real engine for longer than the other tests
// keep it: events reach the island page, with pauses longer than the 10 s
// after which the engine lets go of its script context when no event comes.
TEST(StartupProcessLongRun, RunsThirtySecondsWithEventsFlowingToItsPages) {
    World w;
    ASSERT_TRUE(w.start()) << testing::PrintToString(w.log());
    const auto until = std::chrono::steady_clock::now() + 30s;
    int sent = 0;
    while (std::chrono::steady_clock::now() < until) {
        const size_t before = w.events().size();
        if (sent % 2 == 0) {
            auto second = hook::run_child(kTovel, {"--shortcut", "openChat"}, "", 30s);
            ASSERT_EQ(second.exit_code, 0);
        } else {
            auto hook = hook::run_child(kHook, {"Notification"},
                                        R"({"hook_event_name":"Notification","message":"still there"})", 30s);
            ASSERT_EQ(hook.exit_code, 0);
        }
        ASSERT_TRUE(wait_for([&] { return w.events().size() > before; }, 20s)) << "event " << sent;
        ++sent;
        // Between events the program stays up: a crash ends this wait early.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        ASSERT_EQ(w.wait_exit(std::clamp(left, 0ms, std::chrono::milliseconds(12s))), std::nullopt)
            << "ended after " << sent << " events: " << testing::PrintToString(w.sanitizer_reports());
    }
    EXPECT_GE(sent, 3);
    ASSERT_EQ(w.quit(), 0);
    EXPECT_EQ(w.log().back(), kClosed);
    EXPECT_EQ(w.sanitizer_reports(), Lines{});
}

}  // namespace
}  // namespace tovel
