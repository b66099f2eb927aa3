// End to end under X: the real tovel, installed by the built package, finds a
// newer package (the same programs stamped 1.0.34, the hook's bytes changed)
// on a loopback update site, and its update_install runs that package, which
// ends it, replaces the files, keeps the data and the entries and starts the
// new tovel.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "core/json.h"
#include "core/store.h"
#include "core/updater.h"
#include "install.h"
#include "package.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "support/loopback_server.h"
#include "support/minisign.h"
#include "support/temp_env.h"

extern char** environ;

namespace tovel::package {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The log's start lines, whatever their time stamps.
long started_lines(const fs::path& log) {
    if (!fs::exists(log)) return 0;
    return std::ranges::count_if(test::read_lines(log), [](const std::string& l) {
        return l.ends_with("--- Tovel 1.0.33 started ---");
    });
}

std::vector<std::string> lines_of(const fs::path& p) {
    return fs::exists(p) ? test::read_lines(p) : std::vector<std::string>{};
}

// The pids running `program`.
std::vector<pid_t> running(const fs::path& program) {
    std::vector<pid_t> out;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.empty() || !std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        std::error_code ec;
        if (fs::read_symlink(e.path() / "exe", ec) == program)
            out.push_back(std::atoi(name.c_str()));
    }
    return out;
}

class PackageUpdate : public testing::Test {
  protected:
    void SetUp() override {
        ::mkdir((env_.root() / "run").c_str(), 0700);
        fs::create_directories(env_.root() / "hook");
        ::mkfifo(hook("commands").c_str(), 0600);
        fs::create_directories(env_.root() / "home" / "Desktop");
    }
    void TearDown() override {
        for (pid_t pid : running(folder_ / "tovel")) ::kill(pid, SIGKILL);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    fs::path hook(const char* name) const { return env_.root() / "hook" / name; }
    fs::path log_file() const { return env_.localappdata() / "br.haldenvoss.tovel" / "tovel.log"; }

    std::optional<core::Json> command(const core::Json& call, bool wait = true) {
        const size_t before = lines_of(hook("answers.jsonl")).size();
        // Without waiting for a reader; one comes once the program reads its commands.
        int fd = -1;
        if (!wait_for(
                [&] {
                    return (fd = ::open(hook("commands").c_str(),
                                        O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0;
                },
                30s))
            return std::nullopt;
        const std::string line = call.dump() + "\n";
        const bool written =
            ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        ::close(fd);
        if (!written) return std::nullopt;
        if (!wait) return core::Json(nullptr);
        if (!wait_for([&] { return lines_of(hook("answers.jsonl")).size() > before; }, 30s))
            return std::nullopt;
        auto answer = core::parse_json(lines_of(hook("answers.jsonl"))[before]);
        if (!answer) return std::nullopt;
        return *answer;
    }

    bool start_installed() {
        const std::string program = (folder_ / "tovel").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO,
                                         (env_.root() / "stderr.txt").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        const int err = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (err != 0) return false;
        return wait_for([&] { return started_lines(log_file()) == 1; }, 90s);
    }

    test::TempEnv env_;
    test::ScopedEnv run_{"XDG_RUNTIME_DIR", (env_.root() / "run").string()};
    test::ScopedEnv home_{"HOME", (env_.root() / "home").string()};
    test::ScopedEnv data_{"XDG_DATA_HOME", (env_.root() / "home" / ".local" / "share").string()};
    test::ScopedEnv config_{"XDG_CONFIG_HOME", (env_.root() / "home" / ".config").string()};
    test::ScopedEnv hook_{"TOVEL_TEST_HOOK", (env_.root() / "hook").string()};
    fs::path folder_ = env_.root() / "My Apps" / "Tovel";
    pid_t pid_ = -1;
};

TEST_F(PackageUpdate, UpdateInstallRunsTheNewerPackageWhichReplacesTheFilesAndStartsTheNewTovel) {
    auto first = platform::process::run_captured(
        [&] {
            platform::process::Spec s;
            s.program = TOVEL_PACKAGE_FILE;
            s.args = {"/S /D=" + folder_.string()};
            return s;
        }(),
        120s);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->exit_code, 0) << first->err;
    test::write_file(env_.appdata() / "Tovel" / "settings.json", R"({"autoUpdate":false})");
    test::write_file(env_.localappdata() / "br.haldenvoss.tovel" / "mine.txt", "kept");
    const fs::path menu =
        env_.root() / "home" / ".local" / "share" / "applications" / "Tovel.desktop";
    const std::string entry = test::read_file(menu);

    // The newer package: the same programs, the hook's bytes changed.
    const fs::path site_dir = env_.root() / "site";
    fs::create_directories(site_dir);
    const std::string hook34 = test::read_file(TOVEL_HOOK_EXE) + "1.0.34";
    test::write_file(site_dir / "tovel-hook", hook34);
    ::chmod((site_dir / "tovel-hook").c_str(), 0755);
    const fs::path newer = site_dir / "package";
    BuildOptions options{TOVEL_PACKAGE_PROGRAM,
                         {{"tovel", TOVEL_EXE},
                          {"tovel-hook", site_dir / "tovel-hook"},
                          {std::string(kIconFile), TOVEL_PACKAGE_ICON}},
                         "1.0.34",
                         0,
                         2};
    auto built = build_package(options, newer);
    ASSERT_TRUE(built) << built.error();
    test::MinisignKeys keys(env_.root() / "keys");
    ASSERT_TRUE(keys.ok());
    const auto signature =
        keys.sign(newer, false, "timestamp:1700000000\tfile:package\tversion:1.0.34");
    ASSERT_TRUE(signature);
    const std::string bytes = test::read_file(newer);
    test::LoopbackServer site;
    site.route("GET", "/package", [&](const test::HttpRequest&) {
        return test::HttpAnswer::text(200, bytes, "application/octet-stream");
    });
    const core::Json platforms = {{std::string(core::updater::this_target()),
                                   {{"url", site.url("/package")}, {"signature", *signature}}}};
    site.route("GET", "/atualizacao/latest.json", [&](const test::HttpRequest&) {
        return test::HttpAnswer::json(
            200, {{"version", "1.0.34"}, {"notes", ""}, {"platforms", platforms}});
    });
    test::ScopedEnv endpoints("TOVEL_TEST_UPDATER_ENDPOINTS", site.url("/atualizacao/latest.json"));
    test::ScopedEnv pubkey("TOVEL_TEST_UPDATER_PUBKEY", keys.pubkey());

    ASSERT_TRUE(start_installed()) << test::read_file(env_.root() / "stderr.txt");
    const pid_t old = pid_;
    auto check = command({{"command", "update_check"}});
    ASSERT_TRUE(check);
    EXPECT_EQ((*check)["ok"]["version"], "1.0.34") << check->dump();
    ASSERT_TRUE(command({{"command", "update_install"}}, false));
    int status = 0;
    ASSERT_TRUE(wait_for([&] { return ::waitpid(old, &status, WNOHANG) == old; }, 120s));
    pid_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // The package replaced the files and started the new tovel from the folder.
    auto reg = platform::file_registry(env_.localappdata() / "windows-registry" / "hkcu.json",
                                       core::write_atomic);
    ASSERT_TRUE(wait_for(
        [&] {
            return reg->value(kUninstallKey, "DisplayVersion") ==
                       platform::RegistryValue(std::string("1.0.34")) &&
                   !running(folder_ / "tovel").empty();
        },
        120s));
    EXPECT_EQ(test::read_file(folder_ / "tovel-hook"), hook34);
    auto settings = core::parse_json(test::read_file(env_.appdata() / "Tovel" / "settings.json"));
    ASSERT_TRUE(settings);
    EXPECT_EQ((*settings)["autoUpdate"], false);
    EXPECT_EQ(test::read_file(env_.localappdata() / "br.haldenvoss.tovel" / "mine.txt"), "kept");
    EXPECT_EQ(test::read_file(menu), entry);
    EXPECT_TRUE(fs::exists(env_.root() / "home" / "Desktop" / "Tovel.desktop"));
    ASSERT_TRUE(wait_for([&] { return started_lines(log_file()) == 2; }, 90s));
    const auto now = running(folder_ / "tovel");
    ASSERT_EQ(now.size(), 1u);
    EXPECT_NE(now[0], old);
    ASSERT_TRUE(command({{"command", "quit_app"}}));
    EXPECT_TRUE(wait_for([&] { return running(folder_ / "tovel").empty(); }, 30s));
}

}  // namespace
}  // namespace tovel::package
