// The connection's cost from a network manager on a private D-Bus, served by
// a stand-in of the network manager's main object.
#include "platform/network.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tovel::platform {
namespace {

constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.NetworkManager'>"
    "<property name='Metered' type='u' access='read'/></interface></node>";

// A network manager that answers Metered on a bus of the test's own.
class FakeNetworkManager {
  public:
    explicit FakeNetworkManager(const std::string& address) {
        thread_ = std::thread([this, address] { serve(address); });
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(10), [&] { return ready_; });
    }
    ~FakeNetworkManager() {
        if (loop_) g_main_loop_quit(loop_);
        thread_.join();
    }
    bool ready() const { return owned_; }
    void set_metered(guint32 state) { metered_ = state; }

  private:
    void serve(const std::string& address) {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        static const GDBusInterfaceVTable vtable = {
            nullptr,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
               gpointer self) -> GVariant* {
                return g_variant_new_uint32(
                    static_cast<FakeNetworkManager*>(self)->metered_.load());
            },
            nullptr,
            {}};
        if (bus) {
            g_dbus_connection_register_object(bus, "/org/freedesktop/NetworkManager",
                                              node->interfaces[0], &vtable, this, nullptr, nullptr);
            GVariant* r = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", "org.freedesktop.NetworkManager", 4u),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (r) {
                guint32 code = 0;
                g_variant_get(r, "(u)", &code);
                owned_ = code == 1;
                g_variant_unref(r);
            }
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

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool ready_ = false;
    std::atomic<bool> owned_{false};
    std::atomic<guint32> metered_{0};
    GMainLoop* loop_ = nullptr;
};

TEST(ManagedNetwork, MeteredIsTheManagersYesOrGuessedYes) {
    GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus);
    const std::string address = g_test_dbus_get_bus_address(bus);
    ASSERT_FALSE(address.empty());
    {
        auto network = system_network(address);
        EXPECT_FALSE(network->metered());  // no network manager on the bus
        FakeNetworkManager manager(address);
        ASSERT_TRUE(manager.ready());
        struct Case {
            guint32 state;
            bool metered;
        };
        // unknown, yes, no, guessed yes, guessed no
        for (const Case c :
             {Case{0, false}, Case{1, true}, Case{2, false}, Case{3, true}, Case{4, false}}) {
            SCOPED_TRACE(c.state);
            manager.set_metered(c.state);
            EXPECT_EQ(network->metered(), c.metered);
        }
    }
    g_test_dbus_down(bus);
    g_object_unref(bus);
}

TEST(ManagedNetwork, AnUnreachableBusIsNotMetered) {
    auto network = system_network("unix:path=/nonexistent/tovel-test-bus");
    EXPECT_FALSE(network->metered());
    EXPECT_FALSE(network->metered());  // and again, without hanging
}

}  // namespace
}  // namespace tovel::platform
