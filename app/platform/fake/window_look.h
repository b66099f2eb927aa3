#pragma once
// A window look that records every call in its order.
#include <mutex>
#include <vector>

#include "platform/window_look.h"

namespace tovel::platform::fake {

class FakeWindowLook : public WindowLook {
  public:
    bool set_attribute(WindowHandle window, WindowAttribute attribute, std::uint32_t value) override {
        std::lock_guard lock(mutex_);
        calls_.push_back(LookCall{window, static_cast<std::uint32_t>(attribute), value, {}});
        return window != 0;
    }
    bool set_accent(WindowHandle window, const AccentPolicy& accent) override {
        std::lock_guard lock(mutex_);
        calls_.push_back(LookCall{window, kAccentPolicyAttribute, 0, accent});
        return window != 0;
    }
    std::vector<LookCall> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<LookCall> calls_;
};

}  // namespace tovel::platform::fake
