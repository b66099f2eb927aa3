// The session on this machine: its lock state and its logon time are the login
// manager's LockedHint and Timestamp of the caller's session, asked over D-Bus.
#include "platform/session.h"

#include <gio/gio.h>

#include <cstdint>
#include <utility>

#include "platform/x11/bus_property.h"

namespace tovel::platform {

namespace {

class LoginSession : public Session {
  public:
    explicit LoginSession(std::string address)
        : locked_hint_(std::move(address), "org.freedesktop.login1",
                       "/org/freedesktop/login1/session/auto", "org.freedesktop.login1.Session",
                       "LockedHint") {}

    std::expected<NotificationState, std::string> notification_state() override {
        return NotificationState::accepts_notifications;
    }

    std::expected<SessionInfoEx, std::string> session_info() override {
        auto value = locked_hint_.read();
        if (!value) return std::unexpected(std::move(value.error()));
        std::expected<SessionInfoEx, std::string> out =
            std::unexpected(std::string("LockedHint is not a boolean"));
        if (g_variant_is_of_type(*value, G_VARIANT_TYPE_BOOLEAN)) {
            bool locked = g_variant_get_boolean(*value);
            out = SessionInfoEx{kSessionInfoExSize, 1,
                                locked ? WTS_SESSIONSTATE_LOCK : WTS_SESSIONSTATE_UNLOCK};
        }
        g_variant_unref(*value);
        return out;
    }

    std::optional<std::int64_t> logon_time() override {
        auto value = locked_hint_.read("Timestamp");
        if (!value) return std::nullopt;
        std::optional<std::int64_t> out;
        // Microseconds of the realtime clock; 0 when the manager does not know.
        if (g_variant_is_of_type(*value, G_VARIANT_TYPE_UINT64)) {
            const std::uint64_t seconds = g_variant_get_uint64(*value) / 1'000'000;
            if (seconds > 0) out = static_cast<std::int64_t>(seconds);
        }
        g_variant_unref(*value);
        return out;
    }

  private:
    // Its connection serves the session's other properties too.
    BusProperty locked_hint_;
};

}  // namespace

std::unique_ptr<Session> system_session(std::string bus_address) {
    return std::make_unique<LoginSession>(std::move(bus_address));
}

}  // namespace tovel::platform
