// The system launcher with stand-in programs on PATH that report, through a
// FIFO, the arguments they got, their process and session ids, and then wait
// until the test lets them end.
#include "platform/launch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "support/temp_env.h"

namespace tovel::platform {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A stand-in program: writes "pid sid" and then each argument after a NUL
// into `report`, then waits for a line on `release` before it ends.
void write_reporter(const fs::path& file, const fs::path& report, const fs::path& release) {
    test::write_file(file,
                     "#!/bin/sh\n"
                     "{ printf '%s %s' \"$$\" \"$(cut -d' ' -f6 /proc/$$/stat)\"; "
                     "for a in \"$@\"; do printf '\\0%s' \"$a\"; done; } > '" +
                         report.string() + "'\nread line < '" + release.string() + "'\n");
    ::chmod(file.c_str(), 0755);
}

struct Report {
    pid_t pid = 0;
    pid_t sid = 0;
    std::vector<std::string> args;
};

// Reads one whole report from the FIFO, waiting for its writer up to the deadline.
std::optional<Report> read_report(const fs::path& fifo, std::chrono::milliseconds deadline = 10s) {
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    const auto until = Clock::now() + deadline;
    std::string bytes;
    bool ended = false;
    while (!ended && Clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
        if (::poll(&p, 1, std::max(left, 0)) <= 0) break;
        char buf[512];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0)
            bytes.append(buf, static_cast<size_t>(n));
        else if (n == 0)
            ended = true;
    }
    ::close(fd);
    if (!ended) return std::nullopt;
    Report r;
    std::vector<std::string> parts;
    size_t at = 0;
    for (;;) {
        const size_t nul = bytes.find('\0', at);
        parts.push_back(bytes.substr(at, nul == std::string::npos ? std::string::npos : nul - at));
        if (nul == std::string::npos) break;
        at = nul + 1;
    }
    if (std::sscanf(parts[0].c_str(), "%d %d", &r.pid, &r.sid) != 2) return std::nullopt;
    r.args.assign(parts.begin() + 1, parts.end());
    return r;
}

// Lets the waiting stand-in end, once it listens (up to a deadline).
void release(const fs::path& fifo, std::chrono::milliseconds deadline = 10s) {
    const auto until = Clock::now() + deadline;
    int fd = -1;
    while ((fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && errno == ENXIO &&
           Clock::now() < until)
        std::this_thread::sleep_for(10ms);
    ASSERT_GE(fd, 0) << "the stand-in does not listen";
    (void)!::write(fd, "go\n", 3);
    ::close(fd);
}

// The process is gone from the table: it ended and was reaped.
bool reaped(pid_t pid, std::chrono::milliseconds deadline = 10s) {
    const auto until = Clock::now() + deadline;
    while (fs::exists("/proc/" + std::to_string(pid))) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class SystemLauncher : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(bin);
        ASSERT_EQ(::mkfifo(report.c_str(), 0600), 0);
        ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
        write_reporter(bin / "xdg-open", report, go);
        write_reporter(bin / "program", report, go);
    }
    test::TempEnv env;
    fs::path bin = env.root() / "bin";
    fs::path report = env.root() / "report";
    fs::path go = env.root() / "go";
    test::ScopedEnv path{"PATH", bin.string() + ":/usr/bin:/bin"};
    std::unique_ptr<Launcher> launcher = system_launcher();
};

TEST_F(SystemLauncher, EachTextReachesTheChildAsOneArgument) {
    const std::string odd = "odd \"folder\" $(touch injected) `touch injected2` $HOME; rm -rf x";
    const fs::path folder = env.root() / odd;
    fs::create_directories(folder);

    struct Case {
        std::function<void()> launch;
        std::vector<std::string> args;
    } cases[] = {
        {[&] { launcher->open_in_browser("https://example.test/a b?q=\"x\"&y=$1"); },
         {"https://example.test/a b?q=\"x\"&y=$1"}},
        {[&] {
             const fs::path cwd = fs::current_path();
             fs::current_path(env.root());
             launcher->open_with_explorer(odd);  // relative: handed on as an absolute path
             fs::current_path(cwd);
         },
         {folder.string()}},
        {[&] {
             EXPECT_TRUE(launcher->start(bin / "program", {"--reuse-window", odd, ""}));
         },
         {"--reuse-window", odd, ""}},
    };
    for (const auto& c : cases) {
        c.launch();
        auto r = read_report(report);
        ASSERT_TRUE(r);
        release(go);
        EXPECT_EQ(r->args, c.args);
        EXPECT_EQ(r->sid, r->pid) << "a session of its own";
        EXPECT_TRUE(reaped(r->pid));
    }
    EXPECT_FALSE(fs::exists(env.root() / "injected"));
    EXPECT_FALSE(fs::exists(env.root() / "injected2"));
}

TEST_F(SystemLauncher, NothingWaitsForAChildAndEveryChildIsReaped) {
    const auto start = Clock::now();
    EXPECT_TRUE(launcher->start(bin / "program", {"one"}));
    auto first = read_report(report);
    EXPECT_TRUE(launcher->start(bin / "program", {"two"}));  // the first still runs
    auto second_started = Clock::now();
    ASSERT_TRUE(first);
    EXPECT_LT(second_started - start, 5s) << "the start did not wait for the child";
    EXPECT_TRUE(fs::exists("/proc/" + std::to_string(first->pid)));
    release(go);
    auto second = read_report(report);
    ASSERT_TRUE(second);
    release(go);
    EXPECT_TRUE(reaped(first->pid));
    EXPECT_TRUE(reaped(second->pid));
}

TEST_F(SystemLauncher, AProgramThatCannotStartIsFalse) {
    EXPECT_FALSE(launcher->start(env.root() / "missing", {}));
    test::write_file(env.root() / "not-runnable", "#!/bin/sh\n");
    EXPECT_FALSE(launcher->start(env.root() / "not-runnable", {}));
}

TEST_F(SystemLauncher, AnApplicationStartsThroughItsDesktopEntry) {
    const fs::path apps = env.root() / "data" / "applications";
    fs::create_directories(apps);
    test::ScopedEnv data_home("XDG_DATA_HOME", (env.root() / "data").string());
    test::ScopedEnv data_dirs("XDG_DATA_DIRS", (env.root() / "none").string());
    test::write_file(apps / "Claude_pzs8sxrjxfjjc.desktop",
                     "[Desktop Entry]\nType=Application\nName=Claude\nExec=" +
                         (bin / "program").string() + " started\n");

    EXPECT_EQ(desktop_entry_for_app("Claude_pzs8sxrjxfjjc!Claude"),
              apps / "Claude_pzs8sxrjxfjjc.desktop");
    for (std::string_view id :
         {"Other!App", "!Claude", "../applications/Claude_pzs8sxrjxfjjc", "", ".."})
        EXPECT_EQ(desktop_entry_for_app(id), std::nullopt) << id;

    EXPECT_FALSE(launcher->start_app("Other!App"));
    ASSERT_TRUE(launcher->start_app("Claude_pzs8sxrjxfjjc!Claude"));
    auto r = read_report(report);
    ASSERT_TRUE(r);
    release(go);
    EXPECT_EQ(r->args, std::vector<std::string>{"started"});
}

TEST_F(SystemLauncher, HandsOnlyWebAddressesToTheBrowser) {
    for (const char* left_alone : {"file:///etc/passwd", "--help", "javascript:alert(1)", "tovel://localhost/",
                                   "mailto:someone@example.invalid", "httpx://x", ""})
        launcher->open_url(left_alone);
    const std::string web = "HTTPS://example.invalid/a?b=1&c=$(touch injected)";
    launcher->open_url(web);
    auto r = read_report(report);  // the first child to report is the web address's
    ASSERT_TRUE(r);
    release(go);
    EXPECT_EQ(r->args, std::vector<std::string>{web});
    EXPECT_FALSE(fs::exists(env.root() / "injected"));
}

}  // namespace
}  // namespace tovel::platform
