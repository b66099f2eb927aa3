#pragma once
// The stall watchdog: the command hook keeps the last eight commands, and the
// thread "tovel-stall-watch" posts a probe to the main thread and logs when it
// waits too long.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/command.h"

namespace tovel::core {

class Dispatcher;
class Host;

// Milliseconds on a monotonic clock whose zero is its first read in the process.
std::uint64_t now_ms();

struct StallClock {
    std::function<std::uint64_t()> now_ms;
    std::function<void(std::uint64_t)> sleep_ms;
    static StallClock system();  // now_ms() and a real sleep
};

// The last eight command names with the time each arrived, oldest first.
class CommandRing {
  public:
    static constexpr std::size_t kSize = 8;
    void record(std::string_view name, std::uint64_t at);
    // "name X.X s ago" for each entry, oldest first, joined by ", ".
    std::string describe(const std::function<std::uint64_t()>& now) const;

  private:
    struct Entry {
        std::string name;
        std::uint64_t at = 0;
    };
    mutable std::mutex mutex_;
    std::array<Entry, kSize> entries_;
    std::size_t first_ = 0;
    std::size_t count_ = 0;
};

struct StallState {
    explicit StallState(StallClock c = StallClock::system()) : clock(std::move(c)) {}
    StallClock clock;
    CommandRing recent_commands;
    std::atomic<std::uint64_t> last_answer_ms{0};
    // Set by the program on its way out: a probe posted to a main loop that has
    // already ended is never run nor dropped while the shell still holds it.
    std::atomic<bool> stopping{false};
};

inline constexpr std::uint64_t kStallCheckMs = 250;
// A probe every 500 ms.
inline constexpr std::uint64_t kStallProbeMs = 2 * kStallCheckMs;
inline constexpr std::uint64_t kStallReportMs = 1501;

// The shell's command handler: records the command, then dispatches it.
bool record_command(StallState& state, const Dispatcher& dispatcher, Invocation inv,
                    Responder respond);

// The watchdog thread's body. Returns, without a log line, once the main
// thread's loop refuses a probe or drops one unrun, or `stopping` is set.
void run_stall_watch(Host& host, StallState& state);

// Stamps last_answer_ms and starts "tovel-stall-watch" (logged when it cannot start).
std::expected<std::thread, std::string> start_stall_watch(Host& host, StallState& state);

}  // namespace tovel::core
