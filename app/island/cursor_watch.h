#pragma once
// The cursor watch of the expanded island: while the island's gate is open it
// looks at the cursor every 16 ms, lets clicks pass everywhere but over the
// drawn island (click-through), reports the cursor ("cursor") and presses
// outside the island ("click-outside") to the pages, and notices a changed
// display ("screen-changed"). A mouse hook on a thread of its own
// ("tovel-click-watch") catches presses that begin and end between two looks.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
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
    void evaluate();

    WindowApp app_;
    std::shared_ptr<core::IslandState> state_;
    CursorWatchHooks hooks_;
    Pacer& pacer_;

    platform::Point last_{std::numeric_limits<double>::lowest(),
                          std::numeric_limits<double>::lowest()};
    bool previous_down_ = false;
    std::uint64_t ticks_ = 0;
    struct Layout {
        Area area;
        double scale = 1;
        bool operator==(const Layout&) const = default;
    };
    std::optional<Layout> layout_;
    std::shared_ptr<platform::MouseHook> click_watch_;
    std::thread click_thread_;
};

// Starts "tovel-cursor-poll" over the island's state.
std::expected<std::unique_ptr<WindowThread>, std::string> start_cursor_poll(
    const WindowApp& app, std::shared_ptr<core::IslandState> state, CursorWatchHooks hooks = {});

}  // namespace tovel::island
