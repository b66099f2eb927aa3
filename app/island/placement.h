#pragma once
// The island's monitor and its place on it: the monitor chosen by the settings'
// `screen` (primary, under the cursor, or a remembered monitor key), the
// monitors for the settings page, the screen the island page works in, and the
// island window's size and position. The page lays itself out over the whole
// work area, but the window shows only the part of it the page draws in (it
// says which with set_island_window), so that compositing costs what the island
// shows and not what the screen holds; before the page has said, the whole work
// area while expanded and a bar at the docking edge while collapsed. Windows get
// physical pixels; pages see logical ones (physical divided by the monitor's scale).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "island/window_state.h"
#include "platform/desktop.h"
#include "settings/settings.h"

namespace tovel::island {

// The logical view of one monitor's whole rectangle.
struct MonitorEntry {
    std::string name;  // "Display" when the monitor has none
    int x = 0, y = 0, width = 0, height = 0;
};

// {x, y, width, height, scale} of the island's monitor in logical pixels.
struct IslandScreen {
    double x = 0, y = 0, width = 1920, height = 1080, scale = 1;
    bool operator==(const IslandScreen&) const = default;
};
core::Json to_json(const IslandScreen& screen);

// Rounds half away from zero into the signed 32-bit range; not a number gives 0.
int round_saturated(double value);

MonitorEntry monitor_entry(const platform::Monitor& monitor);
// "at:{x},{y}|{name}|{width}x{height}", with every "|" of the name as a blank.
std::string monitor_key(const MonitorEntry& entry);

// The rules of the settings' `screen` over a list of monitors and the cursor.
std::optional<platform::Monitor> pick_screen(const std::vector<platform::Monitor>& monitors,
                                             std::string_view value,
                                             std::optional<platform::Point> cursor);
std::optional<platform::Monitor> resolve_screen(platform::Desktop& desktop, std::string_view value);

// The work area when it has both sides, else the whole monitor; physical pixels.
struct Area {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Area&) const = default;
};
Area usable_area(const platform::Monitor& monitor);

IslandScreen screen_of(const std::optional<platform::Monitor>& monitor);
IslandScreen island_screen(platform::Desktop& desktop, std::string_view value);

// The island window's rectangle on a monitor, physical pixels.
Area island_bounds(const platform::Monitor& monitor, std::string_view dock_edge, double dock_pos,
                   bool collapsed);

// The window's rectangle for a part of the page (logical, relative to the work
// area): clamped into the work area, at least 1 × 1; physical pixels.
Area page_window_bounds(const platform::Monitor& monitor, const core::IslandRect& view);
// Back from physical pixels to the page's logical ones.
core::IslandRect page_rect_of(const platform::Monitor& monitor, const Area& bounds);

// Sizes and places the island window: over the part of the page the state's
// `view` names, else as island_bounds says. Nothing while a drag runs, without
// the window or without a monitor. Window calls that fail are skipped.
void place_island(const WindowApp& app, const settings::Settings& settings, bool collapsed);

// The glass and liquid styles turn the island's page see-through over what
// lies behind: without a GPU its window then needs the engine's compositing
// (the plain painter keeps old pixels there); the other styles keep the
// cheaper painter. Main thread.
void paint_island_for(shell::Shell& shell, const settings::Settings& settings);

// set_island_window: stores the part of the page the window is to show and
// places the window over it; answers the part it shows (page coordinates), or
// nothing when the window was left alone (no window, no monitor, a drag).
std::optional<core::IslandRect> fit_island_window(const WindowApp& app, core::IslandState& state,
                                                  const core::IslandRect& view);

// [{key, label}] for each monitor; empty when they cannot be listed.
core::Json list_monitors(platform::Desktop& desktop);
// Places the island again as the state and settings say; answers its screen.
IslandScreen reposition(const WindowApp& app, core::IslandState& state);

}  // namespace tovel::island
