#pragma once
// The island window's commands: set_island_rect, set_island_window, island_drawn, set_collapsed,
// reposition, list_monitors, focus_window, drag_island and fullscreen_now.
#include <memory>
#include <vector>

#include "core/command.h"
#include "island/drag.h"
#include "island/window_state.h"

namespace tovel::island {

// The rows borrow `drags`, which must outlive them.
std::vector<core::CommandSpec> island_window_commands(const WindowApp& app,
                                                      std::shared_ptr<core::IslandState> state,
                                                      IslandDrags& drags);

}  // namespace tovel::island
