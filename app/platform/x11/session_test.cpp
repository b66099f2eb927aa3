// The session's lock state from a login manager on a private D-Bus, served by
// a stand-in of the login manager's session object.
#include "platform/session.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tovel::platform {
namespace {

constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.login1.Session'>"
    "<property name='LockedHint' type='b' access='read'/></interface></node>";

// A login manager that answers LockedHint on a bus of the test's own.
class FakeLoginManager {
  public:
    explicit FakeLoginManager(const std::string& address) {
        thread_ = std::thread([this, address] { serve(address); });
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(10), [&] { return ready_; });
    }
    ~FakeLoginManager() {
        if (loop_) g_main_loop_quit(loop_);
        thread_.join();
    }
    bool ready() const { return owned_; }
    void set_locked(bool locked) { locked_ = locked; }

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
                return g_variant_new_boolean(static_cast<FakeLoginManager*>(self)->locked_.load());
            },
            nullptr,
            {}};
        if (bus) {
            g_dbus_connection_register_object(bus, "/org/freedesktop/login1/session/auto",
                                              node->interfaces[0], &vtable, this, nullptr, nullptr);
            GVariant* r = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", "org.freedesktop.login1", 4u),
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
    std::atomic<bool> locked_{false};
    GMainLoop* loop_ = nullptr;
};

class LoginSession : public ::testing::Test {
  protected:
    void SetUp() override {
        bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(bus_);
        address = g_test_dbus_get_bus_address(bus_);
        ASSERT_FALSE(address.empty());
    }
    void TearDown() override {
        g_test_dbus_down(bus_);
        g_object_unref(bus_);
    }
    GTestDBus* bus_ = nullptr;
    std::string address;
};

TEST_F(LoginSession, TheLockedHintBecomesTheSessionFlags) {
    auto session = system_session(address);
    EXPECT_FALSE(session->session_info());  // nobody on the bus answers yet
    FakeLoginManager manager(address);
    ASSERT_TRUE(manager.ready());
    auto open = session->session_info();
    ASSERT_TRUE(open) << open.error();
    EXPECT_EQ(open->size, kSessionInfoExSize);
    EXPECT_EQ(open->level, 1u);
    EXPECT_EQ(open->session_flags, WTS_SESSIONSTATE_UNLOCK);
    manager.set_locked(true);
    EXPECT_EQ(session->session_info()->session_flags, WTS_SESSIONSTATE_LOCK);
    EXPECT_EQ(session->notification_state(), NotificationState::accepts_notifications);
}

// The system bus going away (a restart of its daemon) makes the calls fail
// until it is back; it must never end the program.
TEST(LoginSessionOnTheSystemBus, ABusThatGoesAwayLeavesTheProcessRunning) {
    GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus);
    const std::string address = g_test_dbus_get_bus_address(bus);
    ASSERT_FALSE(address.empty());
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    struct Unset {
        ~Unset() { unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }
    } unset;
    auto session = system_session();
    auto first = session->session_info();  // connected; nobody answers the call
    ASSERT_FALSE(first);
    g_test_dbus_down(bus);
    g_object_unref(bus);

    // Until the loss is seen the call fails on the dead connection, then the
    // reconnection fails; the main context carries the closing notice.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string error = first.error();
    while (error == first.error() && std::chrono::steady_clock::now() < until) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        auto again = session->session_info();
        ASSERT_FALSE(again);
        error = again.error();
        if (error == first.error()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_NE(error, first.error());
    EXPECT_FALSE(session->session_info());
}

TEST(LoginSessionWithoutBus, AnUnreachableBusIsAnError) {
    auto session = system_session("unix:path=/nonexistent/tovel-test-bus");
    auto info = session->session_info();
    EXPECT_FALSE(info);
    EXPECT_FALSE(session->session_info());  // and again, without hanging
}

}  // namespace
}  // namespace tovel::platform
