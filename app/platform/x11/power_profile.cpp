#include <memory>
#include <string>

#include "platform/power.h"
#include "platform/x11/bus_property.h"

namespace tovel::platform {

namespace {

// The power saver as power-profiles-daemon tells it, over the machine's own status.
class ProfilePower : public Power {
  public:
    ProfilePower(std::unique_ptr<Power> base, std::string address)
        : base_(std::move(base)),
          profile_(std::move(address), "net.hadess.PowerProfiles", "/net/hadess/PowerProfiles",
                   "net.hadess.PowerProfiles", "ActivePowerProfile") {}

    std::optional<SystemPowerStatus> status() override {
        auto s = base_->status();
        auto value = profile_.read();
        if (!value) return s;
        bool saver = false;
        if (g_variant_is_of_type(*value, G_VARIANT_TYPE_STRING))
            saver = std::string(g_variant_get_string(*value, nullptr)) == "power-saver";
        g_variant_unref(*value);
        if (!saver) return s;
        SystemPowerStatus out = s.value_or(SystemPowerStatus{});
        out.system_status_flag |= kBatterySaverOn;
        return out;
    }

  private:
    std::unique_ptr<Power> base_;
    BusProperty profile_;
};

}  // namespace

std::unique_ptr<Power> with_power_profile(std::unique_ptr<Power> base, std::string bus_address) {
    return std::make_unique<ProfilePower>(std::move(base), std::move(bus_address));
}

}  // namespace tovel::platform
