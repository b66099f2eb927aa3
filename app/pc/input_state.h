#pragma once
// The one sender of the PC actions' synthetic keyboard and mouse input, and
// the state those actions share: the window the assistant works in (the
// marked window), the tick of the program's own last input and the tick the
// pages last marked. Ticks are the system's 32-bit millisecond count, which
// wraps; every comparison of two ticks says how it reads them.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>

#include "platform/idle.h"
#include "platform/input.h"
#include "platform/top_windows.h"

namespace tovel::platform {
class Desktop;
}

namespace tovel::pc {

using platform::InputRecord;
using platform::WindowHandle;

InputRecord key_press(std::uint16_t vk);
InputRecord key_release(std::uint16_t vk);
// One UTF-16 code unit typed as itself.
InputRecord unit_press(std::uint16_t unit);
InputRecord unit_release(std::uint16_t unit);
InputRecord mouse_input(std::int32_t dx, std::int32_t dy, std::uint32_t data, std::uint32_t flags);

// Process-wide for the run: the slot is locked for each single read or
// write, the ticks are plain atomics.
class InputState {
  public:
    std::optional<WindowHandle> marked_front_window() const;
    void mark_front_window(WindowHandle window);
    std::uint32_t own_input_tick() const { return own_input_tick_.load(); }
    void set_own_input_tick(std::uint32_t tick) { own_input_tick_.exchange(tick); }
    std::uint32_t input_mark_tick() const { return input_mark_tick_.load(); }
    void set_input_mark_tick(std::uint32_t tick) { input_mark_tick_.exchange(tick); }

  private:
    mutable std::mutex mutex_;
    std::optional<WindowHandle> marked_;
    std::atomic<std::uint32_t> own_input_tick_{0};
    std::atomic<std::uint32_t> input_mark_tick_{0};
};

// What the PC input actions act on: the other programs' windows, the desktop,
// the sender, the tick count with the last input's tick (`clock`), and how
// they sleep. Tests give fakes and a sleep that moves the fake tick.
struct InputDesk {
    platform::TopWindows& windows;
    platform::Desktop& desktop;
    platform::KeySender& sender;
    platform::Idle& clock;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::uint32_t own_pid = 0;
    InputState& state;
};

// The thread's sleep.
std::function<void(std::chrono::milliseconds)> real_sleep();

// Whether tick `a` comes after tick `b`: their signed 32-bit difference.
inline bool tick_after(std::uint32_t a, std::uint32_t b) {
    return static_cast<std::int32_t>(a - b) > 0;
}

// Sends the events in order: a key press and the release right after it go
// out together, everything else alone, with a 6 ms pause after each sending.
void send_inputs(InputDesk& desk, std::span<const InputRecord> events);

// own_input_tick <- the tick now.
void record_own_input(InputDesk& desk);

}  // namespace tovel::pc
