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
#include "support/loopback_server.h"
#include "support/temp_env.h"

extern char** environ;

namespace tovel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// The program as installed: tovel with tovel-hook beside it, in a folder of
// the test's own (linked, not copied, where the file system allows).
class Installed {
public:
    Installed() {
        std::string tmpl = (fs::temp_directory_path() / "tovel-install-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) return;
        dir_ = tmpl;
        for (const fs::path& from : {fs::path(TOVEL_EXE), fs::path(TOVEL_HOOK_EXE)}) {
            std::error_code ec;
            fs::create_hard_link(from, dir_ / from.filename(), ec);
            if (ec) fs::copy_file(from, dir_ / from.filename());
        }
    }
    ~Installed() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string tovel() const { return (dir_ / "tovel").string(); }

private:
    fs::path dir_;
};
const Installed& installed() {
    static const Installed kInstalled;
    return kInstalled;
}

const std::string kTovel = installed().tovel();
const std::string kHook = TOVEL_HOOK_EXE;
constexpr std::string_view kStarted = "--- Tovel 1.0.33 started ---";
constexpr std::string_view kClosed = "--- Tovel 1.0.33 closed ---";

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds deadline = 60s) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

Lines lines_of(const fs::path& p) { return fs::exists(p) ? test::read_lines(p) : Lines{}; }

std::vector<core::Json> json_lines(const fs::path& p) {
    std::vector<core::Json> out;
    for (const auto& line : lines_of(p))
        if (auto v = core::parse_json(line)) out.push_back(*v);
    return out;
}

// Every file under a folder, as relative paths, sorted.
Lines tree(const fs::path& root) {
    Lines out;
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root).string());
    std::ranges::sort(out);
    return out;
}

// One data-folder world for the program: the Windows folders, the runtime,
// config and home folders, and the test hook's folder with its command FIFO.
class World {
public:
    World()
        : run_("XDG_RUNTIME_DIR", private_dir(env_.root() / "run")),
          config_("XDG_CONFIG_HOME", (env_.root() / "config").string()),
          home_("HOME", (env_.root() / "home").string()),
          hook_("TOVEL_TEST_HOOK", (env_.root() / "hook").string()) {
        fs::create_directories(env_.root() / "hook");
        ::mkfifo((env_.root() / "hook" / "commands").c_str(), 0600);
        fs::remove_all(env_.appdata());  // the program's first start: no folders yet
        fs::remove_all(env_.localappdata());
    }
    ~World() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    fs::path roaming() const { return env_.appdata(); }
    fs::path local_root() const { return env_.localappdata(); }
    fs::path data_dir() const { return roaming() / "Tovel"; }
    fs::path local_dir() const { return local_root() / "br.haldenvoss.tovel"; }
    fs::path autostart_dir() const { return env_.root() / "config" / "autostart"; }

    // The log's messages, without their time stamps.
    Lines log() const {
        Lines out;
        for (auto& l : lines_of(local_dir() / "tovel.log")) out.push_back(l.size() >= 20 ? l.substr(20) : l);
        return out;
    }
    Lines stderr_reports() const {
        Lines out;
        for (auto& l : lines_of(env_.root() / "stderr.txt"))
            if (l.starts_with("[tovel]")) out.push_back(l);
        return out;
    }
    // What the sanitizers reported on the program's standard error.
    Lines sanitizer_reports() const {
        Lines out;
        for (auto& l : lines_of(env_.root() / "stderr.txt"))
            if (l.find("runtime error:") != std::string::npos || l.find("Sanitizer") != std::string::npos)
                out.push_back(l);
        return out;
    }
    std::vector<core::Json> events() const { return json_lines(env_.root() / "hook" / "events.jsonl"); }
    std::vector<core::Json> answers() const { return json_lines(env_.root() / "hook" / "answers.jsonl"); }

    // Starts the running copy and waits for its start line.
    bool start() {
        const std::string out = (env_.root() / "stderr.txt").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        char* argv[] = {const_cast<char*>(kTovel.c_str()), nullptr};
        const int err = ::posix_spawn(&pid_, kTovel.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (err != 0) return false;
        return wait_for([this] { return std::ranges::count(log(), kStarted) == 1; });
    }

    // A call from the island page; answers the reply's JSON.
    std::optional<core::Json> command(const core::Json& call) {
        const size_t before = answers().size();
        // Without waiting for a reader: a copy that has died must fail the call, not hang it.
        const int fd = ::open((env_.root() / "hook" / "commands").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        const std::string line = call.dump() + "\n";
        const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        ::close(fd);
        if (!written || !wait_for([&] { return answers().size() > before; }, 20s)) return std::nullopt;
        return answers()[before];
    }

    // The exit code once the running copy has ended.
    std::optional<int> wait_exit(std::chrono::milliseconds deadline = 30s) {
        int status = 0;
        if (!wait_for([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, deadline)) return std::nullopt;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    bool signal(int sig) const { return pid_ > 0 && ::kill(pid_, sig) == 0; }

    std::optional<int> quit() {
        auto answer = command({{"command", "quit_app"}});
        if (!answer || (*answer)["ok"] != nullptr) return std::nullopt;
        return wait_exit();
    }

private:
    static std::string private_dir(const fs::path& p) {
        fs::create_directories(p);
        fs::permissions(p, fs::perms::owner_all);
        return p.string();
    }

    test::TempEnv env_;
    test::ScopedEnv run_, config_, home_, hook_;
    pid_t pid_ = -1;
};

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
    // watcher says what it sees.
    std::erase_if(log, [](const std::string& l) { return l.starts_with("shortcuts: ") || l.starts_with("session: "); });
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
        ASSERT_TRUE(wait_for([&] { return w.events().size() > before; }, 20s));
        const core::Json got = w.events()[before];
        EXPECT_EQ(got, (core::Json{{"target", "island"}, {"event", l.event}, {"payload", l.payload}}));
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

// The chat's commands reach the running copy: the page's saved chats go to
// chats.json and come back as they were, and a question takes the route of the
// settings. The program stores no key yet, so the Claude path says so without
// asking the (loopback) service.
TEST(StartupProcess, ChatCommandsReachTheRunningCopy) {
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
    ASSERT_EQ(w.quit(), 0);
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
