#pragma once
// Start at login held in memory, with calls recorded and an optional failure.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/autostart.h"

namespace tovel::platform::fake {

class FakeAutostart : public Autostart {
  public:
    std::expected<void, std::string> enable() override { return change(true); }
    std::expected<void, std::string> disable() override { return change(false); }
    std::expected<bool, std::string> is_enabled() override {
        std::lock_guard lock(mutex_);
        return enabled_;
    }

    // The next calls fail with this text (nothing: they succeed again).
    void fail_with(std::optional<std::string> error) {
        std::lock_guard lock(mutex_);
        error_ = std::move(error);
    }
    // "enable" / "disable", in call order.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  protected:
    // Runs inside each call, before the change; tests hold a call here.
    virtual void on_call(bool /*enable*/) {}

  private:
    std::expected<void, std::string> change(bool on) {
        on_call(on);
        std::lock_guard lock(mutex_);
        calls_.push_back(on ? "enable" : "disable");
        if (error_) return std::unexpected(*error_);
        enabled_ = on;
        return {};
    }

    mutable std::mutex mutex_;
    bool enabled_ = false;
    std::optional<std::string> error_;
    std::vector<std::string> calls_;
};

}  // namespace tovel::platform::fake
