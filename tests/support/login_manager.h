#pragma once
// A login manager of the test's own: python3-dbusmock's logind template on a
// private bus that stands in for the system bus (DBUS_SYSTEM_BUS_ADDRESS
// points at it for its life), with one session "auto", the path a program
// asks for its own session by.
#include <sys/types.h>

#include <memory>
#include <string>

#include "support/session_bus.h"

namespace tovel::test {

class LoginManager {
  public:
    // Starts the bus, the manager and the session; throws when one of them
    // does not come up within 10 s.
    LoginManager();
    ~LoginManager();
    LoginManager(const LoginManager&) = delete;
    LoginManager& operator=(const LoginManager&) = delete;

    const std::string& address() const { return bus_->address(); }
    // The session's LockedHint, as the desktop sets it at the screen lock.
    bool set_locked(bool locked);

  private:
    std::unique_ptr<SessionBus> bus_;
    pid_t manager_ = -1;
};

}  // namespace tovel::test
