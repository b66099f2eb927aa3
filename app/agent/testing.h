#pragma once
// Test helpers for the coding-agent bridge: an island that answers `hook`
// events through the real commands, a raw pipe client, and a running server.
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/hooks.h"
#include "agent/pipe.h"
#include "agent/pipe_protocol.h"
#include "agent/plan.h"
#include "core/log.h"
#include "core/runtime.h"
#include "platform/pipe.h"
#include "support/fake_host.h"
#include "support/temp_env.h"

namespace tovel::agent_test {

// A FakeHost whose island page can react to `hook` events: the script runs
// inside the emit (on the emitting thread) and queues commands to the main
// thread as the page would.
class TestIsland : public test::FakeHost {
public:
    using Script = std::function<void(TestIsland&, const core::Json& payload)>;

    explicit TestIsland(hooks::Pending& pending) : rows_(hooks::command_rows(pending)) {
        std::promise<std::thread::id> id;
        run_on_main([&] { id.set_value(std::this_thread::get_id()); });
        main_id_ = id.get_future().get();
    }

    void on_hook(Script script) {
        std::lock_guard lock(script_mutex_);
        script_ = std::move(script);
    }

    std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                             const core::Json& payload) override {
        if (std::this_thread::get_id() == main_id_) emitted_on_main_ = true;
        auto done = FakeHost::emit_to(label, event, payload);
        Script script;
        {
            std::lock_guard lock(script_mutex_);
            script = script_;
        }
        if (event == "hook" && script) script(*this, payload);
        return done;
    }

    // Queues a command to the main thread; the answer is dropped.
    void post(const std::string& command, core::Json args) {
        run_on_main([this, command, args = std::move(args)] { (void)invoke(command, args); });
    }

    // Runs a command on the main thread and waits for its answer.
    core::Reply call(const std::string& command, core::Json args) {
        std::promise<core::Reply> answer;
        run_on_main([&] { answer.set_value(invoke(command, args)); });
        return answer.get_future().get();
    }

    bool emitted_on_main() const { return emitted_on_main_; }

private:
    core::Reply invoke(const std::string& command, const core::Json& args) {
        for (const auto& row : rows_) {
            if (row.name != command) continue;
            core::Reply reply = std::unexpected(std::string("no answer"));
            row.handler(core::Invocation{command, args, "island", {}, {}},
                        [&](core::Reply r) { reply = std::move(r); });
            return reply;
        }
        return std::unexpected("unknown command " + command);
    }

    std::vector<core::CommandSpec> rows_;
    std::mutex script_mutex_;
    Script script_;
    std::thread::id main_id_;
    std::atomic<bool> emitted_on_main_{false};
};

// Answers every waiting request at once: acknowledged, then `decision` (or, for
// a question, `answers`).
inline TestIsland::Script answer_with(std::string decision, core::Json answers = nullptr) {
    return [decision = std::move(decision), answers = std::move(answers)](TestIsland& island,
                                                                          const core::Json& p) {
        if (!p.contains("request_id")) return;
        const core::Json id = p["request_id"];
        island.post("approval_ack", {{"requestId", id}});
        if (p.value("tovel_kind", "") == "ask_user_question") {
            island.post("question_answer", {{"requestId", id}, {"answers", answers}});
        } else {
            island.post("approval_decision", {{"requestId", id}, {"decision", decision}});
        }
    };
}

// One raw connection to the hook pipe.
struct Exchange {
    bool connected = false;
    std::string reply;  // everything the server wrote before closing
};

inline Exchange exchange(const std::string& bytes, bool close_after_write = false,
                         std::chrono::seconds limit = std::chrono::seconds(10)) {
    Exchange out;
    auto conn =
        platform::pipe::connect(pipe_protocol::hook_pipe_name(), pipe_protocol::kConnectRetry,
                                std::chrono::milliseconds(2000));
    if (!conn) return out;
    out.connected = true;
    timeval tv{static_cast<time_t>(limit.count()), 0};
    ::setsockopt(conn->get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string_view rest = bytes;
    while (!rest.empty()) {
        const ssize_t n = ::send(conn->get(), rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0) break;  // the server may stop reading early
        rest.remove_prefix(static_cast<size_t>(n));
    }
    if (close_after_write) ::shutdown(conn->get(), SHUT_WR);
    char buf[4096];
    for (;;) {
        const ssize_t n = ::recv(conn->get(), buf, sizeof buf, 0);
        if (n <= 0) break;
        out.reply.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// The messages of tovel.log, without their time stamps.
inline std::vector<std::string> log_messages() {
    std::vector<std::string> out;
    for (auto& line : test::read_lines(core::local_dir() / "tovel.log")) {
        out.push_back(line.size() > 20 ? line.substr(20) : line);
    }
    return out;
}

inline int count_log(const std::string& message) {
    int n = 0;
    for (auto& m : log_messages()) n += m == message;
    return n;
}

// A running hook pipe server in a private pipe folder, with its island.
class Bridge {
public:
    explicit Bridge(hooks::AnswerTiming timing = {}, pipe::TranscriptReader reader = {},
                    std::chrono::milliseconds read_limit = pipe::kReadLimit,
                    std::chrono::milliseconds transcript_pause = pipe::kTranscriptPause)
        : island_(pending_), plan_(island_) {
        listening_ = start(std::move(timing), std::move(reader), read_limit, transcript_pause);
    }

    // Starts one more server on the same name (it should fail).
    bool start(hooks::AnswerTiming timing = {}, pipe::TranscriptReader reader = {},
               std::chrono::milliseconds read_limit = pipe::kReadLimit,
               std::chrono::milliseconds transcript_pause = pipe::kTranscriptPause) {
        auto ready = std::make_shared<std::promise<bool>>();
        auto opened = ready->get_future();
        pipe::spawn_hook_pipe_server({island_, runtime_, pending_, plan_, std::move(reader),
                                      std::move(timing), [ready](bool ok) { ready->set_value(ok); },
                                      read_limit, transcript_pause});
        return opened.wait_for(std::chrono::seconds(10)) == std::future_status::ready &&
               opened.get();
    }

    // The island's answers and the waiting requests end before the runtime
    // their timers belong to.
    ~Bridge() {
        island_.stop();
        pending_.clear();
    }

    bool listening() const { return listening_; }
    TestIsland& island() { return island_; }
    hooks::Pending& pending() { return pending_; }
    plan::Tracker& plan() { return plan_; }
    core::Runtime& runtime() { return runtime_; }
    const test::TempEnv& env() const { return env_; }

private:
    test::TempEnv env_;
    hooks::Pending pending_;
    TestIsland island_;
    plan::Tracker plan_;
    core::Runtime runtime_;  // last: its tasks end before what they use
    bool listening_ = false;
};

}  // namespace tovel::agent_test
