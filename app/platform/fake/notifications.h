#pragma once
// A notification centre that tests fill and change between reads; it counts
// the reads and can refuse access or fail them.
#include <mutex>
#include <vector>

#include "platform/notifications.h"

namespace tovel::platform::fake {

class FakeNotifications : public NotificationListener {
  public:
    std::expected<NotificationAccess, std::string> access() override {
        std::lock_guard lock(mutex_);
        ++access_calls_;
        return access_;
    }
    std::expected<std::vector<Toast>, std::string> toasts() override {
        std::lock_guard lock(mutex_);
        ++reads_;
        if (failing_reads_ > 0) {
            --failing_reads_;
            return std::unexpected(std::string("the centre failed"));
        }
        return toasts_;
    }

    void set(std::vector<Toast> toasts) {
        std::lock_guard lock(mutex_);
        toasts_ = std::move(toasts);
    }
    void add(Toast toast) {
        std::lock_guard lock(mutex_);
        toasts_.push_back(std::move(toast));
    }
    void set_access(std::expected<NotificationAccess, std::string> access) {
        std::lock_guard lock(mutex_);
        access_ = std::move(access);
    }
    void fail_reads(int count) {
        std::lock_guard lock(mutex_);
        failing_reads_ = count;
    }
    int reads() {
        std::lock_guard lock(mutex_);
        return reads_;
    }

  private:
    std::mutex mutex_;
    std::vector<Toast> toasts_;
    std::expected<NotificationAccess, std::string> access_ = NotificationAccess::allowed;
    int failing_reads_ = 0;
    int reads_ = 0;
    int access_calls_ = 0;
};

// A toast of the text lines.
inline Toast toast(std::uint32_t id, std::string app_id, std::string app_name,
                   std::vector<std::string> lines) {
    Toast t;
    t.id = id;
    t.app_id = std::move(app_id);
    t.app_name = std::move(app_name);
    t.lines = std::move(lines);
    return t;
}

}  // namespace tovel::platform::fake
