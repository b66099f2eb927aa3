#pragma once
// The application state that command handlers receive: the island's live state,
// the pause flag of the background work, the stall watchdog's command ring and
// the platform services the core's commands use. Built once at start-up; lives
// until the process ends.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/autostart.h"
#include "core/page_paths.h"
#include "core/stall.h"

namespace tovel::platform {
class Autostart;
class Power;
}  // namespace tovel::platform

namespace tovel::core {

class Host;
class Runtime;

// A mutex-guarded open/closed flag that waiters block on until it opens.
class PollGate {
  public:
    PollGate();
    ~PollGate();
    PollGate(const PollGate&) = delete;
    PollGate& operator=(const PollGate&) = delete;
    void set(bool open);
    bool is_open() const;
    // True when the gate is open by the deadline.
    bool wait_open(std::chrono::milliseconds deadline) const;
    // Readable after each set() until drained, so the one thread that waits for
    // the gate can sleep on it beside its other descriptors; -1 when none could be made.
    int bell() const { return bell_; }
    void drain_bell() const;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    bool open_ = false;
    int bell_ = -1;
};

struct IslandRect {
    double x = 0, y = 0, width = 0, height = 0;
};

// The island's live state, shared between Shared, the set-up step and the
// cursor-poll thread.
struct IslandState {
    std::mutex rect_mutex;
    IslandRect rect;  // guarded by rect_mutex
    // The part of the page the window shows (page coordinates), once the page
    // has said; until then the window covers the work area. Guarded by rect_mutex.
    std::optional<IslandRect> view;
    // Where the window was last placed (physical pixels): the cursor is measured
    // from there at once, before the window system reports the move. Guarded by rect_mutex.
    std::optional<std::pair<int, int>> placed_at;
    PollGate gate;    // closed
    std::atomic<bool> collapsed{true};
    std::atomic<bool> click_through{false};
};

// Which power source the last battery reading saw.
enum class PowerSeen : std::uint8_t { nothing = 0, ac = 1, battery = 2 };

struct Shared {
    Shared(Host& host, Runtime& runtime, platform::Power& power, platform::Autostart& autostart)
        : host(host), runtime(runtime), power(power), autostart(autostart) {}
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    Host& host;
    Runtime& runtime;
    platform::Power& power;

    std::shared_ptr<IslandState> island_state = std::make_shared<IslandState>();

    // The settings record joins here behind its own mutex; handlers lock it
    // only while they read or change it.

    // Read without a lock by the pollers, the inbox refresh and the plan-usage query.
    std::atomic<bool> background_paused{false};
    std::atomic<PowerSeen> last_power_state{PowerSeen::nothing};

    StallState stall;
    // What the drop target and the agents' hooks handed the pages.
    std::shared_ptr<PagePaths> page_paths = std::make_shared<PagePaths>();
    AutostartApplier autostart;

    // Asks the shell's event loop to end with the exit code; false when the
    // loop is already gone. Wired by the shell.
    std::function<bool(int)> request_exit;
    // Ends the process at once (quit_app's fallback when no loop is left).
    std::function<void(int)> exit_now = [](int code) { std::quick_exit(code); };
};

}  // namespace tovel::core
