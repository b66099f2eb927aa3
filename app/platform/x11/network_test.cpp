// The connection's cost from a network manager on a private D-Bus, served by
// a stand-in of the network manager's main object.
#include "platform/network.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>

#include "platform/x11/bus_testing.h"

namespace tovel::platform {
namespace {

constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.NetworkManager'>"
    "<property name='Metered' type='u' access='read'/></interface></node>";

// A network manager that answers Metered on a bus of the test's own.
class FakeNetworkManager {
  public:
    explicit FakeNetworkManager(const std::string& address)
        : service_(address, "org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager",
                   kIntrospection, [this] { return g_variant_new_uint32(metered_.load()); }) {}
    bool ready() const { return service_.ready(); }
    void set_metered(guint32 state) { metered_ = state; }

  private:
    std::atomic<guint32> metered_{0};
    test::FakeBusProperty service_;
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
