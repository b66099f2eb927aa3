#pragma once
// A session that tests set: its lock state, its logon time and its
// notification state, or the failure of a query.
#include <mutex>

#include "platform/session.h"

namespace tovel::platform::fake {

class FakeSession : public Session {
  public:
    std::expected<NotificationState, std::string> notification_state() override {
        std::lock_guard lock(mutex_);
        return notification_;
    }
    std::expected<SessionInfoEx, std::string> session_info() override {
        std::lock_guard lock(mutex_);
        ++queries_;
        return info_;
    }

    std::optional<std::int64_t> logon_time() override {
        std::lock_guard lock(mutex_);
        return logon_;
    }

    void set_notification_state(std::expected<NotificationState, std::string> state) {
        std::lock_guard lock(mutex_);
        notification_ = std::move(state);
    }
    void set_session_info(std::expected<SessionInfoEx, std::string> info) {
        std::lock_guard lock(mutex_);
        info_ = std::move(info);
    }
    // A level-1 record with these session flags.
    void set_session_flags(std::int32_t flags) {
        set_session_info(SessionInfoEx{kSessionInfoExSize, 1, flags});
    }
    void set_logon_time(std::optional<std::int64_t> seconds) {
        std::lock_guard lock(mutex_);
        logon_ = seconds;
    }
    int queries() const {
        std::lock_guard lock(mutex_);
        return queries_;
    }

  private:
    mutable std::mutex mutex_;
    std::expected<NotificationState, std::string> notification_ =
        NotificationState::accepts_notifications;
    std::expected<SessionInfoEx, std::string> info_ = std::unexpected(std::string("no session"));
    std::optional<std::int64_t> logon_;
    int queries_ = 0;
};

}  // namespace tovel::platform::fake
