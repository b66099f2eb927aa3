#include "hook/client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "agent/pipe_protocol.h"
#include "platform/identity.h"
#include "platform/pipe.h"

namespace tovel::hook {

namespace protocol = tovel::pipe_protocol;
namespace pipe = platform::pipe;

namespace {

using Clock = std::chrono::steady_clock;

// The server's process runs as this process's user.
bool same_user(int fd) {
    const auto own = platform::current_user_sid();
    if (!own) return false;
    const auto server = pipe::peer(fd);
    return server && server->pid != 0 && server->user_sid && *server->user_sid == *own;
}

// What is left until the deadline, in whole milliseconds for poll(), rounded up
// so that a wait never ends just short of it.
int poll_wait(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1'000'000'000));
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool ready(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, poll_wait(deadline));
        if (n > 0) return true;
        if (n == 0 || errno != EINTR) return false;
        if (Clock::now() >= deadline) return false;
    }
}

bool write_all(int fd, std::string_view bytes, Clock::time_point deadline) {
    while (!bytes.empty()) {
        if (!ready(fd, POLLOUT, deadline)) return false;
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

// On the calling thread, every wait bounded by `limit`: a thread of its own
// cost a quarter of a millisecond of the agent's time on every hook event.
std::optional<std::string> send_request(const std::string& line, bool want_reply,
                                        std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    const std::string name = protocol::pipe_name_for(platform::current_user_sid());
    auto conn = pipe::connect(name, protocol::kConnectRetry,
                              std::min<std::chrono::milliseconds>(protocol::kConnectLimit, limit));
    if (!conn) return std::nullopt;
    if (!same_user(conn->get())) return std::nullopt;
    if (!write_all(conn->get(), line, deadline) || !want_reply) return std::nullopt;
    std::string reply;
    char piece[protocol::kClientReadPiece];
    while (reply.find('\n') == std::string::npos) {
        if (!ready(conn->get(), POLLIN, deadline)) return std::nullopt;
        const ssize_t n = ::read(conn->get(), piece, sizeof piece);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        reply.append(piece, static_cast<std::size_t>(n));
    }
    reply.resize(std::min(reply.size(), reply.find('\n')));
    std::string text(protocol::trim_white(protocol::utf8_lossy(reply)));
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace tovel::hook
