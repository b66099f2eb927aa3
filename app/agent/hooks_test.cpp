#include "agent/hooks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <set>

#include "agent/testing.h"

namespace tovel::agent_test {
namespace {

using core::Json;
using namespace std::chrono_literals;

const std::string kPermission = R"({"hook_event_name":"PermissionRequest","tool_name":"Bash"})"
                                "\n";
const std::string kConsent = R"({"hook_event_name":"PreToolUse","tovel_kind":"consent"})"
                             "\n";
const std::string kQuestion = R"({"hook_event_name":"PreToolUse","tovel_kind":"ask_user_question"})"
                              "\n";

std::string first_id() { return std::to_string(::getpid()) + "-0"; }

TEST(HookCommands, ArgumentErrorsNameTheKeyAndTheCommand) {
    test::TempEnv env;
    hooks::Pending pending;
    TestIsland island(pending);
    struct Case {
        std::string command;
        Json args;
        std::string error;
    } cases[] = {
        {"approval_ack", Json::object(), "command approval_ack missing required key requestId"},
        {"approval_ack",
         {{"requestId", 5}},
         "invalid args `requestId` for command `approval_ack`: invalid type: integer `5`, "
         "expected a string"},
        {"approval_decision",
         {{"requestId", "x"}},
         "command approval_decision missing required key decision"},
        {"approval_decision",
         {{"requestId", "x"}, {"decision", true}},
         "invalid args `decision` for command `approval_decision`: invalid type: boolean `true`, "
         "expected a string"},
        {"approval_decline",
         {{"id", "x"}},
         "command approval_decline missing required key requestId"},
        {"question_answer",
         {{"requestId", "x"}},
         "command question_answer missing required key answers"},
    };
    for (const auto& c : cases) {
        auto reply = island.call(c.command, c.args);
        ASSERT_FALSE(reply) << c.command;
        EXPECT_EQ(reply.error(), c.error);
    }
    // Nothing happened: no command reached the table.
    EXPECT_TRUE(log_messages().empty());
}

TEST(HookCommands, RowsRunOnTheMainThread) {
    hooks::Pending pending;
    auto rows = hooks::command_rows(pending);
    std::vector<std::string> names;
    for (const auto& r : rows) {
        names.push_back(r.name);
        EXPECT_EQ(r.runs, core::Runs::main) << r.name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"approval_ack", "approval_decision",
                                               "approval_decline", "question_answer"}));
}

TEST(HookCommands, UnknownIdAnswersNullAndLogs) {
    test::TempEnv env;
    hooks::Pending pending;
    TestIsland island(pending);
    EXPECT_EQ(island.call("approval_ack", {{"requestId", "1-9"}}).value(), nullptr);
    // An answer to a request that no longer waits says so, so the page can tell the user.
    EXPECT_EQ(island.call("approval_decision", {{"requestId", "1-9"}, {"decision", "allow"}}),
              std::unexpected(std::string("expired")));
    EXPECT_EQ(island.call("approval_decline", {{"requestId", "1-9"}}).value(), nullptr);
    EXPECT_EQ(island.call("question_answer", {{"requestId", "1-9"}, {"answers", {{"a", 1}}}}),
              std::unexpected(std::string("expired")));
    EXPECT_EQ(log_messages(), (std::vector<std::string>{
                                  "reply for id=1-9 — no pending request",
                                  "decision id=1-9 allow",
                                  "reply for id=1-9 — no pending request",
                                  "decline id=1-9",
                                  "reply for id=1-9 — no pending request",
                                  "question id=1-9 answered",
                                  "reply for id=1-9 — no pending request",
                              }));
}

// The road through the pipe: the request is shown with its id, the island's
// commands decide what is written back.
class WaitingRequests : public ::testing::Test {
protected:
    Bridge bridge{{std::chrono::milliseconds(500), std::chrono::milliseconds(500),
                   std::chrono::milliseconds(500), {}}};
    TestIsland& island = bridge.island();
    void SetUp() override { ASSERT_TRUE(bridge.listening()); }
};

TEST_F(WaitingRequests, DecisionsBecomeAllowOrDeny) {
    struct Case {
        std::string decision;
        std::string reply;
    } cases[] = {{"allow", "allow\n"},
                 {"always", "allow\n"},
                 {"deny", "deny\n"},
                 {"", "deny\n"},
                 {"Allow", "deny\n"}};
    for (const auto& c : cases) {
        island.on_hook(answer_with(c.decision));
        EXPECT_EQ(exchange(kPermission).reply, c.reply) << c.decision;
    }
    island.on_hook(answer_with("always"));
    EXPECT_EQ(exchange(kConsent).reply, "allow\n");
    EXPECT_EQ(bridge.pending().size(), 0u);
    const std::string id = first_id();
    auto log = log_messages();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0], "hook PermissionRequest id=" + id);
    EXPECT_EQ(log[1], "decision id=" + id + " allow");
    EXPECT_EQ(log[2], "hook id=" + id + " answered allow");
    EXPECT_EQ(count_log("hook consent id=" + std::to_string(::getpid()) + "-5"), 1);
}

TEST_F(WaitingRequests, ShownWithItsIdAfterTheReceivedKeys) {
    island.on_hook(answer_with("allow"));
    exchange(kPermission);
    auto ev = island.wait_for("hook", 1s);
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->payload.dump(),
              R"({"hook_event_name":"PermissionRequest","tool_name":"Bash","request_id":")" +
                  first_id() + "\"}");
}

TEST_F(WaitingRequests, QuestionAnswers) {
    struct Case {
        Json answers;
        std::string reply;
    } cases[] = {
        {{{"z", "last"}, {"a", "first"}},
         R"({"answers":{"z":"last","a":"first"}})"
         "\n"},
        {Json::object(), ""},
        {nullptr, ""},
        {Json::array({1}), ""},
        {"text", ""},
    };
    for (const auto& c : cases) {
        island.on_hook(answer_with("", c.answers));
        EXPECT_EQ(exchange(kQuestion).reply, c.reply) << c.answers.dump();
    }
    const std::string pid = std::to_string(::getpid());
    EXPECT_EQ(count_log("question id=" + pid + "-0 answered"), 1);
    for (int i = 1; i < 5; ++i) {
        EXPECT_EQ(count_log("decline id=" + pid + "-" + std::to_string(i)), 1);
        EXPECT_EQ(
            count_log("hook id=" + pid + "-" + std::to_string(i) + " released without a decision"),
            1);
    }
    // A decision for a question is written as the word.
    island.on_hook([](TestIsland& is, const Json& p) {
        is.post("approval_decision", {{"requestId", p["request_id"]}, {"decision", "allow"}});
    });
    EXPECT_EQ(exchange(kQuestion).reply, "allow\n");
}

TEST_F(WaitingRequests, AcknowledgementStateMachine) {
    using Script = TestIsland::Script;
    auto send = [](std::vector<std::pair<std::string, std::string>> steps) -> Script {
        return [steps](TestIsland& is, const Json& p) {
            for (auto& [command, decision] : steps) {
                Json args = {{"requestId", p["request_id"]}};
                if (command == "approval_decision") args["decision"] = decision;
                is.post(command, args);
            }
        };
    };
    struct Case {
        const char* what;
        Script script;
        std::string reply;
        std::string log;  // the request's last line, "{}" standing for its id
    } cases[] = {
        {"answer before the acknowledgement", send({{"approval_decision", "deny"}}), "deny\n",
         "hook id={} answered deny"},
        {"declined before it is shown", send({{"approval_decline", ""}}), "",
         "hook id={} not shown — terminal takes over"},
        {"never acknowledged", nullptr, "",
         "hook id={} island never acknowledged — terminal takes over"},
        {"acknowledged twice", send({{"approval_ack", ""}, {"approval_ack", ""}}), "",
         "hook id={} timed out — terminal takes over"},
        {"acknowledged, then declined", send({{"approval_ack", ""}, {"approval_decline", ""}}), "",
         "hook id={} released without a decision"},
        {"acknowledged, no answer in time", send({{"approval_ack", ""}}), "",
         "hook id={} timed out — terminal takes over"},
    };
    const std::string pid = std::to_string(::getpid());
    for (size_t i = 0; i < std::size(cases); ++i) {
        island.on_hook(cases[i].script);
        EXPECT_EQ(exchange(kPermission).reply, cases[i].reply) << cases[i].what;
        const std::string id = pid + "-" + std::to_string(i);
        std::string expected = cases[i].log;
        expected.replace(expected.find("{}"), 2, id);
        std::vector<std::string> mine;
        for (auto& m : log_messages()) {
            if (m.find("id=" + id + " ") != std::string::npos) mine.push_back(m);
        }
        ASSERT_FALSE(mine.empty()) << cases[i].what;
        EXPECT_EQ(mine.back(), expected) << cases[i].what;
    }
    EXPECT_EQ(bridge.pending().size(), 0u);
}

TEST_F(WaitingRequests, EveryEndOfAWaitIsToldToTheIslandWithItsReason) {
    using Script = TestIsland::Script;
    auto send = [](std::vector<std::string> commands) -> Script {
        return [commands](TestIsland& is, const Json& p) {
            for (auto& command : commands) {
                Json args = {{"requestId", p["request_id"]}};
                if (command == "approval_decision") args["decision"] = "allow";
                is.post(command, args);
            }
        };
    };
    struct Case {
        Script script;
        const char* reason;
    } cases[] = {
        {send({"approval_ack", "approval_decision"}), "answered"},
        {send({"approval_decline"}), "declined"},
        {send({"approval_ack", "approval_decline"}), "declined"},
        {nullptr, "timeout"},
        {send({"approval_ack"}), "timeout"},
    };
    const std::string pid = std::to_string(::getpid());
    for (size_t i = 0; i < std::size(cases); ++i) {
        island.on_hook(cases[i].script);
        const size_t from = island.events().size();
        exchange(kPermission);
        auto ended = island.wait_for("hook-ended", 2s, from);
        ASSERT_TRUE(ended) << cases[i].reason;
        EXPECT_EQ(ended->label, "island");
        EXPECT_EQ(ended->payload, (Json{{"request_id", pid + "-" + std::to_string(i)},
                                        {"reason", cases[i].reason}}));
    }
}

TEST_F(WaitingRequests, AHookThatEndsWhileItsRequestWaitsEndsTheWaitAtOnce) {
    std::promise<Json> shown;
    island.on_hook([&](TestIsland& is, const Json& p) {
        is.post("approval_ack", {{"requestId", p["request_id"]}});
        shown.set_value(p);
    });
    auto conn = platform::pipe::connect(pipe_protocol::hook_pipe_name(),
                                        pipe_protocol::kConnectRetry, 2000ms);
    ASSERT_TRUE(conn);
    ASSERT_EQ(::send(conn->get(), kPermission.data(), kPermission.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(kPermission.size()));
    auto got = shown.get_future();
    ASSERT_EQ(got.wait_for(5s), std::future_status::ready);
    const std::string id = got.get()["request_id"];
    // The card is shown and acknowledged, the answer limit is far off: the hook is killed.
    std::this_thread::sleep_for(50ms);
    *conn = {};
    auto ended = island.wait_for("hook-ended", 2s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->payload, (Json{{"request_id", id}, {"reason", "gone"}}));
    EXPECT_EQ(count_log("hook id=" + id + " gone — the hook has ended"), 1);
    EXPECT_EQ(bridge.pending().size(), 0u);
    // A decision that comes now is too late and says so.
    EXPECT_EQ(island.call("approval_decision", {{"requestId", id}, {"decision", "allow"}}),
              std::unexpected(std::string("expired")));
}

TEST_F(WaitingRequests, LateCommandsFindNoEntry) {
    exchange(kPermission);  // not acknowledged in time
    const std::string id = first_id();
    EXPECT_EQ(island.call("approval_ack", {{"requestId", id}}).value(), nullptr);
    EXPECT_EQ(log_messages().back(), "reply for id=" + id + " — no pending request");
}

TEST_F(WaitingRequests, ConcurrentRequestsAreAnsweredIndependently) {
    // Each request is answered by its tool name, from another thread and in reverse order.
    std::mutex m;
    std::vector<Json> shown;
    std::condition_variable cv;
    island.on_hook([&](TestIsland&, const Json& p) {
        std::lock_guard lock(m);
        shown.push_back(p);
        cv.notify_all();
    });
    std::vector<std::future<Exchange>> clients;
    for (auto tool : {"deny", "allow"}) {
        clients.push_back(std::async(std::launch::async, [tool] {
            return exchange(std::string(R"({"hook_event_name":"PermissionRequest","tool_name":")") +
                            tool + "\"}\n");
        }));
    }
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return shown.size() == 2; }));
    }
    EXPECT_NE(shown[0]["request_id"], shown[1]["request_id"]);
    for (int i = 1; i >= 0; --i) {
        island.post("approval_ack", {{"requestId", shown[i]["request_id"]}});
        island.post("approval_decision",
                    {{"requestId", shown[i]["request_id"]}, {"decision", shown[i]["tool_name"]}});
    }
    EXPECT_EQ(clients[0].get().reply, "deny\n");
    EXPECT_EQ(clients[1].get().reply, "allow\n");
}

// The answer limits on a clock the test holds: an acknowledged permission
// request or consent prompt waits 108 s for its answer, a question 123 s.
TEST(AnswerLimits, PermissionsAndConsentWait108SecondsQuestions123) {
    struct Held {
        Held() { hooks::WaitClock::hold_for_test(); }
        ~Held() { hooks::WaitClock::release_for_test(); }
    } held;
    std::mutex m;
    std::condition_variable cv;
    std::set<std::string> waiting;
    hooks::AnswerTiming timing;
    timing.answer_wait_started = [&](const std::string& id) {
        std::lock_guard lock(m);
        waiting.insert(id);
        cv.notify_all();
    };
    Bridge bridge(timing);
    ASSERT_TRUE(bridge.listening());
    TestIsland& island = bridge.island();
    island.on_hook([](TestIsland& is, const Json& p) {
        is.post("approval_ack", {{"requestId", p["request_id"]}});
    });
    const std::string answers = R"({"answers":{"q":"a"}})";
    struct Case {
        const char* what;
        std::string line;
        std::chrono::seconds after;  // since the acknowledgement
        std::string reply;           // answered then; empty: timed out before
    } cases[] = {
        {"permission request", kPermission, 107s, "allow\n"},
        {"permission request", kPermission, 109s, ""},
        {"consent prompt", kConsent, 107s, "allow\n"},
        {"consent prompt", kConsent, 109s, ""},
        {"question", kQuestion, 122s, answers + "\n"},
        {"question", kQuestion, 124s, ""},
    };
    const std::string pid = std::to_string(::getpid());
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(std::string(c.what) + " after " + std::to_string(c.after.count()) + " s");
        auto client = std::async(std::launch::async, [&] { return exchange(c.line); });
        const std::string id = pid + "-" + std::to_string(i);
        {
            std::unique_lock lock(m);
            ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return waiting.contains(id); }));
        }
        hooks::WaitClock::advance_for_test(c.after);
        if (!c.reply.empty() && c.line == kQuestion) {
            island.post("question_answer", {{"requestId", id}, {"answers", {{"q", "a"}}}});
        } else if (!c.reply.empty()) {
            island.post("approval_decision", {{"requestId", id}, {"decision", "allow"}});
        }
        EXPECT_EQ(client.get().reply, c.reply);
        EXPECT_EQ(count_log("hook id=" + id + " timed out — terminal takes over"),
                  c.reply.empty() ? 1 : 0);
    }
    EXPECT_EQ(bridge.pending().size(), 0u);
}

}  // namespace
}  // namespace tovel::agent_test
