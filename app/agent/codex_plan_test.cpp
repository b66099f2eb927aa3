#include "agent/codex_plan.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/programs.h"
#include "support/temp_env.h"

namespace tovel::codex_plan {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const fs::path kFake = fs::path(TOVEL_AGENT_TESTDATA) / "codex" / "fake-codex";

// Whether every process of the group has gone within the deadline (the
// orphaned child is reaped by init a moment after the kill; on a loaded
// machine that moment can take seconds).
// Whether a process of the group still runs: a zombie has ended, whoever
// reaps it (init here may take its time).
bool live_member(pid_t pgid) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        std::ifstream in(entry.path() / "stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        long ppid = 0, pgrp = 0;
        if (rest >> state >> ppid >> pgrp && pgrp == pgid && state != 'Z' && state != 'X') return true;
    }
    return false;
}

bool group_gone(pid_t pgid, std::chrono::milliseconds deadline = 20s) {
    const auto until = Clock::now() + deadline;
    while (Clock::now() < until) {
        // A member that is our own child stays a zombie, and so in the group, until reaped.
        while (::waitpid(-pgid, nullptr, WNOHANG) > 0) {
        }
        if (::kill(-pgid, 0) != 0 && errno == ESRCH) return true;
        if (!live_member(pgid)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

class CodexPlan : public ::testing::Test {
protected:
    void SetUp() override {
        bin_ = env_.root() / "bin";
        fs::create_directories(bin_);
        log_ = env_.root() / "codex.log";
        home_.emplace("USERPROFILE", (env_.root() / "home").string());
        path_.emplace("PATH", bin_.string() + ":/usr/bin:/bin");
        logvar_.emplace("FAKE_CODEX_LOG", log_.string());
    }

    void install(const fs::path& where) {
        fs::create_directories(where.parent_path());
        fs::copy_file(kFake, where, fs::copy_options::overwrite_existing);
    }
    void mode(const std::string& m) { mode_.emplace("FAKE_CODEX_MODE", m); }

    // Each start: process id, arguments, first PATH entry.
    std::vector<std::string> starts() {
        std::vector<std::string> out;
        if (!fs::exists(log_)) return out;
        for (auto& line : test::read_lines(log_))
            if (line.find('|') == std::string::npos) out.push_back(line);
        return out;
    }
    pid_t first_pid() { return static_cast<pid_t>(std::stol(starts().at(0))); }

    test::TempEnv env_;
    fs::path bin_, log_;
    std::optional<test::ScopedEnv> home_, path_, logvar_, mode_;
    std::atomic<bool> paused_{false};
};

TEST_F(CodexPlan, AnswersWithTheTwoMembersAndEndsTheGroup) {
    const core::Json both = core::Json::parse(
        R"({"rateLimits":{"primary":{"usedPercent":12.5}},"rateLimitResetCredits":{"credits":3}})");
    struct Case {
        const char* mode;
        core::Json reply;
        std::chrono::milliseconds wait;
    } cases[] = {
        {"ok", both, 60s},
        // Lines that are not JSON, an id of 2.0 and white space around the reply.
        {"noise", both, 60s},
        {"nocredits", core::Json::parse(R"({"rateLimits":{"primary":null},"rateLimitResetCredits":null})"), 60s},
        {"error", nullptr, 60s},
        // A line past the limit ends the reading at once.
        {"long", nullptr, 60s},
        {"idtext", nullptr, 1s},
    };
    install(bin_ / "codex");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        fs::remove(log_);
        mode(c.mode);
        const auto began = Clock::now();
        EXPECT_EQ(query_plan_usage(paused_, {c.wait}), c.reply);
        EXPECT_LT(Clock::now() - began, 30s);
        ASSERT_EQ(starts().size(), 1u);
        EXPECT_EQ(starts()[0].substr(starts()[0].find(' ') + 1), "app-server " + bin_.string());
        // The request came as three lines.
        auto lines = test::read_lines(log_);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1] + "\n", std::string(kRequest.substr(0, kRequest.find('\n'))) + "|" +
                                       R"({"method":"initialized"})" + "|" +
                                       R"({"id":2,"method":"account/rateLimits/read"})" + "\n");
        EXPECT_TRUE(group_gone(first_pid()));
    }
}

TEST_F(CodexPlan, NoAnswerWithinTheWaitIsNullAndNothingOfTheGroupIsLeft) {
    install(bin_ / "codex");
    mode("id1only");
    // The program's own wait is 15 s; the test gives it 2 s, which the answer never beats.
    static_assert(kAnswerWait == 15s);
    const auto began = Clock::now();
    EXPECT_EQ(query_plan_usage(paused_, {2s}), nullptr);
    const auto took = Clock::now() - began;
    EXPECT_GE(took, 2s);
    EXPECT_LT(took, 12s);
    EXPECT_TRUE(group_gone(first_pid()));
}

TEST_F(CodexPlan, PausedNoProgramAndASecondCallStartNothing) {
    install(bin_ / "codex");
    mode("ok");
    paused_ = true;
    EXPECT_EQ(query_plan_usage(paused_), nullptr);
    EXPECT_TRUE(starts().empty());
    paused_ = false;

    // The first call holds the flag until its program is ended.
    const fs::path started = env_.root() / "started";
    ASSERT_EQ(::mkfifo(started.c_str(), 0600), 0);
    const int up = ::open(started.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(up, 0);
    test::ScopedEnv fifo("FAKE_CODEX_STARTED", started.string());
    mode("started");
    auto first = std::async(std::launch::async, [&] { return query_plan_usage(paused_, {2s}); });
    pollfd p{up, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10'000), 1);
    EXPECT_EQ(query_plan_usage(paused_), nullptr);
    EXPECT_EQ(first.get(), nullptr);
    ::close(up);
    EXPECT_EQ(starts().size(), 1u);

    // Nothing anywhere: null, and the flag is free again.
    fs::remove(bin_ / "codex");
    EXPECT_EQ(query_plan_usage(paused_), nullptr);
    install(bin_ / "codex");
    fs::remove(log_);
    mode("ok");
    EXPECT_NE(query_plan_usage(paused_, {60s}), nullptr);
}

TEST_F(CodexPlan, CandidatesInOrderAndABatchFileRunsThroughTheShell) {
    // A batch file on PATH is found before the Volta copy, only with its run bit.
    const fs::path batch = bin_ / "codex.CMD";
    install(batch);
    fs::permissions(batch, fs::perms::owner_read | fs::perms::owner_write);
    install(env_.localappdata() / "Volta" / "bin" / "codex");
    EXPECT_EQ(find_program(), env_.localappdata() / "Volta" / "bin" / "codex");
    fs::permissions(batch, fs::perms::owner_all);
    EXPECT_EQ(find_program(), batch);
    mode("ok");
    EXPECT_NE(query_plan_usage(paused_, {60s}), nullptr);
    ASSERT_EQ(starts().size(), 1u);

    const fs::path home = env_.root() / "home";
    std::vector<fs::path> want = {batch,
                                  env_.appdata() / "npm" / "codex.cmd",
                                  env_.localappdata() / "Volta" / "bin" / "codex",
                                  env_.localappdata() / "pnpm" / "codex.cmd",
                                  home / ".bun" / "bin" / "codex",
                                  home / ".local" / "bin" / "codex"};
    EXPECT_EQ(candidate_programs(), want);

    // A relative folder is never tried.
    test::ScopedEnv relative("APPDATA", "roaming");
    want.erase(want.begin() + 1);
    EXPECT_EQ(candidate_programs(), want);
}

TEST(CodexPlanPath, TheProgramsFolderComesFirst) {
    EXPECT_EQ(child_path("/opt/codex", "/usr/bin:/bin"), "/opt/codex:/usr/bin:/bin");
    EXPECT_EQ(child_path("/opt/codex", std::nullopt), "/opt/codex");
}

// What the reader makes of `all`, written into its pipe from another thread.
std::optional<core::Json> replies_of(std::string all) {
    int fds[2];
    int stop[2];
    if (::pipe(fds) != 0) return core::Json("no pipe");
    if (::pipe(stop) != 0) return core::Json("no pipe");
    std::thread writer([w = fds[1], all = std::move(all)] {
        test::write_all(w, all);
        ::close(w);
    });
    auto reply = read_codex_replies(fds[0], stop[0]);
    ::close(fds[0]);
    writer.join();
    ::close(stop[0]);
    ::close(stop[1]);
    return reply;
}

TEST(CodexReplies, LimitsOnTheWholeOutput) {
    // Many short lines add up past 2 MiB before the reply comes.
    const std::string line = std::string(1023, ' ') + "\n";
    std::string all;
    for (int i = 0; i < 2048; ++i) all += line;
    all += R"({"id":2,"result":{}})" "\n";
    EXPECT_EQ(replies_of(std::move(all)), std::nullopt);
}

// A line nested deeper than the reader's limit (well under the line bound) is
// not a reply; the next one is read.
TEST(CodexReplies, ADeeplyNestedLineIsSkipped) {
    auto reply = replies_of(R"({"id":2,"result":{"rateLimits":)" + std::string(50'000, '[') +
                            std::string(50'000, ']') + "}}\n" +
                            R"({"id":2,"result":{"rateLimits":[[1]]}})" "\n");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->dump(), R"({"rateLimits":[[1]]})");
}

// The real command-line program from the test packages, offline: it answers
// the handshake and refuses the rate limits without an account.
TEST(CodexRealProgram, OfflineAnswerIsNullAndItsGroupIsGone) {
    const fs::path bin = fs::path(TOVEL_WEB_DIR) / "node_modules" / ".bin" / "codex";
    if (!fs::exists(bin)) GTEST_SKIP() << "no " << bin;
    // It looks names up on start: it runs in a network namespace of its own, with no network.
    if (std::system("unshare -rn true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no network namespace for it";
    test::TempEnv env;
    const fs::path home = env.root() / "home";
    fs::create_directories(home);
    const fs::path folder = env.root() / "bin";
    fs::create_directories(folder);
    // A wrapper that tells its process id, then becomes the launcher, cut off from the network.
    const fs::path log = env.root() / "pid";
    test::write_file(folder / "codex", "#!/bin/sh\necho $$ > '" + log.string() + "'\nexec unshare -rn '" +
                                           bin.string() + "' \"$@\"\n");
    fs::permissions(folder / "codex", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    test::ScopedEnv p("PATH", folder.string() + ":" + (path ? path : "/usr/bin:/bin"));
    test::ScopedEnv h("HOME", home.string());
    test::ScopedEnv u("USERPROFILE", home.string());
    test::ScopedEnv c("CODEX_HOME", home.string());
    std::atomic<bool> paused{false};
    const auto began = Clock::now();
    EXPECT_EQ(query_plan_usage(paused, {60s}), nullptr);
    EXPECT_LT(Clock::now() - began, 30s);
    const pid_t pid = static_cast<pid_t>(std::stol(test::read_file(log)));
    EXPECT_TRUE(group_gone(pid));

    // The null comes from its refusal: the handshake is answered and id 2 is an error.
    platform::process::Spec spec;
    spec.program = folder / "codex";
    spec.args = {"app-server"};
    auto child = platform::process::spawn_for_exchange(spec);
    ASSERT_TRUE(child.has_value());
    const int in = child->take_stdin(), out = child->take_stdout();
    test::write_all(in, std::string(kRequest));
    bool handshake = false;
    std::optional<core::Json> refusal;
    const auto until = Clock::now() + 30s;
    std::string pending;
    while (!refusal) {
        const auto feed = pending.find('\n');
        if (feed == std::string::npos) {
            auto more = test::read_until_end(out, until, true);
            if (!more || more->empty()) break;
            pending += *more;
            continue;
        }
        auto v = core::Json::parse(pending.substr(0, feed), nullptr, false);
        pending.erase(0, feed + 1);
        if (!v.is_object() || !v.contains("id")) continue;
        if (v["id"] == 1) handshake = v.contains("result");
        if (v["id"] == 2) refusal = v;
    }
    ::close(in);
    ::close(out);
    child->terminate();
    EXPECT_TRUE(handshake);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_TRUE(refusal->contains("error")) << refusal->dump();
    EXPECT_FALSE(refusal->contains("result"));
}

}  // namespace
}  // namespace tovel::codex_plan
