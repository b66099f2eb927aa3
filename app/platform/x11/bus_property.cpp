#include "platform/x11/bus_property.h"

#include <utility>

namespace tovel::platform {

namespace {

constexpr int kCallTimeoutMs = 500;

std::string take(GError* error) {
    std::string text = error ? error->message : "D-Bus call failed";
    if (error) g_error_free(error);
    return text;
}

}  // namespace

BusProperty::BusProperty(std::string address, std::string service, std::string path,
                         std::string interface, std::string property)
    : address_(std::move(address)),
      service_(std::move(service)),
      path_(std::move(path)),
      interface_(std::move(interface)),
      property_(std::move(property)) {}

BusProperty::~BusProperty() {
    if (bus_) g_object_unref(bus_);
}

std::expected<GVariant*, std::string> BusProperty::read() { return read(property_); }

std::expected<GVariant*, std::string> BusProperty::read(const std::string& property) {
    std::lock_guard lock(mutex_);
    if (!bus_ && !connect()) return std::unexpected(error_);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, service_.c_str(), path_.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", interface_.c_str(), property.c_str()), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
    if (!reply) {
        if (g_dbus_connection_is_closed(bus_)) {  // the bus went away: connect again next time
            g_object_unref(bus_);
            bus_ = nullptr;
        }
        return std::unexpected(take(error));
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
}

bool BusProperty::connect() {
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

}  // namespace tovel::platform
