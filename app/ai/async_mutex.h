#pragma once
// A mutex for coroutines on the asynchronous runtime: a task that finds it
// held is queued and resumed, in arrival order, when its turn comes; no
// thread ever blocks on it.
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/dispatch.hpp>
#include <asio/use_awaitable.hpp>

namespace tovel::local_ai {

class AsyncMutex {
public:
    // Ownership of the mutex; released when dropped.
    class Lock {
    public:
        Lock() = default;
        Lock(Lock&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
        Lock& operator=(Lock&& other) noexcept {
            if (this != &other) {
                unlock();
                mutex_ = std::exchange(other.mutex_, nullptr);
            }
            return *this;
        }
        ~Lock() { unlock(); }
        bool owns() const { return mutex_ != nullptr; }
        void unlock() {
            if (auto* m = std::exchange(mutex_, nullptr)) m->release();
        }

    private:
        friend class AsyncMutex;
        explicit Lock(AsyncMutex* m) : mutex_(m) {}
        AsyncMutex* mutex_ = nullptr;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    asio::awaitable<Lock> lock() {
        if (try_acquire()) co_return Lock(this);
        // A plain pointer in the initiation: owning captures of co_await
        // temporaries are what GCC 12 gets wrong.
        auto initiate = [self = this](auto handler) {
            std::unique_lock guard(self->m_);
            if (!self->held_) {
                self->held_ = true;
                guard.unlock();
                resume(std::move(handler));
                return;
            }
            self->waiters_.emplace_back(
                [h = std::move(handler)]() mutable { resume(std::move(h)); });
        };
        co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(initiate,
                                                                               asio::use_awaitable);
        co_return Lock(this);
    }

    // Owns nothing when the mutex is held.
    Lock try_lock() { return try_acquire() ? Lock(this) : Lock(); }

private:
    // The next owner runs at once when the releasing thread serves its
    // executor (a hand-over leaves no gap in which the mutex looks free),
    // otherwise as soon as a thread of it is free.
    template <class Handler>
    static void resume(Handler handler) {
        auto ex = asio::get_associated_executor(handler);
        asio::dispatch(ex, std::move(handler));
    }

    bool try_acquire() {
        std::lock_guard guard(m_);
        if (held_) return false;
        held_ = true;
        return true;
    }

    // Hands the mutex straight to the first waiter, if any.
    void release() {
        std::move_only_function<void()> next;
        {
            std::lock_guard guard(m_);
            if (waiters_.empty()) {
                held_ = false;
                return;
            }
            next = std::move(waiters_.front());
            waiters_.pop_front();
        }
        next();
    }

    std::mutex m_;
    bool held_ = false;
    std::deque<std::move_only_function<void()>> waiters_;
};

}  // namespace tovel::local_ai
