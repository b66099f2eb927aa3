#pragma once
// The user's session: whether it is locked, when it began, and the
// notification state that tells when a full-screen program or a presentation
// runs.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace tovel::platform {

// The user notification states, with the Windows values.
enum class NotificationState : int {
    not_present = 1,
    busy = 2,
    running_d3d_full_screen = 3,
    presentation_mode = 4,
    accepts_notifications = 5,
    quiet_time = 6,
    app = 7,
};

// Session flags of the extended session information, with the Windows values.
inline constexpr std::int32_t WTS_SESSIONSTATE_LOCK = 0;
inline constexpr std::int32_t WTS_SESSIONSTATE_UNLOCK = 1;
inline constexpr std::int32_t WTS_SESSIONSTATE_UNKNOWN = -1;
// The size of the extended session information record at level 1.
inline constexpr std::size_t kSessionInfoExSize = 232;

// The extended information of the current session as the system hands it
// over: the record's size, its level and, at level 1, its session flags.
struct SessionInfoEx {
    std::size_t size = 0;
    std::uint32_t level = 0;
    std::int32_t session_flags = WTS_SESSIONSTATE_UNKNOWN;
};

class Session {
  public:
    virtual ~Session() = default;
    virtual std::expected<NotificationState, std::string> notification_state() = 0;
    virtual std::expected<SessionInfoEx, std::string> session_info() = 0;
    // When the user logged on to this session, in whole seconds since
    // 1970-01-01 UTC; nothing when the system does not say.
    virtual std::optional<std::int64_t> logon_time() = 0;
};

// The session of this user on this machine: the lock state and the logon time
// from the login manager on the system bus (its session's LockedHint and
// Timestamp, over one connection); the notification state
// is always "accepts notifications", since nothing here tells a presentation.
// `bus_address` names another bus, for tests; empty is the system bus.
std::unique_ptr<Session> system_session(std::string bus_address = {});

}  // namespace tovel::platform
