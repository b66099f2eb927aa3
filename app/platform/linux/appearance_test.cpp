#include "platform/appearance.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/fake/registry.h"
#include "support/session_bus.h"

namespace tovel::platform {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPortal =
    "<node><interface name='org.freedesktop.portal.Settings'>"
    "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method></interface></node>";

// The desktop portal's Settings on the test's bus, answering Read of the
// colour scheme as the portal does: the value inside one more variant.
class FakePortal {
  public:
    FakePortal(const std::string& address, std::uint32_t scheme) : scheme_(scheme) {
        thread_ = std::thread([this, address] { serve(address); });
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, 10s, [&] { return ready_; });
    }
    ~FakePortal() {
        if (loop_) g_main_loop_quit(loop_);
        thread_.join();
    }

  private:
    void serve(const std::string& address) {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kPortal, nullptr);
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
               GVariant* params, GDBusMethodInvocation* call, gpointer self) {
                const gchar *ns = nullptr, *key = nullptr;
                g_variant_get(params, "(&s&s)", &ns, &key);
                if (std::string(ns) != "org.freedesktop.appearance" ||
                    std::string(key) != "color-scheme") {
                    g_dbus_method_invocation_return_dbus_error(
                        call, "org.freedesktop.portal.Error.NotFound", "no");
                    return;
                }
                const auto scheme = static_cast<FakePortal*>(self)->scheme_;
                g_dbus_method_invocation_return_value(
                    call,
                    g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(scheme))));
            },
            nullptr,
            nullptr,
            {}};
        if (bus) {
            g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop",
                                              node->interfaces[0], &vtable, this, nullptr, nullptr);
            GVariant* r = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (r) g_variant_unref(r);
        }
        loop_ = g_main_loop_new(context, FALSE);
        {
            std::lock_guard lock(mutex_);
            ready_ = true;
        }
        cv_.notify_all();
        g_main_loop_run(loop_);
        g_main_loop_unref(loop_);
        g_dbus_node_info_unref(node);
        if (bus) g_object_unref(bus);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    std::uint32_t scheme_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool ready_ = false;
    GMainLoop* loop_ = nullptr;
};

TEST(DesktopLightTheme, PreferringDarkIsZeroAnyOtherSchemeOne) {
    test::SessionBus bus;
    struct Case {
        std::uint32_t scheme;
        std::uint32_t light;
    } cases[] = {{1, 0}, {2, 1}, {0, 1}};
    for (const auto& c : cases) {
        FakePortal portal(bus.address(), c.scheme);
        EXPECT_EQ(desktop_light_theme(5s), c.light) << c.scheme;
        EXPECT_EQ(desktop_light_theme(5s, bus.address()), c.light) << c.scheme;
    }
    // Nobody on the bus answers.
    EXPECT_EQ(desktop_light_theme(2s), std::nullopt);
    EXPECT_EQ(desktop_light_theme(2s, "unix:path=/nonexistent/tovel-bus"), std::nullopt);
}

TEST(DesktopLightTheme, AnswersThePersonalizeValueOfTheRegistry) {
    auto hive = std::make_unique<fake::FakeRegistry>();
    (void)hive->set_dword("Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                          "AppsUseLightTheme", 1);
    (void)hive->set_string("Software\\Tovel", "Other", "x");
    std::optional<std::uint32_t> light;
    auto registry = with_light_theme(std::move(hive), [&] { return light; });
    const char* key = "software\\microsoft\\windows\\currentversion\\themes\\PERSONALIZE";
    EXPECT_EQ(registry->value(key, "AppsUseLightTheme"), std::nullopt) << "no answer: missing";
    light = 0;
    EXPECT_EQ(registry->value(key, "appsuselighttheme"), RegistryValue(0u));
    EXPECT_EQ(registry->value("Software\\Tovel", "Other"), RegistryValue(std::string("x")));
    ASSERT_TRUE(registry->set_string("Software\\Tovel", "Other", "y"));
    EXPECT_EQ(registry->value("Software\\Tovel", "Other"), RegistryValue(std::string("y")));
}

}  // namespace
}  // namespace tovel::platform
