#pragma once
// The task runner's native side: the stop key (Esc pressed twice while a task
// runs sends "pc-stop" to every window) and the task history file.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/command.h"
#include "core/json.h"

namespace tovel::core {
class Host;
}

namespace tovel::pc {

using Clock = std::chrono::steady_clock;

inline constexpr std::chrono::milliseconds kEscPoll{30};
inline constexpr std::chrono::milliseconds kDoublePress{600};

// Two presses of a key less than 600 ms apart, read from its state at each poll.
class DoublePress {
  public:
    // The key's state now; true when this press completes a double press
    // (both presses are then forgotten).
    bool feed(bool down, Clock::time_point now);

  private:
    bool was_down_ = false;
    // Not an optional: GCC 12 takes one read here for possibly unset and
    // stops the optimised build.
    bool pressed_ = false;  // first_ holds the first press
    Clock::time_point first_{};
};

struct EscapeWatchParts {
    std::function<bool()> esc_down;
    std::function<void()> stop;  // sends "pc-stop"
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    std::chrono::milliseconds poll = kEscPoll;
};

// At most one thread "tovel-pc-watch", running while the flag is set.
class EscapeWatch {
  public:
    explicit EscapeWatch(EscapeWatchParts parts);
    ~EscapeWatch();
    EscapeWatch(const EscapeWatch&) = delete;
    EscapeWatch& operator=(const EscapeWatch&) = delete;

    // true sets the flag and starts the thread unless the flag was set; false
    // clears it and the thread ends at its next poll. A thread that cannot
    // start is logged and the flag stays set.
    void set(bool on);
    bool watching() const;
    // How many threads were started, and whether one runs now (for tests).
    int started() const;
    bool running() const;
    // Waits until no thread runs, up to the deadline; false when one still runs.
    bool wait_ended(std::chrono::milliseconds within);

  private:
    void body(std::uint64_t generation);

    EscapeWatchParts parts_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool watching_ = false;
    bool running_ = false;
    int started_ = 0;
    std::uint64_t generation_ = 0;
    std::thread thread_;
};

// data_dir / "pc-history.json".
std::filesystem::path pc_history_path();
// The stored value; [] when the file is missing, unreadable or damaged (a damaged file is set
// aside).
core::Json pc_history_load();
// Writes the value compactly; the write's error text on failure.
std::optional<std::string> pc_history_save(const core::Json& list);

// pc_watch_escape, pc_history_load and pc_history_save.
std::vector<core::CommandSpec> task_command_rows(std::shared_ptr<EscapeWatch> watch);

// The watch of the real key state, emitting "pc-stop" to every window.
std::shared_ptr<EscapeWatch> escape_watch(std::function<bool()> esc_down, core::Host& host);

}  // namespace tovel::pc
