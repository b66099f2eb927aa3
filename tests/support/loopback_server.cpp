#include "support/loopback_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace tovel::test {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

const char* reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return "Status";
    }
}

// The request's head and body; false when the client leaves or the deadline passes first.
bool read_request(int fd, std::string& raw, const std::atomic<bool>& stop) {
    const auto until = Clock::now() + kServerDeadline;
    std::size_t need = std::string::npos;
    char buf[16384];
    while (need == std::string::npos || raw.size() < need) {
        if (need == std::string::npos) {
            if (auto end = raw.find("\r\n\r\n"); end != std::string::npos) {
                need = end + 4;
                std::string_view head(raw.data(), end);
                for (std::size_t at = head.find("\r\n"); at != std::string_view::npos;) {
                    std::size_t next = head.find("\r\n", at + 2);
                    std::string_view line = head.substr(
                        at + 2, next == std::string_view::npos ? head.npos : next - at - 2);
                    auto colon = line.find(':');
                    if (colon != std::string_view::npos &&
                        iequals(trim(line.substr(0, colon)), "Content-Length")) {
                        need += std::stoul(std::string(trim(line.substr(colon + 1))));
                    }
                    at = next;
                }
                continue;
            }
        }
        if (stop || Clock::now() > until) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        raw.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

HttpRequest parse_request(std::string raw) {
    HttpRequest r;
    const std::size_t end = raw.find("\r\n\r\n");
    std::string_view head(raw.data(), end);
    std::size_t line_end = head.find("\r\n");
    std::string_view first = head.substr(0, line_end);
    std::size_t sp1 = first.find(' ');
    std::size_t sp2 = first.find(' ', sp1 + 1);
    r.method = std::string(first.substr(0, sp1));
    r.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
    r.path = r.target.substr(0, r.target.find('?'));
    while (line_end != std::string_view::npos) {
        std::size_t next = head.find("\r\n", line_end + 2);
        std::string_view line = head.substr(
            line_end + 2, next == std::string_view::npos ? head.npos : next - line_end - 2);
        if (auto colon = line.find(':'); colon != std::string_view::npos) {
            r.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                   std::string(trim(line.substr(colon + 1))));
        }
        line_end = next;
    }
    r.body = raw.substr(end + 4);
    r.raw = std::move(raw);
    return r;
}

std::string route_key(std::string_view method, std::string_view path) {
    return std::string(method) + " " + std::string(path);
}

}  // namespace

// LoopbackSocket

LoopbackSocket::LoopbackSocket(int backlog) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (backlog >= 0 && listen(fd, backlog) != 0) ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len) != 0) {
        ADD_FAILURE() << "no loopback socket";
    }
}

LoopbackSocket::~LoopbackSocket() { close(fd); }

std::string LoopbackSocket::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + std::string(path);
}

// HttpRequest

std::optional<std::string> HttpRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (iequals(key, name)) return value;
    }
    return std::nullopt;
}

core::Json HttpRequest::json() const {
    auto parsed = core::parse_json(body);
    if (!parsed) {
        ADD_FAILURE() << "the request body is not JSON: " << parsed.error();
        return nullptr;
    }
    return std::move(*parsed);
}

// HttpAnswer

HttpAnswer HttpAnswer::json(int status, const core::Json& body) {
    HttpAnswer a;
    a.status = status;
    a.headers.emplace_back("Content-Type", "application/json");
    a.body = body.dump();
    return a;
}

HttpAnswer HttpAnswer::text(int status, std::string body, std::string content_type) {
    HttpAnswer a;
    a.status = status;
    a.headers.emplace_back("Content-Type", std::move(content_type));
    a.body = std::move(body);
    return a;
}

HttpAnswer HttpAnswer::of(Mode mode) {
    HttpAnswer a;
    a.mode = mode;
    return a;
}

// Conn

bool LoopbackServer::Conn::send(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void LoopbackServer::Conn::reset() {
    linger l{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

bool LoopbackServer::Conn::wait_closed(std::chrono::milliseconds deadline) {
    auto until = Clock::now() + deadline;
    char buf[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left <= 0ms) return false;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        if (::recv(fd_, buf, sizeof buf, 0) <= 0) return true;
    }
}

// LoopbackServer

LoopbackServer::LoopbackServer() {
    acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::LoopbackServer(Script script) : script_(std::move(script)) {
    acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
    stop_ = true;
    acceptor_.join();
    for (auto& t : connections_) t.join();
}

void LoopbackServer::route(std::string method, std::string path, Handler handler) {
    std::lock_guard lock(m_);
    routes_[route_key(method, path)] = std::move(handler);
}

void LoopbackServer::script(std::string method, std::string path, std::vector<HttpAnswer> answers) {
    std::lock_guard lock(m_);
    auto& queue = scripts_[route_key(method, path)];
    for (auto& a : answers) queue.push_back(std::move(a));
}

std::string LoopbackServer::url(std::string_view path) const { return listener_.url(path); }

std::vector<HttpRequest> LoopbackServer::requests() const {
    std::lock_guard lock(m_);
    return requests_;
}

std::vector<HttpRequest> LoopbackServer::requests_to(std::string_view path) const {
    std::vector<HttpRequest> out;
    for (auto& r : requests()) {
        if (r.path == path) out.push_back(std::move(r));
    }
    return out;
}

std::vector<std::string> LoopbackServer::raw_requests() const {
    std::vector<std::string> out;
    for (auto& r : requests()) out.push_back(std::move(r.raw));
    return out;
}

bool LoopbackServer::wait_for_requests(std::size_t count,
                                       std::chrono::milliseconds deadline) const {
    std::unique_lock lock(m_);
    return arrived_.wait_for(lock, deadline, [&] { return requests_.size() >= count; });
}

void LoopbackServer::accept_loop() {
    while (!stop_) {
        pollfd p{listener_.fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        int fd = accept4(listener_.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

void LoopbackServer::serve(int fd) {
    Conn conn(fd);
    if (read_request(fd, conn.request_, stop_)) {
        HttpRequest request = parse_request(conn.request_);
        {
            std::lock_guard lock(m_);
            requests_.push_back(request);
        }
        arrived_.notify_all();
        if (script_)
            script_(conn);
        else
            answer(conn, request);
    }
    close(fd);
}

HttpAnswer LoopbackServer::pick(const HttpRequest& request) {
    const std::string key = route_key(request.method, request.path);
    Handler handler;
    {
        std::lock_guard lock(m_);
        if (auto it = scripts_.find(key); it != scripts_.end()) {
            if (it->second.empty()) {
                return HttpAnswer::json(
                    500, {{"error", {{"message", "no scripted answer left for " + key}}}});
            }
            HttpAnswer next = std::move(it->second.front());
            it->second.pop_front();
            return next;
        }
        if (auto it = routes_.find(key); it != routes_.end()) handler = it->second;
    }
    if (handler) return handler(request);
    return HttpAnswer::json(404, {{"error", {{"message", "no route for " + key}}}});
}

// Waits out `delay` unless the client leaves first (then false).
bool LoopbackServer::hold(Conn& conn, std::chrono::milliseconds delay) {
    const auto until = Clock::now() + std::min(delay, kServerDeadline);
    char buf[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left <= 0ms || stop_) return !stop_;
        pollfd p{conn.fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 100))) <= 0) continue;
        if (::recv(conn.fd_, buf, sizeof buf, 0) <= 0) return false;
    }
}

void LoopbackServer::answer(Conn& conn, const HttpRequest& request) {
    HttpAnswer a = pick(request);
    switch (a.mode) {
        case HttpAnswer::Mode::silent:
            (void)hold(conn, kServerDeadline);
            return;
        case HttpAnswer::Mode::close:
            return;
        case HttpAnswer::Mode::reset:
            conn.reset();
            return;
        case HttpAnswer::Mode::normal:
        case HttpAnswer::Mode::cut:
            break;
    }
    if (a.delay > 0ms && !hold(conn, a.delay)) return;
    std::string head = "HTTP/1.1 " + std::to_string(a.status) + " " + reason(a.status) + "\r\n";
    for (const auto& [name, value] : a.headers) head += name + ": " + value + "\r\n";
    head += "Content-Length: " + std::to_string(a.body.size()) + "\r\nConnection: close\r\n\r\n";
    if (a.mode == HttpAnswer::Mode::cut) {
        (void)conn.send(head + a.body.substr(0, a.body.size() / 2));
        return;
    }
    (void)conn.send(head + a.body);
}

std::string http_head(std::string_view status, std::string_view fields) {
    return "HTTP/1.1 " + std::string(status) + "\r\n" + std::string(fields) + "\r\n";
}

}  // namespace tovel::test
