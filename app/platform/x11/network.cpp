// The connection's cost on this machine: NetworkManager's Metered property
// (the primary connection's), asked over D-Bus.
#include "platform/network.h"

#include <gio/gio.h>

#include <utility>

#include "platform/x11/bus_property.h"

namespace tovel::platform {

namespace {

// NetworkManager's metered states.
constexpr guint32 kMeteredYes = 1;
constexpr guint32 kMeteredGuessYes = 3;

class ManagedNetwork : public Network {
  public:
    explicit ManagedNetwork(std::string address)
        : metered_(std::move(address), "org.freedesktop.NetworkManager",
                   "/org/freedesktop/NetworkManager", "org.freedesktop.NetworkManager",
                   "Metered") {}

    bool metered() override {
        auto value = metered_.read();
        if (!value) return false;
        bool out = false;
        if (g_variant_is_of_type(*value, G_VARIANT_TYPE_UINT32)) {
            const guint32 state = g_variant_get_uint32(*value);
            out = state == kMeteredYes || state == kMeteredGuessYes;
        }
        g_variant_unref(*value);
        return out;
    }

  private:
    BusProperty metered_;
};

}  // namespace

std::unique_ptr<Network> system_network(std::string bus_address) {
    return std::make_unique<ManagedNetwork>(std::move(bus_address));
}

}  // namespace tovel::platform
