#pragma once
// The island drag: a short-lived thread ("tovel-island-drag") that follows the
// cursor every 8 ms while the left button is held and tells the island page
// ("drag-move", then one "drag-end"). The window itself stays where it is; the
// page moves the island it draws.
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "island/window_state.h"

namespace tovel::island {

inline constexpr std::chrono::milliseconds kDragPoll{8};
inline constexpr double kDragStep = 0.5;  // logical pixels on either axis

// One drag, on the calling thread, until the left button is up (or the pacer stops).
void run_island_drag(const WindowApp& app, core::IslandState& state, Pacer& pacer);

// The drag threads of one run; the destructor (or stop_all) ends and joins them.
class IslandDrags {
  public:
    IslandDrags() = default;
    IslandDrags(const IslandDrags&) = delete;
    IslandDrags& operator=(const IslandDrags&) = delete;
    ~IslandDrags() { stop_all(); }

    // Starts a drag thread; does not wait for it. A thread that cannot start is logged.
    void start(const WindowApp& app, std::shared_ptr<core::IslandState> state);
    void stop_all();

  private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<WindowThread>> threads_;
};

}  // namespace tovel::island
