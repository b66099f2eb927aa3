#include "agent/pipe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <asio/post.hpp>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>

#include "agent/testing.h"
#include "agent/transcript.h"
#include "platform/files.h"

namespace tovel::agent_test {
namespace {

using core::Json;
using namespace std::chrono_literals;

struct Reads {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> calls;  // session id, working folder
    std::condition_variable cv;
    void add(const std::string& s, const std::string& cwd) {
        std::lock_guard lock(mutex);
        calls.emplace_back(s, cwd);
        cv.notify_all();
    }
    size_t wait_for(size_t n, std::chrono::milliseconds d) {
        std::unique_lock lock(mutex);
        cv.wait_for(lock, d, [&] { return calls.size() >= n; });
        return calls.size();
    }
};

class PipeServer : public ::testing::Test {
protected:
    Reads reads;
    Bridge bridge{{}, [this](const std::string& s, const std::string& cwd) { reads.add(s, cwd); }};
    TestIsland& island = bridge.island();

    void SetUp() override { ASSERT_TRUE(bridge.listening()); }

    std::vector<Json> hook_events() {
        std::vector<Json> out;
        for (auto& e : island.events()) {
            if (e.event == "hook") out.push_back(e.payload);
        }
        return out;
    }
};

TEST_F(PipeServer, PlainEventGoesToTheIslandInTheOrderReceivedWithoutAReply) {
    auto ex = exchange(
        R"({"session_id":"s1","hook_event_name":"PreToolUse","cwd":"/w","a":{"z":1,"b":2}})"
        "\n");
    ASSERT_TRUE(ex.connected);
    EXPECT_EQ(ex.reply, "");
    auto ev = island.wait_for("hook", 5s);
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->label, "island");
    EXPECT_EQ(ev->payload.dump(),
              R"({"session_id":"s1","hook_event_name":"PreToolUse","cwd":"/w","a":{"z":1,"b":2}})");
    EXPECT_EQ(count_log("hook PreToolUse"), 1);
    ASSERT_EQ(reads.wait_for(1, 5s), 1u);
    EXPECT_EQ(reads.calls[0], (std::pair<std::string, std::string>{"s1", "/w"}));
}

TEST_F(PipeServer, TranscriptIsReadForClaudeCodeEventsWithASession) {
    struct Case {
        std::string line;
        bool reads;
    } cases[] = {
        {R"({"hook_event_name":"PreToolUse","session_id":"0"})", true},
        {R"({"hook_event_name":"PostToolUse","session_id":"1"})", true},
        {R"({"hook_event_name":"UserPromptSubmit","session_id":"2"})", true},
        {R"({"hook_event_name":"Notification","session_id":"3"})", true},
        // Stop reads the turn's last words unless it brings them itself.
        {R"({"hook_event_name":"Stop","session_id":"4"})", true},
        {R"({"hook_event_name":"Stop","session_id":"5","last_assistant_message":"Done."})", false},
        {R"({"hook_event_name":"Stop","session_id":"6","last_assistant_message":""})", true},
        {R"({"hook_event_name":"SessionEnd","session_id":"7"})", false},
        {R"({"hook_event_name":"StopFailure","session_id":"8"})", false},
        {R"({"hook_event_name":"SessionStart","session_id":"9"})", false},
        {R"({"hook_event_name":"PreToolUse","session_id":"10","tovel_agent":null})", false},
        {R"({"hook_event_name":"PreToolUse","session_id":11})", false},
        {R"({"hook_event_name":"PreToolUse"})", false},
    };
    std::set<std::string> expected;
    for (size_t i = 0; i < std::size(cases); ++i) {
        exchange(cases[i].line + "\n");
        if (cases[i].reads) expected.insert(std::to_string(i));
    }
    EXPECT_EQ(hook_events().size(), std::size(cases));
    ASSERT_EQ(reads.wait_for(expected.size(), 5s), expected.size());
    std::set<std::string> got;
    for (auto& [session, cwd] : reads.calls) got.insert(session);
    EXPECT_EQ(got, expected);
}

TEST_F(PipeServer, FramingAndBadLines) {
    struct Case {
        std::string bytes;
        bool close_after_write;
        std::string shown;  // the hook event's name, or empty: nothing shown
    } cases[] = {
        {R"({"hook_event_name":"NoLineFeed"})", true, "NoLineFeed"},
        {"{\"hook_event_name\":\"First\"}\n{\"hook_event_name\":\"Second\"}\n", false, "First"},
        {"\n", false, ""},
        {"not json\n", false, ""},
        {"[1,2]\n", false, ""},
        {"\"text\"\n", false, ""},
        {R"({"hook_event_name":"Cut)", true, ""},
    };
    for (const auto& c : cases) {
        const size_t before = hook_events().size();
        auto ex = exchange(c.bytes, c.close_after_write);
        ASSERT_TRUE(ex.connected);
        EXPECT_EQ(ex.reply, "");
        // The connection closes only after the message is handed on.
        auto events = hook_events();
        if (c.shown.empty()) {
            EXPECT_EQ(events.size(), before) << c.bytes;
        } else {
            ASSERT_EQ(events.size(), before + 1) << c.bytes;
            EXPECT_EQ(events.back()["hook_event_name"], c.shown);
        }
    }
    // Lines that are dropped leave no log line.
    for (const auto& m : log_messages())
        EXPECT_TRUE(m == "hook NoLineFeed" || m == "hook First") << m;
}

TEST_F(PipeServer, RequestSizeLimit) {
    // Exactly 1,048,576 bytes and its line feed: served.
    const std::string head = R"({"hook_event_name":"Big","pad":")";
    const std::string tail = "\"}";
    std::string exact =
        head + std::string(pipe_protocol::kMaxRequestBytes - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(exact.size(), 1'048'576u);
    exchange(exact + "\n");
    auto events = hook_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["pad"].get<std::string>().size(), exact.size() - head.size() - tail.size());

    // A permission request of 2 MiB: dropped without a reply, nothing shown.
    const std::string big_head = R"({"hook_event_name":"PermissionRequest","pad":")";
    std::string big = big_head + std::string(2 * 1024 * 1024, 'y') + tail + "\n";
    auto ex = exchange(big);
    ASSERT_TRUE(ex.connected);
    EXPECT_EQ(ex.reply, "");
    EXPECT_EQ(hook_events().size(), 1u);
    EXPECT_EQ(bridge.pending().size(), 0u);

    // Lines over the limit that are JSON objects all the same: dropped.
    const std::string small = R"({"hook_event_name":"Over"})";
    const std::string over[] = {
        // One byte too many, its line feed in the read that passes the limit.
        head + std::string(pipe_protocol::kMaxRequestBytes + 1 - head.size() - tail.size(), 'x') +
            tail + "\n",
        // A small object padded with blanks past the limit.
        small + std::string(2 * 1024 * 1024, ' ') + "\n",
        small + std::string(2 * 1024 * 1024, ' '),
    };
    for (const auto& bytes : over) {
        auto dropped = exchange(bytes, true);
        ASSERT_TRUE(dropped.connected);
        EXPECT_EQ(dropped.reply, "");
        EXPECT_EQ(hook_events().size(), 1u) << bytes.size();
    }
}

TEST_F(PipeServer, StatusLineGoesToPlanUsageOnly) {
    // The kind wins over the event name.
    auto ex = exchange(
        R"({"hook_event_name":"PermissionRequest","rate_limits":{"five_hour":{"used_percentage":42.5,"resets_at":1700000000}},"session_id":"s","tovel_kind":"statusline"})"
        "\n");
    EXPECT_EQ(ex.reply, "");
    auto usage = island.wait_for("plan-usage", 5s);
    ASSERT_TRUE(usage);
    EXPECT_EQ(usage->payload["fiveHour"]["usedPct"], 42.5);
    EXPECT_TRUE(hook_events().empty());
    EXPECT_EQ(bridge.pending().size(), 0u);
    for (const auto& m : log_messages()) EXPECT_FALSE(m.starts_with("hook")) << m;
}

TEST_F(PipeServer, SecondServerOnTheNameFailsAndTheFirstKeepsServing) {
    EXPECT_FALSE(bridge.start());
    EXPECT_EQ(count_log("cannot open the relay pipe: Address already in use (os error 98)"), 1);
    exchange(R"({"hook_event_name":"StillHere"})"
             "\n");
    ASSERT_EQ(hook_events().size(), 1u);
    EXPECT_EQ(hook_events()[0]["hook_event_name"], "StillHere");
}

TEST_F(PipeServer, SocketIsPrivateToTheUser) {
    auto path = platform::pipe::pipe_path(pipe_protocol::hook_pipe_name());
    ASSERT_TRUE(path);
    EXPECT_EQ(path->parent_path(), bridge.env().root() / ("tovel-" + std::to_string(::geteuid())));
    struct stat st {};
    ASSERT_EQ(::stat(path->c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(path->parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(PipeServer, ClientOfAnotherUserIsClosedUnserved) {
    platform::pipe::set_peer_for_test([](int) {
        return platform::pipe::PeerIdentity{4242, static_cast<unsigned>(::geteuid()) + 1,
                                            "S-1-5-21-1-2-3-99999"};
    });
    auto ex = exchange(R"({"hook_event_name":"PermissionRequest"})"
                       "\n");
    platform::pipe::set_peer_for_test({});
    EXPECT_EQ(ex.reply, "");
    island.drain();
    EXPECT_TRUE(hook_events().empty());
    EXPECT_EQ(bridge.pending().size(), 0u);
    // The server goes on serving its own user.
    exchange(R"({"hook_event_name":"Mine"})"
             "\n");
    EXPECT_EQ(hook_events().size(), 1u);
}

// A raw client of the hook pipe.
platform::pipe::Fd connect_raw() {
    auto conn = platform::pipe::connect(pipe_protocol::hook_pipe_name(),
                                        pipe_protocol::kConnectRetry, 2000ms);
    return conn ? std::move(*conn) : platform::pipe::Fd();
}

// Whether the server has closed the connection, waiting up to `d`.
bool closed_within(int fd, std::chrono::milliseconds d) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(d.count())) != 1) return false;
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

TEST(PipeServerLimits, AClientShortOfItsLineIsClosedAtTheReadLimit) {
    constexpr auto kLimit = 1s;
    Bridge bridge({}, {}, kLimit);
    ASSERT_TRUE(bridge.listening());
    struct Case {
        const char* what;
        std::string sent;
        bool drips;  // one more byte of its line every 100 ms
    } cases[] = {
        {"sends nothing", "", false},
        {"stops inside its line", R"({"hook_event_name":"Par)", false},
        {"drips its line", R"({"hook_event_name":")", true},
    };
    std::vector<platform::pipe::Fd> idle;
    const auto start = std::chrono::steady_clock::now();
    for (const auto& c : cases) {
        idle.push_back(connect_raw());
        ASSERT_TRUE(idle.back()) << c.what;
        ASSERT_EQ(::send(idle.back().get(), c.sent.data(), c.sent.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(c.sent.size()));
    }
    // Meanwhile a client with its line is served.
    exchange(R"({"hook_event_name":"Meanwhile"})"
             "\n");
    ASSERT_TRUE(bridge.island().wait_for("hook", 5s));
    for (size_t i = 0; i < std::size(cases); ++i) {
        bool closed = false;
        // Bounded: the limit and a margin, in steps of 100 ms.
        for (int step = 0; step < 60 && !closed; ++step) {
            if (cases[i].drips) (void)::send(idle[i].get(), "x", 1, MSG_NOSIGNAL);
            closed = closed_within(idle[i].get(), 100ms);
        }
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(closed) << cases[i].what;
        EXPECT_GE(took, kLimit) << cases[i].what;
    }
    EXPECT_EQ(bridge.island().events().size(), 1u) << "nothing but the complete line was shown";
    EXPECT_EQ(log_messages(), (std::vector<std::string>{"hook Meanwhile"}));
}

// Lowers the soft limit on descriptors for the scope.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit low = saved_;
        low.rlim_cur = std::min(soft, saved_.rlim_max);
        ok_ = ::setrlimit(RLIMIT_NOFILE, &low) == 0;
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    bool ok() const { return ok_; }

private:
    rlimit saved_{};
    bool ok_ = false;
};

TEST(PipeServerLimits, AcceptFailuresAreLoggedOnceAndWaitingClientsServedAfter) {
    DescriptorLimit few(1024);  // few enough to take them all
    ASSERT_TRUE(few.ok());
    Bridge bridge;
    ASSERT_TRUE(bridge.listening());
    // The sanitizer checks a type the first time it meets it, with a pipe of
    // its own: it meets the ones of this road while descriptors are still free.
    exchange(R"({"hook_event_name":"Before"})"
             "\n");
    ASSERT_TRUE(bridge.island().wait_for("hook", 5s));
    const std::error_code out_of(EMFILE, std::generic_category());
    EXPECT_FALSE(platform::files::os_error_text(out_of).empty());
    EXPECT_NE(out_of, std::errc::resource_unavailable_try_again);

    // The log's folder is watched before the descriptors run out.
    platform::pipe::Fd watch(::inotify_init1(IN_CLOEXEC));
    ASSERT_TRUE(watch);
    ASSERT_GE(::inotify_add_watch(watch.get(), core::local_dir().c_str(), IN_MODIFY | IN_CREATE),
              0);
    constexpr int kClients = 3;
    std::vector<platform::pipe::Fd> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto path = platform::pipe::pipe_path(pipe_protocol::hook_pipe_name());
    ASSERT_TRUE(path);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path->c_str());

    // Every descriptor of the process taken: the server cannot accept.
    std::vector<platform::pipe::Fd> hog;
    for (int i = 0; i < 1024; ++i) {
        platform::pipe::Fd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!fd) break;
        hog.push_back(std::move(fd));
    }
    for (int i = 0; i < kClients; ++i) {
        ASSERT_EQ(::connect(clients[static_cast<size_t>(i)].get(),
                            reinterpret_cast<const sockaddr*>(&addr), sizeof addr),
                  0);
        const std::string line = R"({"hook_event_name":"Waited","n":)" + std::to_string(i) + "}\n";
        ASSERT_EQ(
            ::send(clients[static_cast<size_t>(i)].get(), line.data(), line.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(line.size()));
    }
    pollfd p{watch.get(), POLLIN, 0};
    const int logged = ::poll(&p, 1, 5000);
    hog.clear();
    ASSERT_EQ(logged, 1) << "no log line while out of descriptors";

    for (size_t n = 1; n <= kClients; ++n)
        ASSERT_TRUE(bridge.island().wait_for("hook", 10s, n)) << n;
    std::set<int> served;
    for (auto& e : bridge.island().events())
        if (e.payload.contains("n")) served.insert(e.payload["n"].get<int>());
    EXPECT_EQ(served, (std::set<int>{0, 1, 2}));
    EXPECT_EQ(count_log("cannot accept a hook connection: Too many open files (os error 24)"), 1)
        << testing::PrintToString(log_messages());
}

TEST(PipeServerLimits, StatusLinesWaitForNoTranscriptRead) {
    // Transcript reads that hang hold every thread of the blocking pool.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    Reads reads;
    Bridge bridge({}, [&](const std::string& s, const std::string& cwd) {
        reads.add(s, cwd);
        released.wait_for(30s);
    });
    ASSERT_TRUE(bridge.listening());
    struct Release {
        std::promise<void>& p;
        ~Release() { p.set_value(); }
    } at_end{release};
    constexpr size_t kPool = 8;
    for (size_t i = 0; i < 2 * kPool; ++i) {
        exchange(R"({"hook_event_name":"PostToolUse","session_id":"s)" + std::to_string(i) +
                 "\"}\n");
    }
    ASSERT_EQ(reads.wait_for(kPool, 10s), kPool);

    exchange(
        R"({"hook_event_name":"StatusLine","rate_limits":{"five_hour":{"used_percentage":5,"resets_at":1700000000}},"session_id":"s","tovel_kind":"statusline"})"
        "\n");
    EXPECT_TRUE(bridge.island().wait_for("plan-usage", 5s)) << "plan usage waited behind the reads";
}

TEST(PipeServerLimits, TheTranscriptPauseHoldsNoPoolThread) {
    // The real reader: every plain event of a session is one pause, then one read.
    test::FakeHost reader_host;
    auto reader = std::make_shared<transcript::Reader>(reader_host);
    Bridge bridge({}, transcript::transcript_reader(reader));
    ASSERT_TRUE(bridge.listening());
    for (int i = 0; i < 160; ++i) {
        exchange(R"({"hook_event_name":"PostToolUse","session_id":"s)" + std::to_string(i) +
                 "\"}\n");
    }
    // A pause of 150 ms on each of 8 threads would keep the pool busy for 3 s.
    auto ran = std::make_shared<std::promise<void>>();
    asio::post(bridge.runtime().blocking(), [ran] { ran->set_value(); });
    EXPECT_EQ(ran->get_future().wait_for(1s), std::future_status::ready);
}

}  // namespace
}  // namespace tovel::agent_test
