#include "hook/client.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "agent/pipe_protocol.h"
#include "platform/identity.h"
#include "platform/pipe.h"

namespace tovel::hook {

namespace protocol = tovel::pipe_protocol;
namespace pipe = platform::pipe;

namespace {

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The server's process runs as this process's user.
bool same_user(int fd) {
    const auto own = platform::current_user_sid();
    if (!own) return false;
    const auto server = pipe::peer(fd);
    return server && server->pid != 0 && server->user_sid && *server->user_sid == *own;
}

}  // namespace

std::optional<std::string> pipe_exchange(const std::string& line, bool want_reply) {
    const std::string name = protocol::pipe_name_for(platform::current_user_sid());
    auto conn = pipe::connect(name, protocol::kConnectRetry, protocol::kConnectLimit);
    if (!conn) return std::nullopt;
    if (!same_user(conn->get())) return std::nullopt;
    if (!write_all(conn->get(), line) || !want_reply) return std::nullopt;
    std::string reply;
    char piece[protocol::kClientReadPiece];
    while (reply.find('\n') == std::string::npos) {
        const ssize_t n = ::read(conn->get(), piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        reply.append(piece, static_cast<std::size_t>(n));
    }
    reply.resize(std::min(reply.size(), reply.find('\n')));
    std::string text(protocol::trim_white(protocol::utf8_lossy(reply)));
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<std::string> send_request(const std::string& line, bool want_reply,
                                        std::chrono::seconds limit) {
    struct Result {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        std::optional<std::string> reply;
    };
    auto result = std::make_shared<Result>();
    try {
        std::thread([result, line, want_reply] {
            auto reply = pipe_exchange(line, want_reply);
            std::lock_guard lock(result->mutex);
            result->reply = std::move(reply);
            result->done = true;
            result->cv.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    std::unique_lock lock(result->mutex);
    if (!result->cv.wait_for(lock, limit, [&] { return result->done; })) return std::nullopt;
    return std::move(result->reply);
}

}  // namespace tovel::hook
