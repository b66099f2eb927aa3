#pragma once
// A power status that tests set.
#include <mutex>

#include "platform/power.h"

namespace tovel::platform::fake {

class FakePower : public Power {
  public:
    std::optional<SystemPowerStatus> status() override {
        std::lock_guard lock(mutex_);
        return status_;
    }
    void set(std::optional<SystemPowerStatus> s) {
        std::lock_guard lock(mutex_);
        status_ = s;
    }

  private:
    std::mutex mutex_;
    std::optional<SystemPowerStatus> status_;
};

}  // namespace tovel::platform::fake
