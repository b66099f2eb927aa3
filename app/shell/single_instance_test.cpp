#include "shell/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <thread>

#include "support/fake_host.h"
#include "support/temp_env.h"

namespace tovel::shell {

void PrintTo(SingleInstance::Outcome outcome, std::ostream* os) {
    constexpr const char* kNames[] = {"first", "handed_over", "unanswered"};
    *os << kNames[static_cast<int>(outcome)];
}

namespace {

using namespace std::chrono_literals;

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        char tmpl[] = "/tmp/tovel-si-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

TEST(SingleInstance, SecondCopyHandsItsCommandLineToTheFirst) {
    TempDir dir;
    auto folder = dir.path / "run";
    auto claimed = SingleInstance::claim(folder, {"tovel"}, "/home");
    ASSERT_TRUE(claimed) << claimed.error();
    ASSERT_EQ(claimed->outcome, SingleInstance::Outcome::first);
    auto& first = claimed->instance;
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

    test::FakeHost host;
    std::mutex m;
    std::vector<std::pair<std::vector<std::string>, std::string>> got;
    first->listen(host, [&](std::vector<std::string> argv, std::string cwd) {
        std::lock_guard lock(m);
        got.emplace_back(std::move(argv), std::move(cwd));
    });

    auto second = SingleInstance::claim(folder, {"tovel", "--shortcut", "openChat", "é"}, "/work dir");
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->outcome, SingleInstance::Outcome::handed_over);
    EXPECT_FALSE(second->instance);
    host.drain();
    {
        std::lock_guard lock(m);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].first, (std::vector<std::string>{"tovel", "--shortcut", "openChat", "é"}));
        EXPECT_EQ(got[0].second, "/work dir");
    }

    // Released (as before a restart): the next copy becomes the first.
    first->release();
    auto third = SingleInstance::claim(folder, {"tovel"}, "/");
    ASSERT_TRUE(third) << third.error();
    EXPECT_EQ(third->outcome, SingleInstance::Outcome::first);
    EXPECT_TRUE(third->instance);
}

TEST(SingleInstance, GarbageOnTheSocketIsIgnored) {
    TempDir dir;
    auto first = SingleInstance::claim(dir.path / "run", {"tovel"}, "/");
    ASSERT_TRUE(first && first->instance);
    test::FakeHost host;
    std::atomic<int> calls{0};
    first->instance->listen(host, [&](std::vector<std::string>, std::string) { ++calls; });

    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string p = (dir.path / "run" / "instance.sock").string();
    std::memcpy(addr.sun_path, p.data(), p.size());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::string junk = "{not json\n";
    ASSERT_EQ(::write(fd, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
    char c;
    EXPECT_EQ(::read(fd, &c, 1), 0);  // closed without "ok"
    ::close(fd);

    auto second = SingleInstance::claim(dir.path / "run", {"tovel", "x"}, "/");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->outcome, SingleInstance::Outcome::handed_over);
    host.drain();
    EXPECT_EQ(calls.load(), 1);
}

// The running copy as a later launch meets it, played by the test: it holds
// the lock, starts listening after `listen_after`, and then takes each
// hand-over with `answer`, or never accepts one when the answer is empty
// (stopped). After answering "ending" it lets go of the lock.
class PlayedCopy {
public:
    PlayedCopy(const std::filesystem::path& dir, std::chrono::milliseconds listen_after, std::string answer)
        : socket_path_(dir / "instance.sock") {
        std::filesystem::create_directory(dir);
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
        lock_fd_ = ::open((dir / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        locked_ = lock_fd_ >= 0 && ::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0;
        thread_ = std::thread([this, listen_after, answer = std::move(answer)] { play(listen_after, answer); });
    }
    ~PlayedCopy() {
        stop_ = true;
        thread_.join();
        if (listen_fd_ >= 0) ::close(listen_fd_);
        if (lock_fd_ >= 0) ::close(lock_fd_);
    }
    bool locked() const { return locked_; }
    int lines() const { return lines_; }

private:
    void play(std::chrono::milliseconds listen_after, const std::string& answer) {
        const auto stop_by = std::chrono::steady_clock::now() + 10s;
        std::this_thread::sleep_for(listen_after);
        listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, socket_path_.c_str(), socket_path_.string().size());
        ::unlink(socket_path_.c_str());
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 4) != 0)
            return;
        while (!stop_ && std::chrono::steady_clock::now() < stop_by) {
            pollfd p{listen_fd_, POLLIN, 0};
            if (answer.empty() || ::poll(&p, 1, 20) <= 0) {
                std::this_thread::sleep_for(20ms);
                continue;
            }
            const int fd = ::accept(listen_fd_, nullptr, nullptr);
            std::string got;
            char c;
            while (::read(fd, &c, 1) == 1 && c != '\n') got.push_back(c);
            ++lines_;
            const std::string reply = answer + "\n";
            (void)!::write(fd, reply.data(), reply.size());
            ::close(fd);
            if (answer == "ending") {
                ::close(lock_fd_);
                lock_fd_ = -1;
            }
        }
    }

    std::filesystem::path socket_path_;
    int lock_fd_ = -1, listen_fd_ = -1;
    bool locked_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> lines_{0};
    std::thread thread_;
};

TEST(SingleInstance, ALaterLaunchTriesWithinTheBoundAndNeverRunsBesideARunningCopy) {
    constexpr auto kBound = 1500ms;
    struct Case {
        const char* name;
        std::chrono::milliseconds listen_after;
        std::string answer;
        SingleInstance::Outcome outcome;
        int lines;  // hand-overs the copy received
    } cases[] = {
        {"still starting: listens late, then takes it", 400ms, "ok", SingleInstance::Outcome::handed_over, 1},
        {"stopped: never accepts", 0ms, "", SingleInstance::Outcome::unanswered, 0},
        {"ending: lets go of the instance", 0ms, "ending", SingleInstance::Outcome::first, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        PlayedCopy copy(dir.path / "run", c.listen_after, c.answer);
        ASSERT_TRUE(copy.locked());
        const auto began = std::chrono::steady_clock::now();
        auto claim = SingleInstance::claim(dir.path / "run", {"tovel", "--shortcut", "openChat"}, "/", kBound);
        const auto took = std::chrono::steady_clock::now() - began;
        ASSERT_TRUE(claim) << claim.error();
        EXPECT_EQ(claim->outcome, c.outcome);
        EXPECT_EQ(claim->instance != nullptr, c.outcome == SingleInstance::Outcome::first);
        EXPECT_EQ(copy.lines(), c.lines);
        EXPECT_LT(took, kBound + 1s);
        if (c.outcome == SingleInstance::Outcome::unanswered) {
            EXPECT_GE(took, kBound);
        }
    }
}

// A launch from a service or through sudo often lacks XDG_RUNTIME_DIR; it must
// still look where the running copy listens.
TEST(SingleInstance, TheFolderFollowsTheUserNotTheEnvironment) {
    TempDir dir;
    test::ScopedEnv root("TOVEL_TEST_PIPE_ROOT", dir.path.string());
    std::filesystem::path seen[2];
    {
        test::ScopedEnv run("XDG_RUNTIME_DIR", (dir.path / "elsewhere").string());
        seen[0] = SingleInstance::default_dir();
    }
    {
        test::ScopedEnv run("XDG_RUNTIME_DIR", std::nullopt);
        seen[1] = SingleInstance::default_dir();
    }
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0].parent_path(), dir.path);
}

TEST(SingleInstance, RefusesAFolderOthersCanWrite) {
    TempDir dir;
    auto open = dir.path / "open";
    std::filesystem::create_directory(open);
    std::filesystem::permissions(open, std::filesystem::perms::all);
    auto r = SingleInstance::claim(open, {"tovel"}, "/");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("not a private folder"), std::string::npos);
}

}  // namespace
}  // namespace tovel::shell
