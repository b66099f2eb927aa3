#pragma once
// What the benchmarks of HTTP clients share: a loopback listener, and a
// server on it with one answer.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace tovel::bench {

// A socket listening on a free port of 127.0.0.1; `origin` is set to its
// "http://127.0.0.1:PORT".
inline int listen_on_loopback(std::string& origin) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 8) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("cannot listen on loopback");
    }
    origin = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    return fd;
}

// One whole request (head and body by its Content-Length) off the connection.
inline std::string read_request(int c) {
    std::string request;
    char buf[65536];
    std::size_t need = std::string::npos;
    while (need == std::string::npos || request.size() < need) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
        const std::size_t head = request.find("\r\n\r\n");
        if (head != std::string::npos && need == std::string::npos) {
            std::size_t length = 0;
            for (const char* name : {"Content-Length: ", "content-length: "})
                if (auto at = request.find(name); at != std::string::npos && at < head)
                    length = std::stoul(request.substr(at + 16));
            need = head + 4 + length;
        }
    }
    return request;
}

inline void send_all(int c, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// An answer with its head, closing the connection after it.
inline std::string http_answer(std::string_view content_type, std::string_view body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(content_type) +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           std::string(body);
}

// Answers every request on 127.0.0.1 with the same answer, one connection at
// a time, until it is dropped.
class FixedServer {
  public:
    FixedServer(std::string_view content_type, std::string body) : body_size(body.size()) {
        answer_ = http_answer(content_type, body);
        fd_ = listen_on_loopback(url);
        thread_ = std::thread([this] { serve(); });
    }
    ~FixedServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }

    std::string url;
    std::size_t body_size = 0;

  private:
    void serve() {
        while (!stop_) {
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            (void)read_request(c);
            send_all(c, answer_);
            ::close(c);
        }
    }

    std::string answer_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Answers each request with what `answer` makes of it (the whole answer,
// head included), one connection at a time, until it is dropped.
class RoutedServer {
  public:
    explicit RoutedServer(std::function<std::string(const std::string& request)> answer)
        : answer_(std::move(answer)) {
        fd_ = listen_on_loopback(url);
        thread_ = std::thread([this] { serve(); });
    }
    ~RoutedServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }

    std::string url;

  private:
    void serve() {
        while (!stop_) {
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            send_all(c, answer_(read_request(c)));
            ::close(c);
        }
    }

    std::function<std::string(const std::string&)> answer_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace tovel::bench
