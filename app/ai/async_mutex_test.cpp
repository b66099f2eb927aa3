#include "ai/async_mutex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>

namespace tovel::local_ai {
namespace {

// One thread serves everything: a waiter that blocked it would stop the rest.
TEST(AsyncMutex, WaitersQueueInOrderWithoutHoldingTheThread) {
    asio::io_context io;
    AsyncMutex mutex;
    asio::steady_timer gate(io, asio::steady_timer::time_point::max());
    std::vector<std::string> order;
    bool try_failed = false;

    auto holder = [&]() -> asio::awaitable<void> {
        auto lock = co_await mutex.lock();
        order.push_back("A");
        asio::error_code ec;
        co_await gate.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    };
    auto waiter = [&](std::string name) -> asio::awaitable<void> {
        auto lock = co_await mutex.lock();
        order.push_back(name);
    };
    auto bystander = [&]() -> asio::awaitable<void> {
        try_failed = !mutex.try_lock().owns();
        order.push_back("bystander");
        gate.cancel();  // lets A go
        co_return;
    };
    asio::co_spawn(io, holder(), asio::detached);
    asio::co_spawn(io, waiter("B"), asio::detached);
    asio::co_spawn(io, waiter("C"), asio::detached);
    asio::co_spawn(io, bystander(), asio::detached);
    io.run_for(std::chrono::seconds(10));

    EXPECT_EQ(order, (std::vector<std::string>{"A", "bystander", "B", "C"}));
    EXPECT_TRUE(try_failed);
    EXPECT_TRUE(mutex.try_lock().owns());  // free again at the end
}

}  // namespace
}  // namespace tovel::local_ai
