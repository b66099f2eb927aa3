#include "agent/pipe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <set>

#include "agent/testing.h"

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
        {R"({"hook_event_name":"Stop","session_id":"4"})", false},
        {R"({"hook_event_name":"SessionEnd","session_id":"5"})", false},
        {R"({"hook_event_name":"StopFailure","session_id":"6"})", false},
        {R"({"hook_event_name":"SessionStart","session_id":"7"})", false},
        {R"({"hook_event_name":"PreToolUse","session_id":"8","tovel_agent":null})", false},
        {R"({"hook_event_name":"PreToolUse","session_id":9})", false},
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

}  // namespace
}  // namespace tovel::agent_test
