#include "support/connect_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace tovel::test {
namespace {

using namespace std::chrono_literals;

bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

int connect_loopback(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

}  // namespace

ConnectProxy::ConnectProxy(std::string target, std::uint16_t to_port)
    : target_(std::move(target)), to_port_(to_port), acceptor_([this] { accept_loop(); }) {}

ConnectProxy::~ConnectProxy() {
    stop_ = true;
    acceptor_.join();
    for (auto& t : connections_) t.join();
}

std::string ConnectProxy::url() const {
    return "http://127.0.0.1:" + std::to_string(ntohs(listener_.address.sin_port));
}

std::vector<std::string> ConnectProxy::heard() const {
    std::lock_guard lock(mutex_);
    return heard_;
}

void ConnectProxy::accept_loop() {
    while (!stop_) {
        pollfd p{listener_.fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept4(listener_.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

void ConnectProxy::serve(int fd) {
    // The request's head, within the server's deadline.
    std::string head;
    char buf[16384];
    const auto deadline = std::chrono::steady_clock::now() + kServerDeadline;
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536 && !stop_ &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
    }
    const auto end = head.find("\r\n\r\n");
    const std::string line = head.substr(0, head.find("\r\n"));
    {
        std::lock_guard lock(mutex_);
        heard_.push_back(line);
    }
    const std::string wanted = "CONNECT " + target_ + " ";
    int to = end != std::string::npos && line.starts_with(wanted) ? connect_loopback(to_port_) : -1;
    if (to < 0) {
        static constexpr char refused[] =
            "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        send_all(fd, refused, sizeof refused - 1);
        ::close(fd);
        return;
    }
    static constexpr char joined[] = "HTTP/1.1 200 Connection established\r\n\r\n";
    bool open = send_all(fd, joined, sizeof joined - 1);
    // Bytes the client sent after its head belong to the tunnel.
    if (open && head.size() > end + 4)
        open = send_all(to, head.data() + end + 4, head.size() - end - 4);
    // Both ways until either end closes, the proxy stops, or the tunnel idles past the deadline.
    auto idle_until = std::chrono::steady_clock::now() + kServerDeadline;
    while (open && !stop_ && std::chrono::steady_clock::now() < idle_until) {
        pollfd p[2] = {{fd, POLLIN, 0}, {to, POLLIN, 0}};
        if (::poll(p, 2, 50) <= 0) continue;
        for (int i = 0; i < 2 && open; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(p[i].fd, buf, sizeof buf);
            if (n <= 0)
                open = false;
            else
                open = send_all(i == 0 ? to : fd, buf, static_cast<std::size_t>(n));
            idle_until = std::chrono::steady_clock::now() + kServerDeadline;
        }
    }
    ::close(to);
    ::close(fd);
}

}  // namespace tovel::test
