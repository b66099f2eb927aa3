// The light-theme setting from the desktop portal's Settings interface.
#include "platform/appearance.h"

#include <gio/gio.h>

namespace tovel::platform {

namespace {

constexpr std::string_view kPersonalizeKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr std::string_view kLightTheme = "AppsUseLightTheme";

bool same_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (low(a[i]) != low(b[i])) return false;
    }
    return true;
}

class LightThemeRegistry : public Registry {
  public:
    LightThemeRegistry(std::unique_ptr<Registry> hive,
                       std::function<std::optional<std::uint32_t>()> light)
        : hive_(std::move(hive)), light_(std::move(light)) {}

    std::expected<void, std::string> set_dword(std::string_view key, std::string_view name,
                                               std::uint32_t data) override {
        return hive_->set_dword(key, name, data);
    }
    std::expected<void, std::string> set_string(std::string_view key, std::string_view name,
                                                std::string_view data) override {
        return hive_->set_string(key, name, data);
    }
    std::expected<void, std::string> delete_value(std::string_view key,
                                                  std::string_view name) override {
        return hive_->delete_value(key, name);
    }
    std::expected<void, std::string> delete_key(std::string_view key) override {
        return hive_->delete_key(key);
    }
    std::optional<RegistryValue> value(std::string_view key, std::string_view name) override {
        if (same_ascii(key, kPersonalizeKey) && same_ascii(name, kLightTheme)) {
            if (auto light = light_()) return RegistryValue(*light);
            return std::nullopt;
        }
        return hive_->value(key, name);
    }

  private:
    std::unique_ptr<Registry> hive_;
    std::function<std::optional<std::uint32_t>()> light_;
};

}  // namespace

std::optional<std::uint32_t> desktop_light_theme(std::chrono::milliseconds bound,
                                                 std::string address) {
    GError* error = nullptr;
    if (address.empty()) {
        gchar* session = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!session) {
            g_clear_error(&error);
            return std::nullopt;
        }
        address = session;
        g_free(session);
    }
    // A connection of its own: the shared one ends the process when the bus goes.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return std::nullopt;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.portal.Settings", "Read",
        g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(bound.count()), nullptr, &error);
    g_clear_error(&error);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) return std::nullopt;
    GVariant* value = g_variant_get_child_value(reply, 0);
    g_variant_unref(reply);
    // Read gives the value inside one more variant than ReadOne does.
    for (int depth = 0; depth < 4 && value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT);
         ++depth) {
        GVariant* inner = g_variant_get_variant(value);
        g_variant_unref(value);
        value = inner;
    }
    std::optional<std::uint32_t> light;
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32))
        light = g_variant_get_uint32(value) == 1 ? 0 : 1;
    if (value) g_variant_unref(value);
    return light;
}

std::unique_ptr<Registry> with_light_theme(
    std::unique_ptr<Registry> hive, std::function<std::optional<std::uint32_t>()> light_theme) {
    return std::make_unique<LightThemeRegistry>(std::move(hive), std::move(light_theme));
}

}  // namespace tovel::platform
