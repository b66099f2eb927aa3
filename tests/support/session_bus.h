#pragma once
// A D-Bus session bus of the test's own in a temporary folder, with nothing
// to start on demand: only what the test starts runs on it. The process's
// DBUS_SESSION_BUS_ADDRESS (or the variable given, such as
// DBUS_SYSTEM_BUS_ADDRESS for a bus that stands in for the system's) points
// at it for the bus's life.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace tovel::test {

class SessionBus {
  public:
    // Starts dbus-daemon; throws when it does not come up.
    explicit SessionBus(std::string variable = "DBUS_SESSION_BUS_ADDRESS");
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    const std::string& address() const { return address_; }
    // A folder of the bus's own, removed with it.
    const std::filesystem::path& root() const { return root_; }

  private:
    std::filesystem::path root_;
    std::string variable_;
    std::string address_;
    pid_t bus_ = -1;
    std::optional<std::string> saved_address_;
};

}  // namespace tovel::test
