#pragma once
// What the benchmarks of asynchronous services share: a host that runs every
// task at once and drops events, and waiting for a task on the runtime.
#include <asio/co_spawn.hpp>
#include <chrono>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "core/host.h"
#include "core/runtime.h"

namespace tovel::bench {

class QuietHost : public core::Host {
public:
    bool run_on_main(std::function<void()> task) override {
        task();
        return true;
    }
    std::expected<void, std::string> emit_to(std::string_view, std::string_view, const core::Json&) override {
        return {};
    }
    std::expected<void, std::string> emit(std::string_view, const core::Json&) override { return {}; }
};

// The task's result once it ends on the runtime (at most two minutes).
template <class T>
T await(core::Runtime& runtime, asio::awaitable<T> task) {
    std::promise<T> done;
    auto result = done.get_future();
    asio::co_spawn(runtime.executor(), std::move(task), [&done](std::exception_ptr e, T value) {
        if (e) done.set_exception(e);
        else done.set_value(std::move(value));
    });
    if (result.wait_for(std::chrono::seconds(120)) != std::future_status::ready)
        throw std::runtime_error("the task did not end");
    return result.get();
}

}  // namespace tovel::bench
