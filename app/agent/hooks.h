#pragma once
// Hook requests that wait for the user: permission requests, consent prompts and
// questions. Each gets an id and an entry in `Pending`, is shown on the island as
// the event `hook`, waits for the island's acknowledgement and then its answer,
// and has the answer written back on the pipe. The island's commands
// (approval_ack, approval_decision, approval_decline, question_answer) meet the
// waiting connection here.
#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "agent/pipe_protocol.h"
#include "core/command.h"
#include "core/host.h"
#include "core/json.h"

namespace tovel::hooks {

// What the island sends to a waiting request.
struct PendingSignal {
    // gone: the hook at the other end has ended (the agent moved on without it).
    enum class Kind { acknowledged, answer, declined, gone };
    Kind kind = Kind::acknowledged;
    std::string text;  // an answer's reply line, without its line feed
};

class SignalChannel;

// The sending end of a waiting request's channel (room for 4 signals). Copies
// share the channel; once every sending end is gone the receiver sees it closed.
class PendingRequest {
public:
    explicit PendingRequest(std::shared_ptr<SignalChannel> channel);
    PendingRequest(const PendingRequest& other);
    PendingRequest(PendingRequest&& other) noexcept;
    PendingRequest& operator=(PendingRequest other) noexcept;
    ~PendingRequest();

    // Never waits: a full channel or a receiver that has ended drops the signal.
    void offer(PendingSignal signal) const;

private:
    std::shared_ptr<SignalChannel> channel_;
};

// The table of waiting requests, keyed by request id. The mutex is held only to
// insert, copy or remove one entry.
class Pending {
public:
    // "{pid}-{n}", n counting every request of this table from 0.
    std::string next_request_id();
    // An entry already under the id is replaced.
    void insert(const std::string& id, PendingRequest request);
    std::optional<PendingRequest> copy(const std::string& id) const;
    std::optional<PendingRequest> take(const std::string& id);
    std::size_t size() const;
    // Drops every entry. Their channels hold timers of the runtime, so this
    // runs before the runtime goes.
    void clear();

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, PendingRequest> entries_;
    std::atomic<std::uint64_t> counter_{0};
};

enum class RequestKind { consent, question, permission };

struct AnswerTiming {
    std::chrono::milliseconds ack = pipe_protocol::kAckLimit;
    std::chrono::milliseconds permission = pipe_protocol::kPermissionAnswerLimit;
    std::chrono::milliseconds question = pipe_protocol::kQuestionAnswerLimit;
    // Told, with the request id, once an acknowledged request has fixed the end
    // of its wait for the answer (for tests that move the clock).
    std::function<void(const std::string& id)> answer_wait_started;
};

// The clock of the waits for the island: the steady clock, which a test may
// hold still and move by hand to cross the answer limits without waiting them out.
struct WaitClock {
    using duration = std::chrono::steady_clock::duration;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<WaitClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept;
    static bool held() noexcept;
    static void hold_for_test();                // stops it where it stands
    static void advance_for_test(duration by);  // moves a held clock on
    static void release_for_test();             // follows the steady clock again
};

// Shows the request on the island, waits for its answer and writes the reply
// line, if any; returns with the connection closed.
asio::awaitable<void> await_hook_answer(Pending& pending, core::Host& host, AnswerTiming timing,
                                        core::Json message, RequestKind kind,
                                        asio::local::stream_protocol::socket connection);

// Hands a signal to the waiting request without blocking; keep leaves the entry
// in place (an acknowledgement), otherwise it is taken out. False when no
// request waits under the id.
bool signal_request(Pending& pending, const std::string& id, PendingSignal signal, bool keep);
void decline_request(Pending& pending, const std::string& id);

// Told to the island, with the request id and why, whenever a request's wait
// ends: its card goes at once.
inline constexpr std::string_view kEndedEvent = "hook-ended";
// What approval_decision and question_answer answer for a request that no
// longer waits.
inline constexpr std::string_view kExpired = "expired";

// approval_ack, approval_decision, approval_decline, question_answer.
std::vector<core::CommandSpec> command_rows(Pending& pending);

}  // namespace tovel::hooks
