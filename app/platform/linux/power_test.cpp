#include "platform/power.h"

#include <gtest/gtest.h>

#include <map>

#include "support/temp_env.h"

namespace tovel::platform {
namespace {

namespace fs = std::filesystem;

// A power-supply folder: supply name -> {file -> content}.
using Supplies = std::map<std::string, std::map<std::string, std::string>>;

TEST(SystemPower, ReadsThePowerSupplyFolder) {
    struct Case {
        std::string name;
        Supplies supplies;
        std::uint8_t ac, flag, percent;
    };
    const std::map<std::string, std::string> ac_on = {{"type", "Mains\n"}, {"online", "1\n"}};
    const std::map<std::string, std::string> ac_off = {{"type", "Mains\n"}, {"online", "0\n"}};
    auto battery = [](std::string capacity, std::string status) {
        return std::map<std::string, std::string>{{"type", "Battery\n"},
                                                  {"present", "1\n"},
                                                  {"capacity", capacity + "\n"},
                                                  {"status", status + "\n"}};
    };
    const Case cases[] = {
        {"desktop", {{"AC", ac_on}}, kAcOnline, kNoSystemBattery, kPowerUnknown},
        {"nothing listed", {}, kPowerUnknown, kNoSystemBattery, kPowerUnknown},
        {"laptop charging",
         {{"AC", ac_on}, {"BAT0", battery("80", "Charging")}},
         kAcOnline,
         kBatteryHigh | kBatteryCharging,
         80},
        {"laptop on battery",
         {{"AC", ac_off}, {"BAT0", battery("20", "Discharging")}},
         kAcOffline,
         kBatteryLow,
         20},
        {"almost empty",
         {{"AC", ac_off}, {"BAT0", battery("3", "Discharging")}},
         kAcOffline,
         kBatteryLow | kBatteryCritical,
         3},
        {"usb-c adapter",
         {{"ucsi", {{"type", "USB\n"}, {"online", "1\n"}}}, {"BAT0", battery("50", "Full")}},
         kAcOnline,
         0,
         50},
        {"no adapter listed: the battery tells",
         {{"BAT0", battery("50", "Discharging")}},
         kAcOffline,
         0,
         50},
        {"two batteries",
         {{"AC", ac_on}, {"BAT0", battery("40", "Full")}, {"BAT1", battery("61", "Full")}},
         kAcOnline,
         0,
         50},
        {"a mouse battery is not the system's",
         {{"AC", ac_on},
          {"hid-mouse", {{"type", "Battery\n"}, {"scope", "Device\n"}, {"capacity", "10\n"}}}},
         kAcOnline,
         kNoSystemBattery,
         kPowerUnknown},
        {"battery slot empty",
         {{"AC", ac_on}, {"BAT0", {{"type", "Battery\n"}, {"present", "0\n"}}}},
         kAcOnline,
         kNoSystemBattery,
         kPowerUnknown},
        {"battery without a percent",
         {{"AC", ac_on}, {"BAT0", {{"type", "Battery\n"}, {"status", "Full\n"}}}},
         kAcOnline,
         kPowerUnknown,
         kPowerUnknown},
        {"nonsense percent",
         {{"AC", ac_on}, {"BAT0", battery("250", "Full")}},
         kAcOnline,
         kPowerUnknown,
         kPowerUnknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempEnv env;
        const fs::path root = env.root() / "power_supply";
        fs::create_directories(root);
        for (const auto& [supply, values] : c.supplies) {
            for (const auto& [file, content] : values)
                test::write_file(root / supply / file, content);
        }
        auto s = system_power(root)->status();
        ASSERT_TRUE(s);
        EXPECT_EQ(s->ac_line, c.ac);
        EXPECT_EQ(s->battery_flag, c.flag);
        EXPECT_EQ(s->battery_percent, c.percent);
    }
}

TEST(SystemPower, AFolderThatCannotBeReadIsNoAnswer) {
    test::TempEnv env;
    EXPECT_FALSE(system_power(env.root() / "missing")->status());
}

}  // namespace
}  // namespace tovel::platform
