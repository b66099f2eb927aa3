#pragma once
// The machine's power status in the shape the features read it: the AC line
// state, the battery flags and the battery percent, each one byte with the
// system's "unknown" value 255.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tovel::platform {

inline constexpr std::uint8_t kAcOffline = 0;
inline constexpr std::uint8_t kAcOnline = 1;
inline constexpr std::uint8_t kPowerUnknown = 255;

inline constexpr std::uint8_t kBatteryHigh = 0x01;
inline constexpr std::uint8_t kBatteryLow = 0x02;
inline constexpr std::uint8_t kBatteryCritical = 0x04;
inline constexpr std::uint8_t kBatteryCharging = 0x08;
inline constexpr std::uint8_t kNoSystemBattery = 0x80;

struct SystemPowerStatus {
    std::uint8_t ac_line = kPowerUnknown;
    std::uint8_t battery_flag = kPowerUnknown;
    std::uint8_t battery_percent = kPowerUnknown;
    std::uint8_t system_status_flag = 0;  // kBatterySaverOn while the power saver is on
};

inline constexpr std::uint8_t kBatterySaverOn = 1;

class Power {
  public:
    virtual ~Power() = default;
    // Nothing when the system cannot be asked.
    virtual std::optional<SystemPowerStatus> status() = 0;
};

inline constexpr const char* kPowerSupplyRoot = "/sys/class/power_supply";

// The machine's own power status, read from the power-supply folder (a test
// points `root` at a folder of its own).
std::unique_ptr<Power> system_power(std::filesystem::path root = kPowerSupplyRoot);

// `base` with the power saver read from power-profiles-daemon's active profile
// ("power-saver") on the system bus (`bus_address` empty), or on the bus a test
// names. No daemon: the saver is off.
std::unique_ptr<Power> with_power_profile(std::unique_ptr<Power> base, std::string bus_address = {});

}  // namespace tovel::platform
