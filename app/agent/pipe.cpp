#include "agent/pipe.h"

#include <unistd.h>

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

#include "agent/pipe_protocol.h"
#include "core/log.h"
#include "platform/files.h"
#include "platform/pipe.h"

namespace tovel::pipe {

using core::Json;
using Socket = asio::local::stream_protocol::socket;

namespace {

constexpr auto kRetryWait = std::chrono::milliseconds(200);

// Reads until a line feed, the client's end of the stream, or the read that
// brings the request above the limit. Nothing on a read error.
asio::awaitable<std::optional<std::string>> read_request(Socket& connection) {
    std::string bytes;
    std::array<char, pipe_protocol::kServerReadPiece> piece;
    for (;;) {
        asio::error_code ec;
        const std::size_t n = co_await connection.async_read_some(
            asio::buffer(piece), asio::redirect_error(asio::use_awaitable, ec));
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
    if (event == "Stop" || event == "SessionEnd" || event == "StopFailure" ||
        event == "SessionStart")
        return false;
    auto session = message.find("session_id");
    return session != message.end() && session->is_string();
}

void close(Socket& connection) {
    asio::error_code ignored;
    connection.shutdown(asio::socket_base::shutdown_both, ignored);
    connection.close(ignored);
}

asio::awaitable<void> pause(std::chrono::milliseconds d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    asio::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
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

asio::awaitable<void> serve(std::shared_ptr<const ServerContext> ctx, Socket connection) {
    auto bytes = co_await read_request(connection);
    if (!bytes) co_return;
    auto message = parse_request(*bytes);
    if (!message) co_return;
    const std::string event = string_member(*message, "hook_event_name");
    const std::string kind = string_member(*message, "tovel_kind");

    if (kind == pipe_protocol::kKindStatusLine) {
        close(connection);
        // It writes a file: off the runtime's task threads.
        on_blocking_pool(*ctx, "plan usage", [ctx, message = std::move(*message)] {
            ctx->plan.record_plan_usage(message);
        });
        co_return;
    }
    if (auto waiting = waiting_kind(kind, event)) {
        co_await hooks::await_hook_answer(ctx->pending, ctx->host, ctx->timing, std::move(*message),
                                          *waiting, std::move(connection));
        co_return;
    }
    core::write_log("hook " + event);
    const bool transcript = reads_transcript(*message, event);
    (void)ctx->host.emit_to("island", "hook", *message);
    close(connection);
    if (transcript && ctx->read_agent_transcript) {
        on_blocking_pool(
            *ctx, "transcript",
            [ctx, session = string_member(*message, "session_id"),
             cwd = string_member(*message, "cwd")] { ctx->read_agent_transcript(session, cwd); });
    }
}

}  // namespace

asio::awaitable<void> serve_hook_connection(std::shared_ptr<const ServerContext> context,
                                            Socket connection) {
    try {
        co_await serve(std::move(context), std::move(connection));
    } catch (const std::exception& e) {
        core::write_log(std::string("hook connection failed: ") + e.what());
    }
}

asio::awaitable<void> run_hook_pipe_server(std::shared_ptr<const ServerContext> ctx) {
    auto opened = [&](bool ok) {
        if (ctx->on_listening) ctx->on_listening(ok);
    };
    auto listener = platform::pipe::Listener::create(pipe_protocol::hook_pipe_name());
    if (!listener) {
        core::write_log("cannot open the relay pipe: " +
                        platform::files::os_error_text(listener.error()));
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
    opened(true);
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
                if (client.error() != std::errc::resource_unavailable_try_again)
                    co_await pause(kRetryWait);
                break;
            }
            Socket connection(asio::make_strand(ctx->runtime.io()));
            const int fd = client->release();
            connection.assign(asio::local::stream_protocol(), fd, ec);
            if (ec) {
                ::close(fd);  // the socket never took it over
                continue;
            }
            auto executor = connection.get_executor();
            asio::co_spawn(executor, serve_hook_connection(ctx, std::move(connection)),
                           asio::detached);
        }
    }
}

void spawn_hook_pipe_server(ServerContext context) {
    auto ctx = std::make_shared<const ServerContext>(std::move(context));
    asio::co_spawn(asio::make_strand(ctx->runtime.io()), run_hook_pipe_server(ctx), asio::detached);
}

}  // namespace tovel::pipe
