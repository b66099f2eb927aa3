#pragma once
// Input ticks that tests set.
#include <mutex>

#include "platform/idle.h"

namespace tovel::platform::fake {

class FakeIdle : public Idle {
  public:
    std::uint32_t tick_count() override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    std::optional<std::uint32_t> last_input_tick() override {
        std::lock_guard lock(mutex_);
        return last_;
    }
    void set(std::uint32_t now, std::optional<std::uint32_t> last_input) {
        std::lock_guard lock(mutex_);
        now_ = now;
        last_ = last_input;
    }

    // Time passes: the tick moves on, wrapping as the system's does.
    void advance(std::uint32_t ms) {
        std::lock_guard lock(mutex_);
        now_ += ms;
    }
    // The user touches the keyboard or mouse now (nothing: the system cannot tell).
    void user_input() {
        std::lock_guard lock(mutex_);
        last_ = now_;
    }
    void set_last_input(std::optional<std::uint32_t> last_input) {
        std::lock_guard lock(mutex_);
        last_ = last_input;
    }

  private:
    std::mutex mutex_;
    std::uint32_t now_ = 0;
    std::optional<std::uint32_t> last_ = 0;
};

}  // namespace tovel::platform::fake
