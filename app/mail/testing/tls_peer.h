#pragma once
// Test-only pieces for the mail clients: certificates made at test time (a
// test CA, a server certificate it signs, one it does not, one expired), a
// scripted TLS server on loopback, and a way to run a task to its end.
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tovel::mail::testing {

struct CertFiles {
    std::filesystem::path cert, key;
};

// Made once per test program in a temporary folder.
struct TestCerts {
    std::filesystem::path dir;
    std::filesystem::path ca;  // the test CA's certificate (TOVEL_TEST_MAIL_CA)
    CertFiles server;          // for 127.0.0.1 and localhost, signed by the CA
    CertFiles untrusted;       // self-signed
    CertFiles expired;         // signed by the CA, expired yesterday
    CertFiles other_name;      // signed by the CA for another host
};
const TestCerts& test_certs();

// One accepted TLS connection, as the script sees it. Every wait is bounded.
class PeerSession {
  public:
    explicit PeerSession(void* ssl) : ssl_(ssl) {}
    void send(std::string_view bytes);
    // A line with its line end; nothing when the client left or 10 s passed.
    std::optional<std::string> read_line();
    // Waits until the client leaves (at most 20 s).
    void hold();

  private:
    void* ssl_;
    std::string pending_;
};

// A TLS server on 127.0.0.1 that runs the script for each connection, one
// connection after another, until it is destroyed.
class TlsPeer {
  public:
    using Script = std::function<void(PeerSession&)>;
    explicit TlsPeer(Script script, const CertFiles& cert = test_certs().server);
    ~TlsPeer();
    TlsPeer(const TlsPeer&) = delete;
    TlsPeer& operator=(const TlsPeer&) = delete;
    std::uint16_t port() const { return port_; }
    int connections() const { return connections_; }

  private:
    void serve();
    Script script_;
    void* ctx_ = nullptr;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<int> connections_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

template <class T>
asio::awaitable<std::optional<T>> optional_of(asio::awaitable<T> task) {
    co_return co_await std::move(task);
}

// A task without a result, for the runners below: true once it has ended.
inline asio::awaitable<bool> ended(asio::awaitable<void> task) {
    co_await std::move(task);
    co_return true;
}

// The contexts of tasks that have ended, kept to the end of the process: a
// request a task started may still hand its last completion to its context from
// the HTTP engine's thread, and a context that is gone would take it in freed memory.
inline asio::io_context& spent_context() {
    static std::mutex mutex;
    static std::vector<std::unique_ptr<asio::io_context>> kept;
    std::lock_guard lock(mutex);
    return *kept.emplace_back(std::make_unique<asio::io_context>());
}

// Runs a task on a one-thread context (the blocking pool beside it) until it
// ends; a task still running after `deadline` fails the test.
template <class T>
T run_task(asio::thread_pool& /*blocking*/, asio::awaitable<T> task,
           std::chrono::seconds deadline = std::chrono::seconds(60)) {
    asio::io_context& io = spent_context();
    auto guard = asio::make_work_guard(io);
    auto done = asio::co_spawn(io, optional_of(std::move(task)), asio::use_future);
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < until)
        io.run_one_for(std::chrono::milliseconds(50));
    if (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) std::abort();
    return *done.get();
}

// An io_context served by a thread of its own, for tasks that outlive the
// call that starts them (the read-ahead, the mark-read tasks). The context is
// kept to the end of the process, as spent_context's are: a strand a task
// made may be let go after the fixture that ran it.
class TaskThread {
  public:
    TaskThread() : guard_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
    ~TaskThread() {
        guard_.reset();
        io_.stop();
        thread_.join();
    }
    TaskThread(const TaskThread&) = delete;
    TaskThread& operator=(const TaskThread&) = delete;
    asio::io_context::executor_type executor() { return io_.get_executor(); }

    // Starts the task on a strand of the thread; its result comes through the future.
    template <class T>
    std::future<std::optional<T>> start(asio::awaitable<T> task) {
        return asio::co_spawn(asio::make_strand(io_), optional_of(std::move(task)),
                              asio::use_future);
    }
    // Runs the task to its end; one still running after `deadline` fails the test.
    template <class T>
    T run(asio::awaitable<T> task, std::chrono::seconds deadline = std::chrono::seconds(60)) {
        auto done = start(std::move(task));
        if (done.wait_for(deadline) != std::future_status::ready) std::abort();
        return *done.get();
    }

  private:
    asio::io_context& io_ = spent_context();
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::thread thread_;
};

}  // namespace tovel::mail::testing
