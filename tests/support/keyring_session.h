#pragma once
// A D-Bus session of the test's own with a real gnome-keyring-daemon on it,
// its login keyring made and unlocked with a test password in a temporary
// home. The process's DBUS_SESSION_BUS_ADDRESS points at it for the session's
// life; the user's own session and keyring are never touched.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/programs.h"
#include "support/session_bus.h"

namespace tovel::test {

class KeyringSession {
  public:
    // Starts the bus and the keyring; throws when either does not come up.
    KeyringSession();
    ~KeyringSession();
    KeyringSession(const KeyringSession&) = delete;
    KeyringSession& operator=(const KeyringSession&) = delete;

    const std::string& bus_address() const { return address_; }
    pid_t keyring_pid() const { return keyring_; }
    // Ends the keyring daemon and waits for it (the bus stays).
    void stop_keyring();
    // Starts it again, unlocking the same keyring.
    void start_keyring();
    // Locks the login keyring, as the desktop does on a timeout or at the
    // screen lock; the next start_keyring unlocks it.
    bool lock_keyring();
    // Runs secret-tool with the arguments on this session; its standard output,
    // or nothing when it fails or does not end within 10 s.
    std::optional<std::string> secret_tool(const std::vector<std::string>& args,
                                           const std::string& input = {});

  private:
    std::unique_ptr<SessionBus> bus_;
    std::filesystem::path root_;
    std::string address_;
    pid_t keyring_ = -1;
};

// The one session of a test program, started before its first test and ended
// after its last (the GLib bus connection of the process outlives a test).
// None when TOVEL_TEST_NO_SESSION_BUS is set. Call once, from a static
// initializer of the test file.
bool add_keyring_environment();
KeyringSession* keyring_session();

}  // namespace tovel::test
