#pragma once
// The tray icon's menu: built from locked mode, the island's pause, the
// Pomodoro run's status and the interface language, and rebuilt whenever one
// of them changes. "quit" and "updates" act here; every other item goes to the
// island page as the event "tray".
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"
#include "shell/shell.h"

namespace tovel::island {

inline constexpr std::string_view kTrayId = "tovel";

// What the menu shows besides locked mode and the language: the last state the
// island page gave. In memory only; everything starts anew with the program.
class TrayState {
  public:
    // Stores the status; false when it equals the stored one (byte for byte).
    bool set_pomodoro_status(std::string status);
    std::string pomodoro_status() const;
    // Stores the flag; false when it was already so.
    bool set_suspended(bool on) { return suspended_.exchange(on) != on; }
    bool suspended() const { return suspended_.load(); }

  private:
    mutable std::mutex mutex_;
    std::string pomodoro_;
    std::atomic<bool> suspended_{false};
};

// The menu in the interface language of this moment.
std::vector<shell::MenuItem> build_tray_menu(const TrayState& state);
// Puts a fresh menu on the tray icon "tovel"; nothing without the icon, and a
// menu that cannot be set leaves the old one.
void rebuild_tray_menu(shell::Shell& shell, const TrayState& state);

// A manual update check that tells the pages its outcome; started as a task.
using UpdateCheck = std::function<void()>;

struct TrayActions {
    core::Host& host;
    std::function<void(int)> exit;  // ends the event loop with the code
    std::function<void(std::function<void()>)> spawn;  // runs a task on the asynchronous runtime
    UpdateCheck check_for_update;
};

// The menu handler: "quit" exits with 0, "updates" starts the check without
// waiting for it, any other id is sent to the island as "tray".
void on_tray_menu_event(const TrayActions& actions, std::string_view id);

// pomodoro_tray and suspend_tray; the rows borrow the shell and the state.
std::vector<core::CommandSpec> tray_commands(shell::Shell& shell, TrayState& state);

}  // namespace tovel::island
