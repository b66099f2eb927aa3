// The session on this machine: its lock state is the login manager's
// LockedHint of the caller's session, asked over D-Bus.
#include "platform/session.h"

#include <gio/gio.h>

#include <mutex>

namespace tovel::platform {

namespace {

constexpr int kCallTimeoutMs = 500;

class LoginSession : public Session {
  public:
    explicit LoginSession(std::string address) : address_(std::move(address)) {}
    ~LoginSession() override {
        if (bus_) g_object_unref(bus_);
    }

    std::expected<NotificationState, std::string> notification_state() override {
        return NotificationState::accepts_notifications;
    }

    std::expected<SessionInfoEx, std::string> session_info() override {
        std::lock_guard lock(mutex_);
        if (!bus_ && !connect()) return std::unexpected(error_);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.login1", "/org/freedesktop/login1/session/auto",
            "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.freedesktop.login1.Session", "LockedHint"),
            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr,
            &error);
        if (!reply) {
            if (g_dbus_connection_is_closed(bus_)) {  // the bus went away: connect again next time
                g_object_unref(bus_);
                bus_ = nullptr;
            }
            return std::unexpected(take(error));
        }
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        std::expected<SessionInfoEx, std::string> out =
            std::unexpected(std::string("LockedHint is not a boolean"));
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
            bool locked = g_variant_get_boolean(value);
            out = SessionInfoEx{kSessionInfoExSize, 1,
                                locked ? WTS_SESSIONSTATE_LOCK : WTS_SESSIONSTATE_UNLOCK};
        }
        g_variant_unref(value);
        g_variant_unref(reply);
        return out;
    }

  private:
    static std::string take(GError* error) {
        std::string text = error ? error->message : "D-Bus call failed";
        if (error) g_error_free(error);
        return text;
    }
    // A connection of our own: the shared system-bus connection ends the
    // process when the bus goes away, and a restart of the bus must not.
    bool connect() {
        GError* error = nullptr;
        std::string address = address_;
        if (address.empty()) {
            gchar* system = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
            if (!system) {
                error_ = take(error);
                return false;
            }
            address = system;
            g_free(system);
        }
        bus_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!bus_) error_ = take(error);
        return bus_ != nullptr;
    }

    std::string address_;
    std::mutex mutex_;
    GDBusConnection* bus_ = nullptr;
    std::string error_;
};

}  // namespace

std::unique_ptr<Session> system_session(std::string bus_address) {
    return std::make_unique<LoginSession>(std::move(bus_address));
}

}  // namespace tovel::platform
