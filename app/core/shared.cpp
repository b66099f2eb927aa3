#include "core/shared.h"

namespace tovel::core {

void PollGate::set(bool open) {
    {
        std::lock_guard lock(mutex_);
        open_ = open;
    }
    cv_.notify_all();
}

bool PollGate::is_open() const {
    std::lock_guard lock(mutex_);
    return open_;
}

bool PollGate::wait_open(std::chrono::milliseconds deadline) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, deadline, [this] { return open_; });
}

}  // namespace tovel::core
