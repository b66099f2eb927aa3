// The session's lock state from a login manager on a private D-Bus, served by
// a stand-in of the login manager's session object.
#include "platform/session.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <thread>

#include "platform/x11/bus_testing.h"

namespace tovel::platform {
namespace {

constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.login1.Session'>"
    "<property name='LockedHint' type='b' access='read'/>"
    "<property name='Timestamp' type='t' access='read'/></interface></node>";

// A login manager that answers LockedHint and Timestamp (microseconds) on a
// bus of the test's own.
class FakeLoginManager {
  public:
    explicit FakeLoginManager(const std::string& address)
        : service_(address, "org.freedesktop.login1", "/org/freedesktop/login1/session/auto",
                   kIntrospection, [this](const std::string& property) {
                       if (property == "Timestamp") return g_variant_new_uint64(timestamp_.load());
                       return g_variant_new_boolean(locked_.load());
                   }) {}
    bool ready() const { return service_.ready(); }
    void set_locked(bool locked) { locked_ = locked; }
    void set_timestamp(std::uint64_t microseconds) { timestamp_ = microseconds; }

  private:
    std::atomic<bool> locked_{false};
    std::atomic<std::uint64_t> timestamp_{0};
    test::FakeBusProperty service_;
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

TEST_F(LoginSession, TheTimestampBecomesTheLogonTimeInWholeSeconds) {
    auto session = system_session(address);
    EXPECT_EQ(session->logon_time(), std::nullopt);  // nobody answers yet
    FakeLoginManager manager(address);
    ASSERT_TRUE(manager.ready());
    const struct {
        std::uint64_t microseconds;
        std::optional<std::int64_t> seconds;
    } cases[] = {
        {1'766'700'000'999'999, 1'766'700'000},  // cut, never rounded up
        {1'000'000, 1},
        {999'999, std::nullopt},  // not a whole second after 1970: no logon time
        {0, std::nullopt},        // the manager does not know
    };
    for (const auto& c : cases) {
        manager.set_timestamp(c.microseconds);
        EXPECT_EQ(session->logon_time(), c.seconds) << c.microseconds;
    }
    // Both answers come over the one connection, one after the other.
    manager.set_timestamp(5'000'000);
    manager.set_locked(true);
    EXPECT_EQ(session->session_info()->session_flags, WTS_SESSIONSTATE_LOCK);
    EXPECT_EQ(session->logon_time(), 5);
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
    EXPECT_EQ(session->logon_time(), std::nullopt);
    EXPECT_FALSE(session->session_info());  // and again, without hanging
}

}  // namespace
}  // namespace tovel::platform
