#include "agent/hooks.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <asio/basic_waitable_timer.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <deque>

#include "core/dispatch.h"
#include "core/log.h"

namespace tovel::hooks {

using core::Json;
using Clock = WaitClock;

namespace {

constexpr std::size_t kChannelRoom = 4;

std::atomic<bool> g_clock_held{false};
std::atomic<WaitClock::rep> g_held_at{0};

WaitClock::time_point steady_now() noexcept {
    return WaitClock::time_point(std::chrono::steady_clock::now().time_since_epoch());
}

// While the clock is held it moves only by hand: the timers look again every
// millisecond instead of sleeping until their deadline.
struct WaitTraits {
    static WaitClock::duration to_wait_duration(const WaitClock::duration& d) {
        if (!WaitClock::held()) return d;
        return std::min<WaitClock::duration>(d, std::chrono::milliseconds(1));
    }
    static WaitClock::duration to_wait_duration(const WaitClock::time_point& t) {
        return to_wait_duration(t - WaitClock::now());
    }
};

using WaitTimer = asio::basic_waitable_timer<WaitClock, WaitTraits>;

}  // namespace

WaitClock::time_point WaitClock::now() noexcept {
    if (g_clock_held.load()) return time_point(duration(g_held_at.load()));
    return steady_now();
}

bool WaitClock::held() noexcept { return g_clock_held.load(); }

void WaitClock::hold_for_test() {
    g_held_at = steady_now().time_since_epoch().count();
    g_clock_held = true;
}

void WaitClock::advance_for_test(duration by) { g_held_at += by.count(); }

void WaitClock::release_for_test() { g_clock_held = false; }

// A bounded queue of signals with one receiver: the connection task, which
// waits on a timer of its own strand; senders wake it by cancelling that timer
// on the same strand.
class SignalChannel : public std::enable_shared_from_this<SignalChannel> {
public:
    struct Received {
        enum class What { signal, timeout, closed } what;
        PendingSignal signal;
    };

    explicit SignalChannel(asio::any_io_executor strand) : timer_(strand) {}

    void add_sender() {
        std::lock_guard lock(mutex_);
        ++senders_;
    }

    void drop_sender() {
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            wake = --senders_ == 0 && !receiver_gone_;
        }
        if (wake) wake_receiver();
    }

    void offer(PendingSignal signal) {
        {
            std::lock_guard lock(mutex_);
            if (receiver_gone_ || queue_.size() >= kChannelRoom) return;
            queue_.push_back(std::move(signal));
        }
        wake_receiver();
    }

    void close_receiver() {
        std::lock_guard lock(mutex_);
        receiver_gone_ = true;
        queue_.clear();
    }

    // The next signal, or timeout at the deadline, or closed once no sender is
    // left and the queue is empty. Runs on the timer's strand.
    asio::awaitable<Received> receive(Clock::time_point deadline) {
        for (;;) {
            if (auto r = poll(false)) co_return *r;
            timer_.expires_at(deadline);
            asio::error_code ec;
            co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            if (!ec) {
                if (auto r = poll(true)) co_return *r;
                co_return Received{Received::What::timeout, {}};
            }
            // Cancelled: a sender has offered a signal or gone.
        }
    }

private:
    std::optional<Received> poll(bool queue_only) {
        std::lock_guard lock(mutex_);
        if (!queue_.empty()) {
            PendingSignal s = std::move(queue_.front());
            queue_.pop_front();
            return Received{Received::What::signal, std::move(s)};
        }
        if (!queue_only && senders_ == 0) return Received{Received::What::closed, {}};
        return std::nullopt;
    }

    void wake_receiver() {
        asio::post(timer_.get_executor(), [self = shared_from_this()] { self->timer_.cancel(); });
    }

    std::mutex mutex_;
    std::deque<PendingSignal> queue_;
    int senders_ = 0;
    bool receiver_gone_ = false;
    WaitTimer timer_;  // touched on its strand only
};

PendingRequest::PendingRequest(std::shared_ptr<SignalChannel> channel)
    : channel_(std::move(channel)) {
    if (channel_) channel_->add_sender();
}
PendingRequest::PendingRequest(const PendingRequest& other) : PendingRequest(other.channel_) {}
PendingRequest::PendingRequest(PendingRequest&& other) noexcept
    : channel_(std::move(other.channel_)) {}
PendingRequest& PendingRequest::operator=(PendingRequest other) noexcept {
    std::swap(channel_, other.channel_);
    return *this;
}
PendingRequest::~PendingRequest() {
    if (channel_) channel_->drop_sender();
}
void PendingRequest::offer(PendingSignal signal) const {
    if (channel_) channel_->offer(std::move(signal));
}

std::string Pending::next_request_id() {
    return std::to_string(::getpid()) + "-" + std::to_string(counter_.fetch_add(1));
}

void Pending::insert(const std::string& id, PendingRequest request) {
    std::optional<PendingRequest> replaced;
    std::lock_guard lock(mutex_);
    auto [it, fresh] = entries_.try_emplace(id, std::move(request));
    if (!fresh) {
        replaced.emplace(std::move(it->second));
        it->second = std::move(request);
    }
}

std::optional<PendingRequest> Pending::copy(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

std::optional<PendingRequest> Pending::take(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return std::nullopt;
    PendingRequest request = std::move(it->second);
    entries_.erase(it);
    return request;
}

std::size_t Pending::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

void Pending::clear() {
    std::unordered_map<std::string, PendingRequest> gone;
    {
        std::lock_guard lock(mutex_);
        gone.swap(entries_);
    }
}

bool signal_request(Pending& pending, const std::string& id, PendingSignal signal, bool keep) {
    auto request = keep ? pending.copy(id) : pending.take(id);
    if (!request) {
        core::write_log("reply for id=" + id + " — no pending request");
        return false;
    }
    request->offer(std::move(signal));
    return true;
}

void decline_request(Pending& pending, const std::string& id) {
    core::write_log("decline id=" + id);
    signal_request(pending, id, {PendingSignal::Kind::declined, {}}, false);
}

namespace {

// Watches the waiting connection for its end: a hook killed with its agent
// closes it, and the request then ends at once instead of holding the card.
// Runs on the connection's strand, like the task that owns the socket; once
// the task lets go (`alive` false) it touches nothing.
struct HangUpWatch {
    asio::local::stream_protocol::socket& socket;
    std::weak_ptr<SignalChannel> channel;
    std::shared_ptr<bool> alive;

    void arm() {
        socket.async_wait(asio::socket_base::wait_read,
                          [self = *this](const asio::error_code& ec) { self.fired(ec); });
    }
    void fired(const asio::error_code& ec) const {
        if (ec || !*alive) return;
        char bytes[256];
        const auto n = ::recv(socket.native_handle(), bytes, sizeof bytes, MSG_DONTWAIT | MSG_PEEK);
        // Bytes after the request line are not read; they also mean the hook is still there.
        if (n > 0) return;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            HangUpWatch(*this).arm();
            return;
        }
        // A client that only shut its writing end still waits for the answer;
        // a hook that has ended has closed both.
        pollfd p{socket.native_handle(), POLLIN, 0};
        if (n == 0 && (::poll(&p, 1, 0) != 1 || !(p.revents & POLLHUP))) return;
        if (auto c = channel.lock()) c->offer({PendingSignal::Kind::gone, {}});
    }
};

}  // namespace

asio::awaitable<void> await_hook_answer(Pending& pending, core::Host& host, AnswerTiming timing,
                                        Json message, RequestKind kind,
                                        asio::local::stream_protocol::socket connection) {
    using What = SignalChannel::Received::What;
    using Kind = PendingSignal::Kind;

    const std::string id = pending.next_request_id();
    auto channel = std::make_shared<SignalChannel>(co_await asio::this_coro::executor);
    pending.insert(id, PendingRequest(channel));
    // Also when the task is destroyed unfinished: no signal is taken after this,
    // and the entry goes.
    struct Release {
        Pending& pending;
        SignalChannel& channel;
        const std::string& id;
        void operator()() const {
            channel.close_receiver();
            (void)pending.take(id);
        }
        ~Release() { (*this)(); }
    } release{pending, *channel, id};

    auto alive = std::make_shared<bool>(true);
    HangUpWatch{connection, channel, alive}.arm();

    message["request_id"] = id;
    const char* shown = kind == RequestKind::consent    ? "consent"
                        : kind == RequestKind::question ? "AskUserQuestion"
                                                        : "PermissionRequest";
    core::write_log(std::string("hook ") + shown + " id=" + id);
    (void)host.emit_to("island", "hook", message);

    const auto answer_limit = kind == RequestKind::question ? timing.question : timing.permission;
    std::optional<std::string> reply;
    const char* why = "closed";
    auto hung_up = [&id, &why] {
        core::write_log("hook id=" + id + " gone — the hook has ended");
        why = "gone";
    };
    auto first = co_await channel->receive(Clock::now() + timing.ack);
    if (first.what == What::signal && first.signal.kind == Kind::acknowledged) {
        const auto answer_by = Clock::now() + answer_limit;
        if (timing.answer_wait_started) timing.answer_wait_started(id);
        auto second = co_await channel->receive(answer_by);
        if (second.what == What::signal && second.signal.kind == Kind::answer) {
            reply = std::move(second.signal.text);
        } else if (second.what == What::signal && second.signal.kind == Kind::declined) {
            core::write_log("hook id=" + id + " released without a decision");
            why = "declined";
        } else if (second.what == What::signal && second.signal.kind == Kind::gone) {
            hung_up();
        } else {
            core::write_log("hook id=" + id + " timed out — terminal takes over");
            why = "timeout";
        }
    } else if (first.what == What::signal && first.signal.kind == Kind::answer) {
        reply = std::move(first.signal.text);
    } else if (first.what == What::signal && first.signal.kind == Kind::gone) {
        hung_up();
    } else if (first.what == What::signal) {
        core::write_log("hook id=" + id + " not shown — terminal takes over");
        why = "declined";
    } else if (first.what == What::timeout) {
        core::write_log("hook id=" + id + " island never acknowledged — terminal takes over");
        why = "timeout";
    }
    if (reply) {
        core::write_log("hook id=" + id + " answered " + *reply);
        why = "answered";
    }
    *alive = false;
    release();
    Json ended = Json::object();
    ended["request_id"] = id;
    ended["reason"] = why;
    (void)host.emit_to("island", kEndedEvent, ended);

    if (reply) {
        reply->push_back('\n');
        asio::error_code ec;
        co_await asio::async_write(connection, asio::buffer(*reply),
                                   asio::redirect_error(asio::use_awaitable, ec));
    }
    asio::error_code ignored;
    connection.shutdown(asio::socket_base::shutdown_both, ignored);
    connection.close(ignored);
}

namespace {

// A row whose handler gets the `requestId` argument read; every one answers null.
using Body =
    std::function<std::expected<void, std::string>(const core::Invocation&, const std::string& id)>;

core::CommandSpec row(const char* name, Body body) {
    return {name, core::Runs::main,
            [body = std::move(body)](const core::Invocation& inv, core::Responder respond) {
                auto id = core::arg<std::string>(inv, "requestId");
                auto done = id ? body(inv, *id) : std::unexpected(id.error());
                if (done)
                    respond(Json(nullptr));
                else
                    respond(std::unexpected(done.error()));
            }};
}

}  // namespace

std::vector<core::CommandSpec> command_rows(Pending& pending) {
    using Done = std::expected<void, std::string>;
    std::vector<core::CommandSpec> rows;
    rows.push_back(
        row("approval_ack", [&pending](const core::Invocation&, const std::string& id) -> Done {
            signal_request(pending, id, {PendingSignal::Kind::acknowledged, {}}, true);
            return {};
        }));
    rows.push_back(row("approval_decision",
                       [&pending](const core::Invocation& inv, const std::string& id) -> Done {
                           auto decision = core::arg<std::string>(inv, "decision");
                           if (!decision) return std::unexpected(decision.error());
                           const std::string word =
                               (*decision == "allow" || *decision == "always") ? "allow" : "deny";
                           core::write_log("decision id=" + id + " " + word);
                           if (!signal_request(pending, id, {PendingSignal::Kind::answer, word},
                                               false))
                               return std::unexpected(std::string(kExpired));
                           return {};
                       }));
    rows.push_back(
        row("approval_decline", [&pending](const core::Invocation&, const std::string& id) -> Done {
            decline_request(pending, id);
            return {};
        }));
    rows.push_back(row(
        "question_answer", [&pending](const core::Invocation& inv, const std::string& id) -> Done {
            auto answers = inv.args.find("answers");
            if (answers == inv.args.end())
                return std::unexpected(core::missing_arg_error(inv.command, "answers"));
            if (!answers->is_object() || answers->empty()) {
                decline_request(pending, id);
                return {};
            }
            core::write_log("question id=" + id + " answered");
            Json line = Json::object();
            line["answers"] = *answers;
            if (!signal_request(pending, id, {PendingSignal::Kind::answer, line.dump()}, false))
                return std::unexpected(std::string(kExpired));
            return {};
        }));
    return rows;
}

}  // namespace tovel::hooks
