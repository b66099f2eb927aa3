#include "platform/process.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "support/temp_env.h"

namespace tovel::platform::process {
namespace {

using namespace std::chrono_literals;

Spec shell(std::string script) { return Spec{"/bin/sh", {"-c", std::move(script)}, {}, false, false}; }

// The fields of /proc/<pid>/stat after the program's name: [2] is the
// process group, [16] the nice value.
std::vector<std::string> stat_fields(const std::string& stat) {
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::vector<std::string> fields;
    for (std::string f; rest >> f;) fields.push_back(f);
    return fields;
}

bool gone_within(long pid, std::chrono::milliseconds bound) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (fd < 0) return true;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(bound.count()));
    ::close(fd);
    return ready == 1;
}

TEST(Process, OutputGoesToTheFileFromTheWorkingFolder) {
    test::TempEnv env;
    const auto log = env.root() / "out.log";
    test::write_file(log, "left from before\n");
    auto file = OutputFile::create(log);
    ASSERT_TRUE(file) << file.error();
    Spec spec = shell("pwd; echo to-error >&2; exit 3");
    spec.working_dir = env.root();
    auto child = spawn_to_file(spec, *file);
    ASSERT_TRUE(child) << child.error().text;
    ASSERT_TRUE(child->wait_for(10s));
    EXPECT_EQ(child->exit_code(), 3);
    EXPECT_EQ(test::read_file(log), env.root().string() + "\nto-error\n");
}

TEST(Process, ChildLeadsItsOwnGroupNicerWhenAsked) {
    errno = 0;
    const int own = ::getpriority(PRIO_PROCESS, 0);
    for (bool nicer : {false, true}) {
        SCOPED_TRACE(nicer ? "below normal" : "normal");
        Spec spec{"/bin/cat", {"/proc/self/stat"}, {}, nicer, false};
        auto child = spawn_with_pipes(spec);
        ASSERT_TRUE(child) << child.error().text;
        const long pid = child->pid();
        const int out = child->take_stdout();
        std::string stat;
        char buf[1024];
        for (ssize_t n; (n = ::read(out, buf, sizeof buf)) > 0;) stat.append(buf, static_cast<size_t>(n));
        ::close(out);
        ASSERT_TRUE(child->wait_for(10s));
        const auto fields = stat_fields(stat);
        ASSERT_GT(fields.size(), 16u) << stat;
        EXPECT_EQ(fields[2], std::to_string(pid));
        EXPECT_EQ(fields[16], std::to_string(nicer ? std::min(own + 10, 19) : own));
    }
}

TEST(Process, CapturedRunEndsAtItsBound) {
    auto quick = run_captured(shell("echo out; echo err >&2"), 10s);
    ASSERT_TRUE(quick) << quick.error().text;
    EXPECT_EQ(quick->out, "out\n");
    EXPECT_EQ(quick->err, "err\n");
    EXPECT_EQ(quick->exit_code, 0);

    const auto start = std::chrono::steady_clock::now();
    auto endless = run_captured(shell("echo started; exec sleep 60"), 300ms);
    ASSERT_TRUE(endless) << endless.error().text;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(endless->out, "started\n");
    EXPECT_EQ(endless->exit_code, 128 + SIGKILL);

    auto missing = run_captured(Spec{"/nonexistent/program", {}, {}, false, false}, 1s);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().stage, SpawnError::Stage::start);
    EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)");
}

TEST(Process, TerminateEndsTheWholeGroup) {
    auto child = spawn_with_pipes(shell("sleep 60 & echo $!; wait"));
    ASSERT_TRUE(child) << child.error().text;
    const int out = child->take_stdout();
    std::string line;
    char c;
    while (::read(out, &c, 1) == 1 && c != '\n') line += c;
    ::close(out);
    const long grandchild = std::stol(line);
    EXPECT_EQ(child->has_ended(), false);
    child->terminate();
    EXPECT_EQ(child->has_ended(), true);
    EXPECT_TRUE(gone_within(grandchild, 10s));
}

// A leader that ended on its own, not yet reaped, still names its group:
// what it left running goes with it.
TEST(Process, TerminateEndsTheGroupOfALeaderThatAlreadyEnded) {
    auto child = spawn_with_pipes(shell("sleep 60 & echo $!"));
    ASSERT_TRUE(child) << child.error().text;
    const int out = child->take_stdout();
    std::string line;
    char c;
    while (::read(out, &c, 1) == 1 && c != '\n') line += c;
    ::close(out);
    const long grandchild = std::stol(line);
    // The leader is gone (a zombie); its background sleep runs on.
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child->pid()), &info, WEXITED | WNOWAIT), 0);
    ASSERT_FALSE(gone_within(grandchild, 200ms));
    child->terminate();
    EXPECT_EQ(child->has_ended(), true);
    EXPECT_TRUE(gone_within(grandchild, 10s));
}

TEST(Process, ChildOutlivesTheThreadThatAskedAndEndsWithTheProgram) {
    std::optional<std::expected<Child, SpawnError>> started;
    std::thread([&] {
        Spec spec = shell("exec sleep 60");
        spec.end_with_program = true;
        started = spawn_with_pipes(spec);
    }).join();
    ASSERT_TRUE(started && *started) << started->error().text;
    Child& child = **started;
    // The thread that asked is gone; the child's death signal is not tied to it.
    EXPECT_FALSE(child.wait_for(500ms));
    end_program_children();
    ASSERT_TRUE(child.wait_for(10s));
    EXPECT_EQ(child.exit_code(), 128 + SIGKILL);
}

}  // namespace
}  // namespace tovel::platform::process
