// The road of a hook request across two real processes: the built tovel-hook
// against the pipe server of the coding-agent bridge running in this test.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <latch>
#include <set>

#include "agent/testing.h"
#include "core/stall.h"
#include "hook/child_process.h"
#include "hook/client.h"
#include "platform/identity.h"
#include "startup/testing.h"

namespace tovel::agent_test {
namespace {

using core::Json;
using namespace std::chrono_literals;

const std::string kHook = TOVEL_HOOK_EXE;

const std::string kPermission =
    R"({"hook_event_name":"PermissionRequest","session_id":"s1","tool_name":"Bash","tool_input":{"command":"ls"},"transcript_path":"/t"})";
const std::string kAllow =
    R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow"}}})"
    "\n";
const std::string kQuestion =
    R"({"hook_event_name":"PreToolUse","tool_name":"AskUserQuestion","tool_input":{"questions":[{"question":"Which?","options":["a","b"]}]}})";

struct Timed {
    hook::ChildResult result;
    std::chrono::milliseconds took;
};

Timed run_hook(const std::vector<std::string>& args, const std::string& input) {
    const auto start = std::chrono::steady_clock::now();
    auto r = hook::run_child(kHook, args, input);
    return {r, std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)};
}

class HookRoad : public ::testing::Test {
protected:
    Bridge bridge;
    TestIsland& island = bridge.island();
    void SetUp() override { ASSERT_TRUE(bridge.listening()); }
};

TEST_F(HookRoad, PermissionRequestsConsentAndQuestions) {
    const std::string allow =
        R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow"}}})"
        "\n";
    const std::string deny =
        R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"deny","message":"Denied from Tovel"}}})"
        "\n";
    const std::string consent_deny =
        R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny","permissionDecisionReason":"Denied from Tovel"}})"
        "\n";
    const std::string answered =
        R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"allow","updatedInput":)"
        R"({"answers":{"Which?":"b","Why?":"x"},"questions":[{"options":["a","b"],"question":"Which?"}]}}})"
        "\n";
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string decision;
        Json answers;
        std::string printed;
    } cases[] = {
        {{"PermissionRequest"}, kPermission, "always", nullptr, allow},
        {{}, kPermission, "allow", nullptr, allow},
        {{}, kPermission, "deny", nullptr, deny},
        {{"--consent", "PreToolUse"}, kPermission, "deny", nullptr, consent_deny},
        {{"--consent", "PreToolUse"}, kPermission, "allow", nullptr, ""},
        {{"--ask", "PreToolUse"}, kQuestion, "", {{"Why?", "x"}, {"Which?", "b"}}, answered},
        {{"--ask", "PreToolUse"}, kQuestion, "", Json::object(), ""},
    };
    const std::string pid = std::to_string(::getpid());
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        island.on_hook(answer_with(c.decision, c.answers));
        auto run = run_hook(c.args, c.input);
        ASSERT_TRUE(run.result.started);
        EXPECT_EQ(run.result.exit_code, 0);
        EXPECT_EQ(run.result.out, c.printed) << c.args.size() << " " << c.decision;
    }
    // The island saw each request with its id, the bulky keys gone.
    auto first = island.wait_for("hook", 1s);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->payload["request_id"], pid + "-0");
    EXPECT_EQ(first->payload["tool_input"]["command"], "ls");
    EXPECT_FALSE(first->payload.contains("transcript_path"));
    EXPECT_EQ(first->payload["cwd"], std::filesystem::current_path().string());
    EXPECT_EQ(bridge.pending().size(), 0u);
}

TEST_F(HookRoad, StatusLinePrintsItsTextAndRecordsPlanUsage) {
    auto run = run_hook(
        {"--statusline"},
        R"({"session_id":"s","model":{"display_name":"Opus"},"rate_limits":{"five_hour":{"used_percentage":42.5,"resets_at":1700000000},"seven_day":{"used_percentage":10,"resets_at":1700500000}}})");
    EXPECT_EQ(run.result.exit_code, 0);
    EXPECT_EQ(run.result.out, "5h 43% \xC2\xB7 7d 10%\n");
    auto ev = island.wait_for("plan-usage", 5s);
    ASSERT_TRUE(ev);
    const std::string file = test::read_file(plan::plan_usage_path());
    EXPECT_TRUE(file.starts_with(
        R"({"fiveHour":{"usedPct":42.5,"resetsAt":1700000000.0},"sevenDay":{"usedPct":10.0,"resetsAt":1700500000.0},"updatedAt":)"))
        << file;
    EXPECT_EQ(file, ev->payload.dump());
    // After a restart the command answers from the file.
    plan::Tracker restarted(island);
    EXPECT_EQ(restarted.plan_usage().dump(), file);
}

TEST_F(HookRoad, PlainEventIsShownAndNothingPrinted) {
    auto run = run_hook({"--agent", "codex", "Stop"}, "{}");
    EXPECT_EQ(run.result.exit_code, 0);
    EXPECT_EQ(run.result.out, "");
    auto ev = island.wait_for("hook", 5s);
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->payload["hook_event_name"], "Stop");
    EXPECT_EQ(ev->payload["tovel_agent"], "codex");
    EXPECT_FALSE(ev->payload.contains("request_id"));
}

TEST_F(HookRoad, UnacknowledgedRequestLeavesItToTheTerminal) {
    auto run = run_hook({}, kPermission);  // the island never answers
    EXPECT_EQ(run.result.exit_code, 0);
    EXPECT_EQ(run.result.out, "");
    EXPECT_GE(run.took, 800ms);
    EXPECT_LT(run.took, 5s);
    const std::string id = std::to_string(::getpid()) + "-0";
    EXPECT_EQ(count_log("hook id=" + id + " island never acknowledged — terminal takes over"), 1);
}

TEST(HookWithoutTovel, NothingAtOnce) {
    test::TempEnv env;
    for (auto& args : {std::vector<std::string>{}, {"--ask"}, {"--consent"}}) {
        auto r = run_hook(args, args.empty() ? kPermission : kQuestion);
        EXPECT_EQ(r.result.exit_code, 0);
        EXPECT_EQ(r.result.out, "");
        EXPECT_LT(r.took, 2s) << "not after the reply limit";
    }
}

// A server process of another user on the right name: the hook writes nothing to it.
TEST(HookChild, AChildStillRunningAtItsLimitIsEnded) {
    const auto start = std::chrono::steady_clock::now();
    auto r = hook::run_child("/bin/sleep", {"30"}, "", 200ms);
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.killed);
    EXPECT_EQ(r.exit_code, -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(HookWithoutTovel, ServerOfAnotherUserIsNeverWrittenTo) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a server as another user";
    test::TempEnv env;
    auto path = platform::pipe::pipe_path(pipe_protocol::hook_pipe_name());
    ASSERT_TRUE(path);
    std::filesystem::create_directories(path->parent_path());
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path->c_str());
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // A hook that never connects ends the child, and with it the parent's reads.
        ::alarm(10);
        // Bound by root in the private folder, listening as "nobody".
        int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::setgid(65534) != 0 || ::setuid(65534) != 0 || ::listen(s, 4) != 0) {
            ::_exit(2);
        }
        (void)!::write(report[1], "L", 1);
        int c = ::accept(s, nullptr, nullptr);
        char buf[256];
        ssize_t total = 0, n;
        while ((n = ::read(c, buf, sizeof buf)) > 0) total += n;
        (void)!::write(report[1], total == 0 ? "0" : "1", 1);
        ::_exit(0);
    }
    ::close(report[1]);
    char state = 0;
    ASSERT_EQ(::read(report[0], &state, 1), 1);
    ASSERT_EQ(state, 'L');
    auto r = run_hook({}, kPermission);
    EXPECT_EQ(r.result.exit_code, 0);
    EXPECT_EQ(r.result.out, "");
    ASSERT_EQ(::read(report[0], &state, 1), 1);
    EXPECT_EQ(state, '0') << "the hook wrote to another user's server";
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The two ends started in different environments still meet: the runtime
// folder variable of one is not the other's, or is missing (a service, sudo,
// some IDEs).
TEST(HookAcrossEnvironments, TheHookFindsTheServerWhateverItsRuntimeFolderVariable) {
    test::TempEnv outer;
    const auto a = outer.root() / "run-a", b = outer.root() / "run-b";
    std::filesystem::create_directories(a);
    std::filesystem::create_directories(b);
    using Var = std::optional<std::string>;
    struct Case {
        Var server, hook;
    } cases[] = {
        {a.string(), std::nullopt},
        {std::nullopt, a.string()},
        {a.string(), b.string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("server " + c.server.value_or("unset") + ", hook " + c.hook.value_or("unset"));
        std::optional<test::ScopedEnv> server_env(std::in_place, "XDG_RUNTIME_DIR", c.server);
        Bridge bridge;
        ASSERT_TRUE(bridge.listening());
        bridge.island().on_hook(answer_with("allow"));
        server_env.reset();
        test::ScopedEnv hook_env("XDG_RUNTIME_DIR", c.hook);
        auto run = run_hook({}, kPermission);
        EXPECT_EQ(run.result.out, kAllow);
    }
}

// The road where the machine id cannot be read (a container, a chroot, a first
// boot): this binary's road tests again, in a mount namespace of their own
// where the files that hold the machine id say "uninitialized".
TEST(HookWithoutMachineId, TheRoadStillMeets) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hide the machine id";
    const std::string unshare = "/usr/bin/unshare";
    if (hook::run_child(unshare, {"--mount", "true"}, "", 10s).exit_code != 0)
        GTEST_SKIP() << "cannot make a mount namespace here";
    test::TempEnv env;
    const auto blank = env.root() / "machine-id";
    test::write_file(blank, "uninitialized\n");
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string script = R"(
        blank=$1; shift
        for f in /etc/machine-id /var/lib/dbus/machine-id; do
            [ -e "$f" ] || continue
            mount --bind "$blank" "$f" || exit 3
        done
        grep -qsx '[0-9a-f]\{32\}' /etc/machine-id /var/lib/dbus/machine-id && exit 4
        exec "$@")";
    auto r = hook::run_child(unshare,
                             {"--mount", "--propagation", "private", "/bin/sh", "-c", script, "sh",
                              blank.string(), self, "--gtest_filter=HookRoad.*"},
                             "", 120s);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("[  PASSED  ] 4 tests"), std::string::npos) << r.out;
}

// More idle clients than the server's descriptor limit, some of them inside a
// line they never finish: a permission request beside them is still answered,
// a plain event still shown, and the server never runs out of descriptors.
TEST(HookLoad, IdleClientsBeyondTheDescriptorLimit) {
    constexpr rlim_t kLimit = 256;
    constexpr int kIdle = 3 * static_cast<int>(kLimit);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max < 2 * static_cast<rlim_t>(kIdle)) GTEST_SKIP() << "hard limit too low";
    struct Restore {
        rlimit limit;
        ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
    } restore{saved};
    rlimit low = saved;
    low.rlim_cur = kLimit;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

    Bridge bridge;  // its bound follows the lowered limit
    ASSERT_TRUE(bridge.listening());
    TestIsland& island = bridge.island();
    island.on_hook(answer_with("allow"));

    auto path = platform::pipe::pipe_path(pipe_protocol::hook_pipe_name());
    ASSERT_TRUE(path);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path->c_str());
    static constexpr char kPartial[] = R"({"hook_event_name":"Never)";
    int made_pipe[2], hold_pipe[2];
    ASSERT_EQ(::pipe2(made_pipe, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(hold_pipe, O_CLOEXEC), 0);
    const pid_t idler = ::fork();
    if (idler == 0) {
        // Only async-signal-safe calls here: the parent has threads.
        ::close(made_pipe[0]);
        ::close(hold_pipe[1]);
        rlimit high = saved;
        high.rlim_cur = saved.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &high);
        int made = 0;
        for (int i = 0; i < kIdle; ++i) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
                break;
            if (i % 2 == 1) (void)!::write(fd, kPartial, sizeof kPartial - 1);
            ++made;
        }
        (void)!::write(made_pipe[1], &made, sizeof made);
        char c;
        (void)!::read(hold_pipe[0], &c, 1);  // until the test lets go
        ::_exit(0);
    }
    ::close(made_pipe[1]);
    ::close(hold_pipe[0]);
    struct Release {
        int hold, made;
        pid_t pid;
        ~Release() {
            ::close(hold);
            ::close(made);
            if (pid > 0) ::waitpid(pid, nullptr, 0);
        }
    } release{hold_pipe[1], made_pipe[0], idler};
    ASSERT_GT(idler, 0);
    pollfd ready{made_pipe[0], POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 60'000), 1);
    int made = 0;
    ASSERT_EQ(::read(made_pipe[0], &made, sizeof made), static_cast<ssize_t>(sizeof made));
    EXPECT_EQ(made, kIdle);

    auto asked = hook::run_child(kHook, {}, kPermission, 20s);
    EXPECT_FALSE(asked.killed) << "the request was never served";
    EXPECT_EQ(asked.out, kAllow);
    const size_t before = island.events().size();
    auto told = hook::run_child(kHook, {"Notification"}, "{}", 20s);
    EXPECT_EQ(told.exit_code, 0);
    // The hook ends once its line is written; the server shows it after that.
    auto shown = island.wait_for("hook", 20s, before);
    ASSERT_TRUE(shown) << "the plain event was never shown";
    EXPECT_EQ(shown->payload["hook_event_name"], "Notification");
    for (const auto& m : log_messages()) {
        EXPECT_FALSE(m.starts_with("cannot accept")) << m;
        EXPECT_FALSE(m.starts_with("hook connection failed")) << m;
    }
    EXPECT_FALSE(island.emitted_on_main()) << "the pipe's work ran on the main thread";
}

// 500 hook clients at once against the program itself on the headless shell:
// its dispatcher, its stall watchdog and the island's commands through the
// command channel. Half are plain events, half permission requests that the
// island allows; all are served and the watchdog never sees the main thread held up.
TEST(HookLoad, FiveHundredClientsAtOnce) {
    startup_test::Program program;
    // The island's acknowledgement may come late on a loaded machine; what is
    // under test is that every client is served, not the limit.
    program.app().hook_timing.ack = 10s;
    ASSERT_TRUE(program.start());
    auto& shell = program.shell();
    shell.listen("island", "hook");
    // The page takes the events held until it listens, as the island's page does.
    (void)shell.invoke("island", "hook_backlog").get();
    // The server opens on the runtime soon after the start.
    bool open = false;
    for (int i = 0; i < 250 && !open; ++i) {
        open = platform::pipe::connect(pipe_protocol::hook_pipe_name(), 15ms, 300ms).has_value();
        if (!open) std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(open);

    // The island as its page acts: each request it is shown, it acknowledges and allows.
    std::atomic<bool> stop{false};
    std::thread page([&] {
        size_t seen = 0;
        while (!stop) {
            if (!shell.wait_received("island", seen + 1, 100ms)) continue;
            auto got = shell.received("island");
            for (; seen < got.size(); ++seen) {
                const Json& p = got[seen].payload;
                if (!p.contains("request_id")) continue;
                (void)shell.invoke("island", "approval_ack", {{"requestId", p["request_id"]}});
                (void)shell.invoke("island", "approval_decision",
                                   {{"requestId", p["request_id"]}, {"decision", "allow"}});
            }
        }
    });

    constexpr int kClients = 500;
    std::latch go(kClients);
    std::vector<std::optional<std::string>> replies(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] {
            const bool ask = i % 2 == 0;
            Json line = {{"hook_event_name", ask ? "PermissionRequest" : "PostToolUse"}, {"n", i}};
            go.arrive_and_wait();
            replies[static_cast<size_t>(i)] = hook::send_request(line.dump() + "\n", ask, 60s);
        });
    }
    for (auto& c : clients) c.join();
    ASSERT_TRUE(shell.wait_received("island", kClients, 10s));
    stop = true;
    page.join();

    int allowed = 0;
    for (int i = 0; i < kClients; i += 2) allowed += replies[static_cast<size_t>(i)] == "allow";
    EXPECT_EQ(allowed, kClients / 2);
    std::set<int> shown;
    for (auto& e : shell.received("island")) {
        if (e.event == "hook") shown.insert(e.payload["n"].get<int>());
    }
    EXPECT_EQ(shown.size(), static_cast<size_t>(kClients)) << "every client was served";
    EXPECT_EQ(program.app().pending->size(), 0u);

    // A probe of the watchdog answered a check period after the load: it has
    // looked at all of it.
    auto& stall = program.app().shared->stall;
    const std::uint64_t seen_by = core::now_ms() + core::kStallCheckMs;
    for (int i = 0; i < 100 && stall.last_answer_ms.load() < seen_by; ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_GE(stall.last_answer_ms.load(), seen_by) << "the watchdog is not running";
    for (const auto& m : log_messages()) EXPECT_FALSE(m.starts_with("main thread:")) << m;
}

}  // namespace
}  // namespace tovel::agent_test
