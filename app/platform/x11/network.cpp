// The connection's cost on this machine: NetworkManager's Metered property
// (the primary connection's), asked over D-Bus.
#include "platform/network.h"

#include <gio/gio.h>

#include <mutex>

namespace tovel::platform {

namespace {

constexpr int kCallTimeoutMs = 500;

// NetworkManager's metered states.
constexpr guint32 kMeteredYes = 1;
constexpr guint32 kMeteredGuessYes = 3;

class ManagedNetwork : public Network {
  public:
    explicit ManagedNetwork(std::string address) : address_(std::move(address)) {}
    ~ManagedNetwork() override {
        if (bus_) g_object_unref(bus_);
    }

    bool metered() override {
        std::lock_guard lock(mutex_);
        if (!bus_ && !connect()) return false;
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager",
            "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.freedesktop.NetworkManager", "Metered"),
            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr,
            nullptr);
        if (!reply) {
            if (g_dbus_connection_is_closed(bus_)) {  // the bus went away: connect again next time
                g_object_unref(bus_);
                bus_ = nullptr;
            }
            return false;
        }
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        bool out = false;
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
            const guint32 state = g_variant_get_uint32(value);
            out = state == kMeteredYes || state == kMeteredGuessYes;
        }
        g_variant_unref(value);
        g_variant_unref(reply);
        return out;
    }

  private:
    // A connection of our own: the shared system-bus connection ends the
    // process when the bus goes away.
    bool connect() {
        std::string address = address_;
        if (address.empty()) {
            gchar* system = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
            if (!system) return false;
            address = system;
            g_free(system);
        }
        bus_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        return bus_ != nullptr;
    }

    std::string address_;
    std::mutex mutex_;
    GDBusConnection* bus_ = nullptr;
};

}  // namespace

std::unique_ptr<Network> system_network(std::string bus_address) {
    return std::make_unique<ManagedNetwork>(std::move(bus_address));
}

}  // namespace tovel::platform
