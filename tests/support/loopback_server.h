#pragma once
// A real HTTP/1.1 server on 127.0.0.1 for tests of the program's HTTP clients.
// Two ways to drive it:
// - routes: each request is matched by method and path to a handler, or to a
//   list of scripted answers given out in turn; an answer can also come late,
//   never come, or end the connection instead;
// - a raw script: the case writes whatever bytes it wants on the connection.
// Every request is recorded as it arrived. One connection serves one request
// and is then closed ("Connection: close").
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/json.h"

namespace tovel::test {

// Bounds every wait of the server: reading a request, holding a silent answer.
inline constexpr std::chrono::milliseconds kServerDeadline{10'000};

// A TCP socket bound to a free port of 127.0.0.1, listening with `backlog`
// unless that is negative.
struct LoopbackSocket {
    explicit LoopbackSocket(int backlog);
    ~LoopbackSocket();
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;
    std::string url(std::string_view path = "/") const;
    int fd = -1;
    sockaddr_in address{};
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// One request as it reached the server.
struct HttpRequest {
    std::string method;
    std::string target;   // path and query, as sent
    std::string path;     // the target without its query
    HttpHeaders headers;  // in the order sent
    std::string body;
    std::string raw;  // every byte of the request

    // The first header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
    // The body parsed as JSON (a parse failure is a test failure and gives null).
    core::Json json() const;
};

struct HttpAnswer {
    enum class Mode {
        normal,  // the answer, after `delay`
        silent,  // no answer: holds the connection until the client leaves
        close,   // closes the connection without answering
        reset,   // resets the connection without answering
        cut,     // the head and half of the body, then a close
    };
    int status = 200;
    HttpHeaders headers;  // Content-Length and Connection are added
    std::string body;
    Mode mode = Mode::normal;
    // Held before answering; cut short when the client leaves.
    std::chrono::milliseconds delay{0};

    static HttpAnswer json(int status, const core::Json& body);
    static HttpAnswer text(int status, std::string body, std::string content_type = "text/plain");
    static HttpAnswer of(Mode mode);
};

class LoopbackServer {
  public:
    // The connection of a raw script.
    class Conn {
      public:
        explicit Conn(int fd) : fd_(fd) {}
        const std::string& request() const { return request_; }
        // False once the peer is gone.
        bool send(std::string_view bytes);
        // Closes with a TCP reset instead of an orderly end.
        void reset();
        // Waits until the client closes its end; false when the deadline passes first.
        bool wait_closed(std::chrono::milliseconds deadline = kServerDeadline);

      private:
        friend class LoopbackServer;
        int fd_;
        std::string request_;
    };
    using Script = std::function<void(Conn&)>;
    using Handler = std::function<HttpAnswer(const HttpRequest&)>;

    // Routed: requests without a route get a 404 with a JSON error.
    LoopbackServer();
    explicit LoopbackServer(Script script);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // The handler answers every request of that method and path.
    void route(std::string method, std::string path, Handler handler);
    // The answers are given out in turn, one per request; once they are used
    // up, a 500 that says so.
    void script(std::string method, std::string path, std::vector<HttpAnswer> answers);

    std::string url(std::string_view path = "") const;
    // The address without a trailing "/", for base addresses.
    std::string base() const { return url(""); }

    std::vector<HttpRequest> requests() const;
    std::vector<HttpRequest> requests_to(std::string_view path) const;
    std::vector<std::string> raw_requests() const;
    // Waits until at least `count` requests have arrived.
    bool wait_for_requests(std::size_t count,
                           std::chrono::milliseconds deadline = kServerDeadline) const;

  private:
    void accept_loop();
    void serve(int fd);
    void answer(Conn& conn, const HttpRequest& request);
    HttpAnswer pick(const HttpRequest& request);
    bool hold(Conn& conn, std::chrono::milliseconds delay);

    Script script_;
    LoopbackSocket listener_{16};
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::vector<std::thread> connections_;  // the acceptor's only, until it has ended

    mutable std::mutex m_;
    mutable std::condition_variable arrived_;
    std::vector<HttpRequest> requests_;
    std::map<std::string, Handler> routes_;
    std::map<std::string, std::deque<HttpAnswer>> scripts_;
};

// "HTTP/1.1 <status>\r\n<fields>\r\n" for raw scripts; fields end in "\r\n" each.
std::string http_head(std::string_view status, std::string_view fields);

}  // namespace tovel::test
