#pragma once
// Blocking work from a task: run on the blocking pool, the task resumed on
// its own executor with the result.
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <type_traits>
#include <utility>

namespace tovel::local_ai {

template <class F>
asio::awaitable<std::invoke_result_t<F&>> on_blocking(asio::thread_pool& pool, F work) {
    using R = std::invoke_result_t<F&>;
    // Plain pointers only: the frame keeps `work` and the pool alive while it waits.
    auto initiate = [pool = &pool, raw = &work](auto handler) {
        asio::post(*pool, [raw, h = std::move(handler)]() mutable {
            R result = (*raw)();
            auto ex = asio::get_associated_executor(h);
            asio::post(ex, [h = std::move(h), result = std::move(result)]() mutable {
                std::move(h)(std::move(result));
            });
        });
    };
    R result = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(R)>(
        initiate, asio::use_awaitable);
    co_return result;
}

}  // namespace tovel::local_ai
