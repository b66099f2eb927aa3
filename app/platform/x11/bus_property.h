#pragma once
// One property of a system service, read over D-Bus.
#include <gio/gio.h>

#include <expected>
#include <mutex>
#include <string>

namespace tovel::platform {

// Reads over a connection of its own: the shared system-bus connection ends the
// process when the bus goes away, and a restart of the bus must not. A closed
// connection is made again on the next read. Callable from any thread.
class BusProperty {
  public:
    // `address` empty is the system bus.
    BusProperty(std::string address, std::string service, std::string path, std::string interface,
                std::string property);
    ~BusProperty();
    BusProperty(const BusProperty&) = delete;
    BusProperty& operator=(const BusProperty&) = delete;

    // The property's value, which the caller unreferences, or why there is none.
    std::expected<GVariant*, std::string> read();
    // Another property of the same object, over the same connection.
    std::expected<GVariant*, std::string> read(const std::string& property);

  private:
    bool connect();

    std::string address_, service_, path_, interface_, property_;
    std::mutex mutex_;
    GDBusConnection* bus_ = nullptr;
    std::string error_;  // why the last connection failed
};

}  // namespace tovel::platform
