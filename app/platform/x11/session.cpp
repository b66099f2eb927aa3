// The session on this machine: its lock state is the login manager's
// LockedHint of the caller's session, asked over D-Bus.
#include "platform/session.h"

#include <gio/gio.h>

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

  private:
    BusProperty locked_hint_;
};

}  // namespace

std::unique_ptr<Session> system_session(std::string bus_address) {
    return std::make_unique<LoginSession>(std::move(bus_address));
}

}  // namespace tovel::platform
