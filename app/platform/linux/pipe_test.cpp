#include "platform/pipe.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/resource.h>

#include <cstring>
#include <functional>
#include <future>
#include <limits>

#include "platform/identity.h"
#include "support/other_user.h"
#include "support/temp_env.h"

namespace tovel::platform::pipe {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kName = R"(\\.\pipe\tovel-test)";

class Pipe : public ::testing::Test {
protected:
    test::TempEnv env;  // the test's stand-in for "/run/user" and "/tmp"
    const std::string uid = std::to_string(::geteuid());
    fs::path socket = env.root() / ("tovel-" + uid) / "tovel-test";

    // A listening socket on the path that is not a Listener: backlog 0 holds one client.
    Fd raw_listener(int backlog) {
        fs::create_directories(socket.parent_path());
        Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, socket.c_str());
        EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(fd.get(), backlog), 0);
        return fd;
    }
};

TEST_F(Pipe, PathsOfNames) {
    const fs::path shared = env.root() / ("tovel-" + uid) / "tovel-test";
    const fs::path runtime = env.root() / uid;
    // The user's number alone decides: XDG_RUNTIME_DIR, set or not, changes nothing.
    struct Case {
        const char* what;
        std::function<void()> arrange;
        fs::path path;
    } cases[] = {
        {"no runtime folder for the user", [] {}, shared},
        {"the user's runtime folder",
         [&] {
             fs::create_directory(runtime);
             fs::permissions(runtime, fs::perms::owner_all);
         },
         runtime / "tovel" / "tovel-test"},
        {"a link in its place",
         [&] {
             fs::remove_all(runtime);
             fs::create_directory(env.root() / "elsewhere");
             fs::create_directory_symlink(env.root() / "elsewhere", runtime);
         },
         shared},
    };
    for (const auto& c : cases) {
        c.arrange();
        for (std::optional<std::string> xdg :
             {std::optional<std::string>(), std::optional<std::string>(env.root().string()),
              std::optional<std::string>("/nonexistent")}) {
            test::ScopedEnv run("XDG_RUNTIME_DIR", xdg);
            EXPECT_EQ(pipe_path(kName).value(), c.path) << c.what << " " << xdg.value_or("unset");
        }
    }
    if (::geteuid() == 0) {
        // A runtime folder that belongs to another user is not the user's.
        fs::remove(runtime);
        fs::create_directory(runtime);
        ASSERT_EQ(::chown(runtime.c_str(), 65534, 65534), 0);
        EXPECT_EQ(pipe_path(kName).value(), shared);
    }
    for (std::string bad : {"tovel-test", R"(\\.\pipe\)", R"(\\.\pipe\a/b)", R"(\\.\pipe\..)"}) {
        EXPECT_EQ(pipe_path(bad).error(), std::errc::invalid_argument) << bad;
    }
    EXPECT_EQ(pipe_path(std::string(R"(\\.\pipe\)") + std::string(200, 'n')).error(),
              std::errc::filename_too_long);
}


// Without a runtime folder the user's home is preferred to /tmp, where any
// user could make the folder first; a folder someone else made is named in
// the refusal.
TEST_F(Pipe, WithoutARuntimeFolderTheHomeIsPreferredAndAForeignFolderIsNamed) {
    const fs::path home = env.root() / "home";
    {
        test::ScopedEnv named("TOVEL_TEST_PIPE_HOME", home.string());
        EXPECT_EQ(pipe_path(kName).value(), home / ".cache" / ("tovel-" + uid) / "tovel-test");
        EXPECT_EQ(fs::status(home / ".cache").permissions() & fs::perms::all, fs::perms::owner_all);
        auto l = Listener::create(kName);
        ASSERT_TRUE(l) << l.error().message();
        EXPECT_TRUE(connect(kName, 15ms, 300ms));
        // A home others may write in is no better than /tmp.
        fs::permissions(home, fs::perms::all);
        EXPECT_EQ(pipe_path(kName).value(), socket);
        fs::permissions(home, fs::perms::owner_all);
    }
    if (!test::can_play_other_user()) GTEST_SKIP() << test::kNeedsRoot;
    // The test's root plays /tmp: anyone may make a folder in it.
    fs::permissions(env.root(), fs::perms::all | fs::perms::sticky_bit);
    test::OtherUser other([&](int report) {
        const bool made = ::mkdir(socket.parent_path().c_str(), 0777) == 0;
        (void)!::write(report, made ? "made\n" : "failed\n", made ? 5 : 7);
        return 0;
    });
    ASSERT_EQ(other.line(10s), "made");
    EXPECT_FALSE(Listener::create(kName));
    const auto note = foreign_folder_note(socket.parent_path());
    ASSERT_TRUE(note);
    EXPECT_EQ(*note, socket.parent_path().string() + " belongs to user 65534 (nobody), not to this user: "
                                                     "someone else made it first");
    EXPECT_EQ(foreign_folder_note(env.root()), std::nullopt);
}

TEST_F(Pipe, ListenerIsPrivateAndUnique) {
    // A folder left open to others is closed again.
    fs::create_directories(socket.parent_path());
    ::chmod(socket.parent_path().c_str(), 0777);
    auto created = Listener::create(kName);
    ASSERT_TRUE(created) << created.error().message();
    std::optional<Listener> first(std::move(*created));
    struct stat st {};
    ASSERT_EQ(::stat(socket.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(socket.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto second = Listener::create(kName);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), std::errc::address_in_use);
    EXPECT_TRUE(connect(kName, 15ms, 300ms)) << "the first keeps listening";

    first.reset();
    EXPECT_FALSE(fs::exists(socket)) << "removed with its listener";
    EXPECT_TRUE(Listener::create(kName));
}

TEST_F(Pipe, FolderOfAnotherKindIsRefused) {
    fs::create_directories(env.root() / "elsewhere");
    fs::create_directory_symlink(env.root() / "elsewhere", socket.parent_path());
    auto l = Listener::create(kName);
    ASSERT_FALSE(l);
    EXPECT_EQ(l.error(), std::errc::permission_denied);
    if (::geteuid() == 0) {
        // A folder that belongs to another user.
        fs::remove(socket.parent_path());
        fs::create_directories(socket.parent_path());
        ASSERT_EQ(::chown(socket.parent_path().c_str(), 65534, 65534), 0);
        auto again = Listener::create(kName);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), std::errc::permission_denied);
    }
}

TEST_F(Pipe, SocketOfAListenerWhoseProcessEndedIsReplaced) {
    const pid_t child = ::fork();
    if (child == 0) {
        auto l = Listener::create(kName);
        ::_exit(l ? 0 : 1);  // ends without removing its socket file
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_TRUE(fs::exists(socket));
    auto l = Listener::create(kName);
    ASSERT_TRUE(l) << l.error().message();
    EXPECT_TRUE(connect(kName, 15ms, 300ms));
}

TEST_F(Pipe, StaleSocketIsReplaced) {
    { Fd dead = raw_listener(4); }  // closed: the file stays, nobody listens
    ASSERT_TRUE(fs::exists(socket));
    EXPECT_EQ(connect(kName, 15ms, 300ms).error(), std::errc::connection_refused);
    auto l = Listener::create(kName);
    ASSERT_TRUE(l) << l.error().message();
    auto client = connect(kName, 15ms, 300ms);
    ASSERT_TRUE(client);
    auto served = l->accept();
    ASSERT_TRUE(served);
    EXPECT_EQ(::send(client->get(), "x", 1, MSG_NOSIGNAL), 1);
    char c = 0;
    EXPECT_EQ(::recv(served->get(), &c, 1, MSG_WAITALL), 1);
}

TEST_F(Pipe, ConnectFailsAtOnceWithoutAServer) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(connect(kName, 15ms, 300ms).error(), std::errc::no_such_file_or_directory);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
}

TEST_F(Pipe, ConnectRetriesWhileBusy) {
    Fd server = raw_listener(0);
    auto first = connect(kName, 15ms, 300ms);  // fills the queue
    ASSERT_TRUE(first);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(connect(kName, 15ms, 100ms).error(), std::errc::device_or_resource_busy);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);

    // Taking the waiting client frees the queue while the second one retries.
    auto taker = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(50ms);
        return Fd(::accept(server.get(), nullptr, nullptr));
    });
    EXPECT_TRUE(connect(kName, 15ms, 2000ms));
    EXPECT_TRUE(taker.get());
}

TEST_F(Pipe, PeerIsTheOtherProcessUser) {
    auto l = Listener::create(kName);
    ASSERT_TRUE(l);
    auto client = connect(kName, 15ms, 300ms);
    ASSERT_TRUE(client);
    auto served = l->accept();
    ASSERT_TRUE(served);
    for (int fd : {client->get(), served->get()}) {
        auto who = peer(fd);
        ASSERT_TRUE(who);
        EXPECT_EQ(who->pid, ::getpid());
        EXPECT_EQ(who->uid, static_cast<unsigned>(::geteuid()));
        EXPECT_EQ(who->user_sid, current_user_sid());
    }
    EXPECT_EQ(l->accept().error(), std::errc::resource_unavailable_try_again);
}

TEST_F(Pipe, ListenerClosesClientsOfAnotherUser) {
    auto l = Listener::create(kName);
    ASSERT_TRUE(l);
    set_peer_for_test([](int) {
        return PeerIdentity{1, static_cast<unsigned>(::geteuid()) + 1, "S-1-5-21-0"};
    });
    auto client = connect(kName, 15ms, 300ms);
    ASSERT_TRUE(client);
    EXPECT_EQ(l->accept().error(), std::errc::resource_unavailable_try_again);
    set_peer_for_test({});
    char c;
    EXPECT_EQ(::recv(client->get(), &c, 1, 0), 0) << "closed unserved";
}

TEST(DescriptorLimit, IsRaisedToTheHardLimit) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max < 128) GTEST_SKIP() << "hard limit too low to lower";
    rlimit low = saved;
    low.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    EXPECT_EQ(descriptor_limit(), 64u);
    auto raised = raise_descriptor_limit();
    rlimit now{};
    ::getrlimit(RLIMIT_NOFILE, &now);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(raised) << raised.error().message();
    EXPECT_EQ(now.rlim_cur, saved.rlim_max);
    EXPECT_EQ(*raised, saved.rlim_max == RLIM_INFINITY ? std::numeric_limits<std::size_t>::max()
                                                       : static_cast<std::size_t>(saved.rlim_max));
}

}  // namespace
}  // namespace tovel::platform::pipe
