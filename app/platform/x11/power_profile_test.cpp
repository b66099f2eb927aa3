// The power saver from a power-profiles-daemon stand-in on a private D-Bus.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>

#include "platform/fake/power.h"
#include "platform/power.h"
#include "platform/x11/bus_testing.h"

namespace tovel::platform {
namespace {

constexpr const char* kIntrospection =
    "<node><interface name='net.hadess.PowerProfiles'>"
    "<property name='ActivePowerProfile' type='s' access='read'/></interface></node>";

class PowerProfile : public ::testing::Test {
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
    void set_profile(std::string p) {
        std::lock_guard lock(mutex_);
        profile_ = std::move(p);
    }
    std::unique_ptr<test::FakeBusProperty> daemon() {
        return std::make_unique<test::FakeBusProperty>(
            address, "net.hadess.PowerProfiles", "/net/hadess/PowerProfiles", kIntrospection,
            [this]() {
                std::lock_guard lock(mutex_);
                return g_variant_new_string(profile_.c_str());
            });
    }
    GTestDBus* bus_ = nullptr;
    std::string address;
    std::mutex mutex_;
    std::string profile_ = "balanced";
};

TEST_F(PowerProfile, OnlyThePowerSaverProfileSetsTheSaverFlag) {
    auto base = std::make_unique<fake::FakePower>();
    base->set(SystemPowerStatus{kAcOffline, kBatteryHigh, 80});
    auto power = with_power_profile(std::move(base), address);
    // No daemon on the bus: the machine's status as it is, saver off.
    auto none = power->status();
    ASSERT_TRUE(none);
    EXPECT_EQ(none->system_status_flag, 0);
    EXPECT_EQ(none->ac_line, kAcOffline);

    auto service = daemon();
    ASSERT_TRUE(service->ready());
    const struct {
        const char* profile;
        std::uint8_t flag;
    } cases[] = {{"balanced", 0}, {"performance", 0}, {"power-saver", kBatterySaverOn}, {"", 0}};
    for (const auto& c : cases) {
        set_profile(c.profile);
        auto s = power->status();
        ASSERT_TRUE(s) << c.profile;
        EXPECT_EQ(s->system_status_flag, c.flag) << c.profile;
        EXPECT_EQ(s->battery_percent, 80) << c.profile;
    }
}

TEST_F(PowerProfile, TheSaverCountsWhereTheMachineCannotBeAsked) {
    auto power = with_power_profile(std::make_unique<fake::FakePower>(), address);
    EXPECT_FALSE(power->status());  // nothing known at all
    auto service = daemon();
    ASSERT_TRUE(service->ready());
    set_profile("power-saver");
    auto s = power->status();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->system_status_flag, kBatterySaverOn);
    EXPECT_EQ(s->ac_line, kPowerUnknown);
}

}  // namespace
}  // namespace tovel::platform
