#include "agent/pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <list>
#include <mutex>
#include <optional>

#include "agent/pipe_protocol.h"
#include "agent/typing.h"
#include "core/log.h"
#include "platform/files.h"
#include "platform/pipe.h"
#include "platform/top_windows.h"

namespace tovel::pipe {

using core::Json;
using Socket = asio::local::stream_protocol::socket;

namespace {

constexpr auto kRetryWait = std::chrono::milliseconds(200);

void close(Socket& connection) {
    asio::error_code ignored;
    connection.shutdown(asio::socket_base::shutdown_both, ignored);
    connection.close(ignored);
}

class Connection;

// The bound on open connections. A newcomer that finds every slot taken gets
// the slot of the connection that has waited longest for its request line,
// which is closed; when every open connection has sent its line (requests
// waiting for the user), the newcomer is closed instead.
class Gate {
public:
    explicit Gate(std::size_t bound) : bound_(bound) {}
    // False when the newcomer is to be closed. `evicted` is the connection
    // whose slot it took, still to be stopped (nothing when it is ending already).
    bool admit(Connection& connection, std::shared_ptr<Connection>& evicted);
    void done_reading(Connection& connection);
    void release(Connection& connection);

private:
    std::mutex mutex_;
    const std::size_t bound_;
    std::size_t open_ = 0;
    std::list<Connection*> readers_;  // still short of their line, oldest first
};

// One accepted client. Its socket, timer and `reading` are touched on its
// strand only; the slot members under the gate's mutex only.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(std::shared_ptr<Gate> gate, Socket s)
        : gate_(std::move(gate)), socket(std::move(s)), deadline(socket.get_executor()) {}
    ~Connection() { gate_->release(*this); }

    // Ends a read still running: the client ran out of time or gave way.
    void stop_reading() {
        if (!reading || stopped) return;
        stopped = true;
        close(socket);
    }
    void finish_reading() {
        reading = false;
        deadline.cancel();
        gate_->done_reading(*this);
    }

private:
    friend class Gate;
    std::shared_ptr<Gate> gate_;
    bool holds_slot_ = false;
    std::optional<std::list<Connection*>::iterator> queued_;

public:
    Socket socket;
    asio::steady_timer deadline;
    bool reading = true;
    bool stopped = false;
};

bool Gate::admit(Connection& connection, std::shared_ptr<Connection>& evicted) {
    std::lock_guard lock(mutex_);
    if (open_ < bound_) {
        ++open_;
    } else {
        if (readers_.empty()) return false;
        Connection* oldest = readers_.front();
        readers_.pop_front();
        oldest->queued_.reset();
        oldest->holds_slot_ = false;
        // Nothing when it is ending already: its slot passes on all the same.
        evicted = oldest->weak_from_this().lock();
    }
    connection.holds_slot_ = true;
    connection.queued_ = readers_.insert(readers_.end(), &connection);
    return true;
}

// Runs on the evicted connection's strand, beside its read.
asio::awaitable<void> give_way(std::shared_ptr<Connection> evicted) {
    evicted->stop_reading();
    co_return;
}

void Gate::done_reading(Connection& connection) {
    std::lock_guard lock(mutex_);
    if (connection.queued_) readers_.erase(*connection.queued_);
    connection.queued_.reset();
}

void Gate::release(Connection& connection) {
    std::lock_guard lock(mutex_);
    if (connection.queued_) readers_.erase(*connection.queued_);
    connection.queued_.reset();
    if (connection.holds_slot_) --open_;
    connection.holds_slot_ = false;
}

// Reads until a line feed, the client's end of the stream, or the read that
// brings the request above the limit. Nothing on a read error, or when the
// line is not complete by the deadline or the connection gives way.
asio::awaitable<std::optional<std::string>> read_request(Connection& connection,
                                                         std::chrono::milliseconds limit) {
    connection.deadline.expires_after(limit);
    connection.deadline.async_wait([weak = connection.weak_from_this()](asio::error_code ec) {
        if (ec) return;
        if (auto self = weak.lock()) self->stop_reading();
    });
    std::string bytes;
    std::array<char, pipe_protocol::kServerReadPiece> piece;
    for (;;) {
        asio::error_code ec;
        const std::size_t n = co_await connection.socket.async_read_some(
            asio::buffer(piece), asio::redirect_error(asio::use_awaitable, ec));
        if (connection.stopped) co_return std::nullopt;
        if (ec == asio::error::eof) co_return bytes;
        if (ec) co_return std::nullopt;
        const std::size_t from = bytes.size();
        bytes.append(piece.data(), n);
        if (bytes.find('\n', from) != std::string::npos ||
            bytes.size() > pipe_protocol::kMaxRequestBytes) {
            co_return bytes;
        }
    }
}

std::optional<Json> parse_request(std::string_view bytes) {
    const std::string_view line = bytes.substr(0, bytes.find('\n'));
    // The read may have run past the limit before it met the line's end.
    if (line.size() > pipe_protocol::kMaxRequestBytes) return std::nullopt;
    auto value = core::parse_json(line);
    if (!value || !value->is_object()) return std::nullopt;
    return std::move(*value);
}

std::string string_member(const Json& message, const char* key) {
    auto it = message.find(key);
    return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<hooks::RequestKind> waiting_kind(const std::string& tovel_kind,
                                               const std::string& event) {
    if (tovel_kind == pipe_protocol::kKindConsent) return hooks::RequestKind::consent;
    if (tovel_kind == pipe_protocol::kKindQuestion) return hooks::RequestKind::question;
    if (event == "PermissionRequest") return hooks::RequestKind::permission;
    return std::nullopt;
}

bool reads_transcript(const Json& message, const std::string& event) {
    if (message.contains("tovel_agent")) return false;  // another agent's event, whatever the value
    if (event == "SessionEnd" || event == "StopFailure" || event == "SessionStart") return false;
    // The turn's last words: the agent sends them with Stop, an older one does not.
    if (event == "Stop") {
        auto last = message.find("last_assistant_message");
        if (last != message.end() && last->is_string() && !last->get<std::string>().empty())
            return false;
    }
    auto session = message.find("session_id");
    return session != message.end() && session->is_string();
}

// False when the wait was cut short (the runtime is stopping).
asio::awaitable<bool> pause(std::chrono::milliseconds d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    asio::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
}

// Kept for the one log line written when descriptors have run out.
platform::pipe::Fd spare_descriptor() {
    return platform::pipe::Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}

// Work handed on without waiting; nothing it throws may reach the pool's thread.
template <class Work>
void on_blocking_pool(const ServerContext& ctx, const char* what, Work work) {
    asio::post(ctx.runtime.blocking(), [what, work = std::move(work)]() mutable {
        try {
            work();
        } catch (const std::exception& e) {
            core::write_log(std::string("hook ") + what + " failed: " + e.what());
        } catch (...) {
            core::write_log(std::string("hook ") + what + " failed");
        }
    });
}

// The agent behind a hook: the parent of the connected process, read while the
// hook still runs; else the parent the hook names, when it is the same user's.
std::optional<std::uint32_t> agent_process(const std::optional<platform::pipe::PeerIdentity>& peer,
                                           const Json& message) {
    if (!peer || peer->pid <= 0) return std::nullopt;
    if (auto parent = platform::parent_process_id(static_cast<std::uint32_t>(peer->pid)))
        return parent;
    auto told = message.find("tovel_parent_pid");
    if (told == message.end() || !told->is_number_unsigned()) return std::nullopt;
    const auto pid = told->get<std::uint64_t>();
    if (pid <= 1 || pid > UINT32_MAX) return std::nullopt;
    if (platform::process_owner(static_cast<std::uint32_t>(pid)) != peer->uid) return std::nullopt;
    return static_cast<std::uint32_t>(pid);
}

// The agent process and its ancestors, read now: an agent may run each hook
// through a shell of its own, which is gone once the hook has ended.
std::vector<std::uint32_t> agent_lineage(std::uint32_t pid) {
    std::vector<std::uint32_t> lineage{pid};
    while (lineage.size() < static_cast<std::size_t>(typing::kAncestorBound)) {
        auto parent = platform::parent_process_id(lineage.back());
        if (!parent || *parent <= 1) break;
        lineage.push_back(*parent);
    }
    return lineage;
}

asio::awaitable<void> serve(std::shared_ptr<const ServerContext> ctx,
                            std::shared_ptr<Connection> connection) {
    // Before the hook can end.
    auto peer = ctx->agent_process ? platform::pipe::peer(connection->socket.native_handle())
                                   : std::nullopt;
    // The hook's ancestors too: a hook that does not wait for an answer may be gone,
    // with the shell an agent ran it through, once its request has been read.
    std::vector<std::uint32_t> lineage;
    if (peer && peer->pid > 0)
        if (auto parent = platform::parent_process_id(static_cast<std::uint32_t>(peer->pid)))
            lineage = agent_lineage(*parent);
    auto bytes = co_await read_request(*connection, ctx->read_limit);
    connection->finish_reading();
    if (!bytes) co_return;
    auto message = parse_request(*bytes);
    if (!message) co_return;
    const std::string event = string_member(*message, "hook_event_name");
    const std::string kind = string_member(*message, "tovel_kind");
    if (ctx->agent_process) {
        const std::string session = string_member(*message, "session_id");
        if (!session.empty() && lineage.empty())
            if (auto pid = agent_process(peer, *message)) lineage = agent_lineage(*pid);
        if (!session.empty() && !lineage.empty()) ctx->agent_process(session, std::move(lineage));
    }

    if (kind == pipe_protocol::kKindStatusLine) {
        // Here, in the connection's task: behind nothing else.
        ctx->plan.record_plan_usage(*message);
        close(connection->socket);
        co_return;
    }
    if (ctx->page_paths) ctx->page_paths->note_hook(*message);
    if (auto waiting = waiting_kind(kind, event)) {
        co_await hooks::await_hook_answer(ctx->pending, ctx->host, ctx->timing, std::move(*message),
                                          *waiting, std::move(connection->socket));
        co_return;
    }
    core::write_log("hook " + event);
    const bool transcript = reads_transcript(*message, event);
    (void)ctx->host.emit_to("island", "hook", *message);
    close(connection->socket);
    if (!transcript || !ctx->read_agent_transcript) co_return;
    connection.reset();  // its slot is free during the pause
    // The pause holds a timer, not a thread of the blocking pool.
    if (!co_await pause(ctx->transcript_pause)) co_return;
    on_blocking_pool(
        *ctx, "transcript",
        [ctx, session = string_member(*message, "session_id"),
         cwd = string_member(*message, "cwd")] { ctx->read_agent_transcript(session, cwd); });
}

asio::awaitable<void> serve_hook_connection(std::shared_ptr<const ServerContext> context,
                                            std::shared_ptr<Connection> connection) {
    try {
        co_await serve(std::move(context), std::move(connection));
    } catch (const std::exception& e) {
        core::write_log(std::string("hook connection failed: ") + e.what());
    }
}

}  // namespace

std::size_t connection_bound(std::size_t descriptor_limit) {
    return std::clamp<std::size_t>(descriptor_limit / 4, 16, kMaxConnections);
}

asio::awaitable<void> run_hook_pipe_server(std::shared_ptr<const ServerContext> ctx) {
    auto opened = [&](bool ok) {
        if (ctx->on_listening) ctx->on_listening(ok);
    };
    auto listener = platform::pipe::Listener::create(pipe_protocol::hook_pipe_name());
    if (!listener) {
        const auto path = platform::pipe::pipe_path(pipe_protocol::hook_pipe_name());
        const auto note = path ? platform::pipe::foreign_folder_note(path->parent_path()) : std::nullopt;
        core::write_log("cannot open the relay pipe: " + platform::files::os_error_text(listener.error()) +
                        (note ? "; " + *note : std::string()));
        opened(false);
        co_return;
    }
    // The event loop waits on a descriptor of its own; the listener keeps the socket.
    const int watched = ::dup(listener->native_handle());
    if (watched < 0) {
        core::write_log("cannot open the relay pipe: " +
                        platform::files::os_error_text({errno, std::generic_category()}));
        opened(false);
        co_return;
    }
    asio::posix::stream_descriptor waiter(co_await asio::this_coro::executor, watched);
    auto gate = std::make_shared<Gate>(connection_bound(platform::pipe::descriptor_limit()));
    opened(true);
    platform::pipe::Fd spare = spare_descriptor();
    bool accept_failure_logged = false;
    for (;;) {
        asio::error_code ec;
        co_await waiter.async_wait(asio::posix::descriptor_base::wait_read,
                                   asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            co_await pause(kRetryWait);
            continue;
        }
        for (;;) {
            auto client = listener->accept();
            if (!client) {
                // Anything but an empty queue (out of descriptors, say) is waited out.
                if (client.error() != std::errc::resource_unavailable_try_again) {
                    if (!accept_failure_logged) {
                        // Out of descriptors, the log could not open its file either.
                        spare = {};
                        core::write_log("cannot accept a hook connection: " +
                                        platform::files::os_error_text(client.error()));
                        spare = spare_descriptor();
                        accept_failure_logged = true;
                    }
                    co_await pause(kRetryWait);
                }
                break;
            }
            Socket socket(asio::make_strand(ctx->runtime.io()));
            const int fd = client->release();
            socket.assign(asio::local::stream_protocol(), fd, ec);
            if (ec) {
                ::close(fd);  // the socket never took it over
                continue;
            }
            auto connection = std::make_shared<Connection>(gate, std::move(socket));
            std::shared_ptr<Connection> evicted;
            if (!gate->admit(*connection, evicted)) continue;  // every slot holds a request: closed
            auto executor = connection->socket.get_executor();
            asio::co_spawn(executor, serve_hook_connection(ctx, std::move(connection)),
                           asio::detached);
            // Its descriptor is closed before the next accept: left to close
            // later, a flood of newcomers outruns the closing and the process
            // runs out of descriptors although its slots are bounded.
            if (evicted) {
                auto at = evicted->socket.get_executor();
                co_await asio::co_spawn(at, give_way(std::move(evicted)), asio::use_awaitable);
            }
        }
    }
}

void spawn_hook_pipe_server(ServerContext context) {
    auto ctx = std::make_shared<const ServerContext>(std::move(context));
    asio::co_spawn(asio::make_strand(ctx->runtime.io()), run_hook_pipe_server(ctx), asio::detached);
}

}  // namespace tovel::pipe
