#pragma once
// How long the user has left the keyboard and mouse alone, as two readings of
// the system's millisecond tick (a 32-bit count that wraps after 49.7 days):
// the tick now and the tick of the last input. The idle time is their
// difference in 32-bit arithmetic, so it stays right across a wrap.
#include <cstdint>
#include <memory>
#include <optional>

namespace tovel::platform {

class Idle {
  public:
    virtual ~Idle() = default;
    virtual std::uint32_t tick_count() = 0;
    // The tick of the last key press or pointer move; nothing when the
    // system cannot tell.
    virtual std::optional<std::uint32_t> last_input_tick() = 0;
};

// Milliseconds since the last input, or nothing when it cannot be told. The
// input's tick is read first: the tick after it can only be later.
inline std::optional<std::uint32_t> idle_ms(Idle& idle) {
    const std::optional<std::uint32_t> last = idle.last_input_tick();
    if (!last) return std::nullopt;
    return static_cast<std::uint32_t>(idle.tick_count() - *last);
}

// The X display's own count (its screen-saver extension), on a connection of
// its own to the display that DISPLAY names.
std::unique_ptr<Idle> system_idle();

}  // namespace tovel::platform
