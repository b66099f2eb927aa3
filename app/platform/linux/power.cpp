#include "platform/power.h"

#include <charconv>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/files.h"

namespace tovel::platform {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> read_value(const fs::path& dir, const char* name) {
    std::error_code ec;
    auto text = files::read_all(dir / name, ec);
    if (!text) return std::nullopt;
    std::string_view v = *text;
    while (!v.empty() && (v.back() == '\n' || v.back() == ' ' || v.back() == '\r'))
        v.remove_suffix(1);
    return std::string(v);
}

std::optional<int> read_int(const fs::path& dir, const char* name) {
    auto text = read_value(dir, name);
    if (!text) return std::nullopt;
    int n = 0;
    auto [end, err] = std::from_chars(text->data(), text->data() + text->size(), n);
    if (err != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return n;
}

// Reads the supplies the kernel lists: adapters ("Mains", "USB", "Wireless")
// give the AC line, system batteries (not a mouse's, scope "Device") the percent.
class SysfsPower : public Power {
  public:
    explicit SysfsPower(fs::path root) : root_(std::move(root)) {}

    std::optional<SystemPowerStatus> status() override {
        std::error_code ec;
        auto entries = files::list_dir(root_, ec);
        if (!entries) return std::nullopt;

        bool any_adapter = false, adapter_online = false;
        int batteries = 0, percent_sum = 0, percent_count = 0;
        bool charging = false, discharging = false, full = false;
        for (const auto& entry : *entries) {
            const fs::path dir = entry.path();
            auto type = read_value(dir, "type");
            if (!type) continue;
            if (*type == "Mains" || type->starts_with("USB") || *type == "Wireless") {
                any_adapter = true;
                if (read_int(dir, "online").value_or(0) == 1) adapter_online = true;
            } else if (*type == "Battery") {
                if (read_value(dir, "scope").value_or("") == "Device") continue;
                if (read_int(dir, "present").value_or(1) == 0) continue;
                ++batteries;
                if (auto c = read_int(dir, "capacity"); c && *c >= 0 && *c <= 100) {
                    percent_sum += *c;
                    ++percent_count;
                }
                const std::string st = read_value(dir, "status").value_or("");
                if (st == "Charging") charging = true;
                if (st == "Discharging") discharging = true;
                if (st == "Full" || st == "Not charging") full = true;
            }
        }

        SystemPowerStatus s;
        if (any_adapter)
            s.ac_line = adapter_online ? kAcOnline : kAcOffline;
        else if (discharging)
            s.ac_line = kAcOffline;
        else if (charging || full)
            s.ac_line = kAcOnline;

        if (batteries == 0) {
            s.battery_flag = kNoSystemBattery;
        } else if (percent_count > 0) {
            const int p = percent_sum / percent_count;
            s.battery_percent = static_cast<std::uint8_t>(p);
            s.battery_flag = p > 66   ? kBatteryHigh
                             : p < 5  ? kBatteryLow | kBatteryCritical
                             : p < 33 ? kBatteryLow
                                      : 0;
            if (charging) s.battery_flag |= kBatteryCharging;
        }
        return s;
    }

  private:
    fs::path root_;
};

}  // namespace

std::unique_ptr<Power> system_power(fs::path root) {
    return std::make_unique<SysfsPower>(std::move(root));
}

}  // namespace tovel::platform
