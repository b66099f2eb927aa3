#pragma once
// A connection whose cost tests set.
#include <atomic>

#include "platform/network.h"

namespace tovel::platform::fake {

class FakeNetwork : public Network {
  public:
    bool metered() override { return metered_; }
    void set_metered(bool metered) { metered_ = metered; }

  private:
    std::atomic<bool> metered_{false};
};

}  // namespace tovel::platform::fake
