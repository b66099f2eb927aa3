#pragma once
// A notification server on a private session bus (python3-dbusmock's
// notification-daemon template, or another server program), and the real
// senders: notify-send for Notify, gdbus for closing and for the server's
// NotificationClosed signal.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/session_bus.h"

namespace tovel::test {

class NotificationServer {
  public:
    // Starts the bus and the server; throws when either does not come up
    // within 10 s. An empty `server` starts dbusmock's template.
    explicit NotificationServer(std::vector<std::string> server = {});
    ~NotificationServer();
    NotificationServer(const NotificationServer&) = delete;
    NotificationServer& operator=(const NotificationServer&) = delete;

    // notify-send with the options and texts; the id the server gave.
    std::optional<std::uint32_t> send(const std::vector<std::string>& args);
    // A client's CloseNotification call.
    bool close(std::uint32_t id);
    // The server's NotificationClosed signal (dbusmock only).
    bool emit_closed(std::uint32_t id, std::uint32_t reason);

  private:
    std::unique_ptr<SessionBus> bus_;
    pid_t server_ = -1;
};

}  // namespace tovel::test
