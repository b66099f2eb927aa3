#include "island/drag.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <tuple>
#include <utility>

#include "core/events.h"

namespace tovel::island {

namespace {

core::Json coordinate(double v) { return std::isnan(v) ? core::Json(nullptr) : core::Json(v); }

}  // namespace

void run_island_drag(const WindowApp& app, core::IslandState& state, Pacer& pacer) {
    shell::Shell& shell = app.shell;
    if (!island_drag_active().exchange(true)) {
        if (!shell.has_window(kIslandLabel)) {
            island_drag_active() = false;
        } else {
            constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
            platform::Point last{kNone, kNone};
            while (true) {
                const bool down = app.desktop.left_button_down();
                auto info =
                    call_on_main(shell, [&shell] { return shell.window_info(kIslandLabel); });
                auto cursor = cursor_pos(app.desktop);
                if (!info || !*info || !cursor) {
                    if (!down || !pacer.sleep_for(kDragPoll)) break;
                    continue;
                }
                const double scale = (*info)->scale > 0 ? (*info)->scale : 1;
                auto [wx, wy] = std::pair{(*info)->x, (*info)->y};
                {
                    std::lock_guard lock(state.rect_mutex);
                    if (state.placed_at) std::tie(wx, wy) = *state.placed_at;
                }
                const platform::Point p{(cursor->x - wx) / scale, (cursor->y - wy) / scale};
                const bool moved = std::isnan(last.x) || std::abs(p.x - last.x) >= kDragStep ||
                                   std::abs(p.y - last.y) >= kDragStep;
                last = p;
                if (!down) break;
                if (moved)
                    (void)core::emit_island(shell, "drag-move", core::Json{{"x", p.x}, {"y", p.y}});
                if (!pacer.sleep_for(kDragPoll)) break;
            }
            (void)core::emit_island(
                shell, "drag-end",
                core::Json{{"x", coordinate(last.x)}, {"y", coordinate(last.y)}});
            island_drag_active() = false;
        }
    }
    stop_click_through(shell, state);
}

void IslandDrags::start(const WindowApp& app, std::shared_ptr<core::IslandState> state) {
    std::lock_guard lock(mutex_);
    std::erase_if(threads_, [](const auto& t) { return t->finished(); });
    auto t = WindowThread::start("island-drag", [app, state = std::move(state)](Pacer& pacer) {
        run_island_drag(app, *state, pacer);
    });
    if (t) threads_.push_back(std::move(*t));
}

void IslandDrags::stop_all() {
    std::vector<std::unique_ptr<WindowThread>> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
    }
    threads.clear();
}

}  // namespace tovel::island
