#pragma once
// The cursor watch of the expanded island: while the island's gate is open it
// ticks every 16 ms, lets clicks pass everywhere but over the drawn island
// (click-through), reports the cursor ("cursor") and presses outside the
// island ("click-outside") to the pages, and notices a changed display
// ("screen-changed"). A mouse hook on a thread of its own ("tovel-click-watch")
// catches presses that begin and end between two ticks.
//
// A tick looks only when the desktop's events say something may have changed
// (the pointer, the island window, the display), on a connection of the
// watch's own, and wakes the main thread only for what changed. Every 30th
// tick looks anyway, for a pointer moved by a program rather than a device,
// which no event announces. At rest the ticks between two thirtieth ones pass
// in one wait, which the desktop's news or a change of the gate cuts short.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "island/placement.h"
#include "island/window_state.h"

namespace tovel::island {

inline constexpr std::chrono::milliseconds kCursorTick{16};
inline constexpr int kDisplayCheckEvery = 30;  // ticks
inline constexpr double kOverMargin = 14;      // logical pixels around the island
inline constexpr double kNearMargin = 80;      // the same while the left button is down

// Set by the mouse hook on a press, taken by the cursor watch; process-wide.
std::atomic<bool>& click_seen();
// The hook procedure: a left, right or middle press sets click_seen.
void click_hook_proc(int code, std::uint32_t message);

// Whether p lies in the island rectangle grown by `margin`; never without a shape.
bool within_island(const core::IslandRect& rect, platform::Point p, double margin);

struct CursorWatchHooks {
    // Queued onto the main thread after every press (the island's drop target).
    std::function<void()> refresh_drop_target;
};

class CursorWatch {
  public:
    CursorWatch(WindowApp app, std::shared_ptr<core::IslandState> state, CursorWatchHooks hooks,
                Pacer& pacer);
    ~CursorWatch();
    CursorWatch(const CursorWatch&) = delete;
    CursorWatch& operator=(const CursorWatch&) = delete;

    // The thread's loop: wait for the gate, then tick until it closes; until the pacer stops.
    void run();
    // After the gate opened: starts the click watcher and waits for its report,
    // and makes the next tick report afresh.
    void gate_opened();
    // One tick; false when the gate was found closed (polling ends) or the pacer stopped.
    bool tick();
    // Tells the click watcher to end and waits for it.
    void end_click_watch();

  private:
    void display_check();
    void evaluate(const platform::DesktopChanges& changes);
    platform::DesktopChanges take_changes();
    std::optional<platform::PointerState> read_pointer();

    WindowApp app_;
    std::shared_ptr<core::IslandState> state_;
    CursorWatchHooks hooks_;
    Pacer& pacer_;

    platform::Point last_{std::numeric_limits<double>::lowest(),
                          std::numeric_limits<double>::lowest()};
    bool previous_down_ = false;
    // The island's rectangle and its window's corner the last answer was found from.
    struct Judged {
        double x = 0, y = 0, width = 0, height = 0;
        int window_x = 0, window_y = 0;
        bool operator==(const Judged&) const = default;
    };
    Judged judged_;
    std::uint64_t ticks_ = 0;
    struct Layout {
        Area area;
        double scale = 1;
        bool operator==(const Layout&) const = default;
    };
    std::optional<Layout> layout_;
    // What the next display check must look at again.
    bool display_dirty_ = true;
    bool pointer_moved_since_check_ = true;
    std::string checked_screen_;
    std::shared_ptr<platform::MouseHook> click_watch_;
    std::thread click_thread_;
    // Made each time the gate opens; without one every tick looks.
    std::unique_ptr<platform::PointerWatch> pointer_watch_;
    // The island window's outer position and scale, read again when it changes.
    struct Place {
        int x = 0, y = 0;
        double scale = 1;
    };
    std::optional<Place> place_;
    platform::WindowHandle followed_ = 0;
    // The last tick looked at the window or the pointer.
    bool looked_ = false;
    // The desktop's news that a look left in the connection's queue, where no
    // wait would see it: taken at once, for the next tick.
    std::optional<platform::DesktopChanges> carried_;
    bool resting_ = false;
};

// Starts "tovel-cursor-poll" over the island's state.
std::expected<std::unique_ptr<WindowThread>, std::string> start_cursor_poll(
    const WindowApp& app, std::shared_ptr<core::IslandState> state, CursorWatchHooks hooks = {});

}  // namespace tovel::island
