#pragma once
// What the features ask of the network connection: whether it is metered (a
// phone's hotspot or a data plan), so that large downloads can ask first.
#include <memory>
#include <string>

namespace tovel::platform {

class Network {
  public:
    virtual ~Network() = default;
    // False when nothing can tell.
    virtual bool metered() = 0;
};

// The network manager's answer on the system bus: its primary connection
// metered, or guessed so. Without a network manager nothing is metered.
// `bus_address` names another bus, for tests; empty is the system bus.
std::unique_ptr<Network> system_network(std::string bus_address = {});

}  // namespace tovel::platform
