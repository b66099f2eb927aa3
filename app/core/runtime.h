#pragma once
// The asynchronous runtime: an io_context served by a small worker pool for
// tasks (timers, sockets, coroutines), and a separate pool for blocking work.
#include <memory>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

namespace tovel::core {

class Runtime {
public:
    explicit Runtime(unsigned workers = 4, unsigned blocking = 8);
    ~Runtime();  // stops the loop and joins every thread
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& io() { return io_; }
    asio::io_context::executor_type executor() { return io_.get_executor(); }
    asio::thread_pool& blocking() { return blocking_; }

    void stop();

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    asio::thread_pool blocking_;
    std::vector<std::thread> workers_;
};

}  // namespace tovel::core
