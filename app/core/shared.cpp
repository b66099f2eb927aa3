#include "core/shared.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace tovel::core {

PollGate::PollGate() : bell_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

PollGate::~PollGate() {
    if (bell_ >= 0) ::close(bell_);
}

void PollGate::set(bool open) {
    {
        std::lock_guard lock(mutex_);
        open_ = open;
    }
    cv_.notify_all();
    const std::uint64_t one = 1;
    if (bell_ >= 0) (void)!::write(bell_, &one, sizeof one);
}

void PollGate::drain_bell() const {
    std::uint64_t count = 0;
    if (bell_ >= 0) (void)!::read(bell_, &count, sizeof count);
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
