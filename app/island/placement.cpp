#include "island/placement.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <utility>

#include "core/text.h"

namespace tovel::island {

namespace {

std::optional<int> parse_i32(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > std::int64_t(std::numeric_limits<int>::max()) + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(value);
}

std::string_view trim(std::string_view s) {
    constexpr std::string_view kBlank = " \t\n\r\f\v";
    size_t a = s.find_first_not_of(kBlank);
    if (a == std::string_view::npos) return {};
    size_t b = s.find_last_not_of(kBlank);
    return s.substr(a, b - a + 1);
}

// The remembered monitor of an "at:" key, by its index in the list.
std::optional<size_t> remembered(const std::vector<MonitorEntry>& entries, std::string_view value) {
    if (value.size() < 3 || !value.starts_with("at:")) return std::nullopt;
    std::string_view rest = value.substr(3);
    size_t bar = rest.find('|');
    std::string_view pos = rest.substr(0, bar);
    size_t comma = pos.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    auto x = parse_i32(trim(pos.substr(0, comma)));
    auto y = parse_i32(trim(pos.substr(comma + 1)));
    if (!x || !y) return std::nullopt;
    auto first = [&](auto match) -> std::optional<size_t> {
        for (size_t i = 0; i < entries.size(); ++i)
            if (match(entries[i])) return i;
        return std::nullopt;
    };
    auto at_position = [&](const MonitorEntry& e) { return e.x == *x && e.y == *y; };
    if (bar == std::string_view::npos) return first(at_position);

    std::string_view after = rest.substr(bar + 1);
    size_t second = after.find('|');
    std::string_view name = after.substr(0, second);
    std::optional<int> w, h;
    if (second != std::string_view::npos) {
        std::string_view size = after.substr(second + 1);
        size = size.substr(0, size.find('|'));
        size_t cross = size.find('x');
        if (cross != std::string_view::npos) {
            w = parse_i32(size.substr(0, cross));
            h = parse_i32(size.substr(cross + 1));
        }
    }
    if (auto i = first([&](const MonitorEntry& e) { return at_position(e) && e.name == name; }))
        return i;
    if (w && h)
        if (auto i = first([&](const MonitorEntry& e) {
                return e.name == name && e.width == *w && e.height == *h;
            }))
            return i;
    if (std::count_if(entries.begin(), entries.end(),
                      [&](const MonitorEntry& e) { return e.name == name; }) == 1)
        return first([&](const MonitorEntry& e) { return e.name == name; });
    return first(at_position);
}

}  // namespace

core::Json to_json(const IslandScreen& s) {
    return core::Json{
        {"x", s.x}, {"y", s.y}, {"width", s.width}, {"height", s.height}, {"scale", s.scale}};
}

int round_saturated(double value) {
    if (std::isnan(value)) return 0;
    double r = std::round(value);
    if (r <= double(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    if (r >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    return static_cast<int>(r);
}

MonitorEntry monitor_entry(const platform::Monitor& m) {
    return MonitorEntry{m.name.empty() ? "Display" : m.name, round_saturated(m.x / m.scale),
                        round_saturated(m.y / m.scale), round_saturated(m.width / m.scale),
                        round_saturated(m.height / m.scale)};
}

std::string monitor_key(const MonitorEntry& e) {
    std::string name = e.name;
    std::replace(name.begin(), name.end(), '|', ' ');
    return "at:" + std::to_string(e.x) + "," + std::to_string(e.y) + "|" + name + "|" +
           std::to_string(e.width) + "x" + std::to_string(e.height);
}

std::optional<platform::Monitor> pick_screen(const std::vector<platform::Monitor>& monitors,
                                             std::string_view value,
                                             std::optional<platform::Point> cursor) {
    std::vector<MonitorEntry> entries;
    for (const auto& m : monitors) entries.push_back(monitor_entry(m));
    if (auto i = remembered(entries, value)) return monitors[*i];
    if (value == "cursor" && cursor) {
        for (const auto& m : monitors)
            if (m.x <= cursor->x && cursor->x < double(m.x) + m.width && m.y <= cursor->y &&
                cursor->y < double(m.y) + m.height)
                return m;
    }
    for (const auto& m : monitors)
        if (m.primary) return m;
    if (!monitors.empty()) return monitors.front();
    return std::nullopt;
}

std::optional<platform::Monitor> resolve_screen(platform::Desktop& desktop,
                                                std::string_view value) {
    auto monitors = desktop.monitors();
    if (!monitors) return std::nullopt;
    std::optional<platform::Point> cursor;
    if (value == "cursor") cursor = cursor_pos(desktop);
    return pick_screen(*monitors, value, cursor);
}

Area usable_area(const platform::Monitor& m) {
    if (m.work_width != 0 && m.work_height != 0)
        return {m.work_x, m.work_y, m.work_width, m.work_height};
    return {m.x, m.y, m.width, m.height};
}

IslandScreen screen_of(const std::optional<platform::Monitor>& m) {
    if (!m) return {};
    Area a = usable_area(*m);
    return {a.x / m->scale, a.y / m->scale, a.width / m->scale, a.height / m->scale, m->scale};
}

IslandScreen island_screen(platform::Desktop& desktop, std::string_view value) {
    return screen_of(resolve_screen(desktop, value));
}

Area island_bounds(const platform::Monitor& m, std::string_view dock_edge, double dock_pos,
                   bool collapsed) {
    Area a = usable_area(m);
    if (!collapsed) return {a.x, a.y, std::max(a.width, 1), std::max(a.height, 1)};
    std::string_view edge = dock_edge;
    if (edge != "top" && edge != "bottom" && edge != "left" && edge != "right") edge = "top";
    const int long_side = std::max(round_saturated(120 * m.scale), 1);
    const int short_side = std::max(round_saturated(6 * m.scale), 1);
    const bool across = edge == "top" || edge == "bottom";
    const int length = across ? a.width : a.height;
    const double p = std::clamp(dock_pos, 0.0, 1.0);
    const int centre = round_saturated(length * p);
    std::int64_t offset = std::int64_t(centre) - long_side / 2;
    offset = std::clamp<std::int64_t>(offset, 0,
                                      std::max<std::int64_t>(std::int64_t(length) - long_side, 0));
    const int off = static_cast<int>(offset);
    Area r;
    if (edge == "top")
        r = {a.x + off, a.y, long_side, short_side};
    else if (edge == "bottom")
        r = {a.x + off, a.y + a.height - short_side, long_side, short_side};
    else if (edge == "left")
        r = {a.x, a.y + off, short_side, long_side};
    else
        r = {a.x + a.width - short_side, a.y + off, short_side, long_side};
    r.width = std::max(r.width, 1);
    r.height = std::max(r.height, 1);
    return r;
}

Area page_window_bounds(const platform::Monitor& m, const core::IslandRect& view) {
    const Area a = usable_area(m);
    const double s = m.scale > 0 ? m.scale : 1;
    // Whole physical pixels that cover the page's rectangle, inside the area.
    const double left = std::clamp(std::floor(view.x * s), 0.0, double(std::max(a.width - 1, 0)));
    const double top = std::clamp(std::floor(view.y * s), 0.0, double(std::max(a.height - 1, 0)));
    const double right =
        std::clamp(std::ceil((view.x + view.width) * s), left + 1, double(std::max(a.width, 1)));
    const double bottom =
        std::clamp(std::ceil((view.y + view.height) * s), top + 1, double(std::max(a.height, 1)));
    auto px = [](double v) { return static_cast<int>(v); };
    return {a.x + px(left), a.y + px(top), std::max(px(right - left), 1),
            std::max(px(bottom - top), 1)};
}

core::IslandRect page_rect_of(const platform::Monitor& m, const Area& r) {
    const Area a = usable_area(m);
    const double s = m.scale > 0 ? m.scale : 1;
    return {(r.x - a.x) / s, (r.y - a.y) / s, r.width / s, r.height / s};
}

namespace {

std::optional<core::IslandRect> shown_view(const WindowApp& app) {
    if (!app.island) return std::nullopt;
    std::lock_guard lock(app.island->rect_mutex);
    return app.island->view;
}

// Where the window goes and what part of the page it shows; nothing when it stays.
std::optional<std::pair<Area, core::IslandRect>> placement(const WindowApp& app,
                                                           const settings::Settings& settings,
                                                           bool collapsed) {
    if (island_drag_active().load()) return std::nullopt;
    if (!app.shell.has_window(kIslandLabel)) return std::nullopt;
    auto m = resolve_screen(app.desktop, settings.screen);
    if (!m) return std::nullopt;
    auto view = shown_view(app);
    bool sized = view && view->width > 0 && view->height > 0;
    Area r = sized ? page_window_bounds(*m, *view)
                   : island_bounds(*m, settings.dockEdge, settings.dockPos, collapsed);
    return std::pair{r, page_rect_of(*m, r)};
}

}  // namespace

void note_placed(core::IslandState* state, Area r);

namespace {

void move_window(shell::Shell& shell, Area r) {
    post_to_main(shell, [&shell, r] {
        (void)shell.set_size(kIslandLabel, r.width, r.height);
        (void)shell.set_position(kIslandLabel, r.x, r.y);
        (void)shell.set_size(kIslandLabel, r.width, r.height);
        (void)shell.set_always_on_top(kIslandLabel, true);
    });
}

}  // namespace

void note_placed(core::IslandState* state, Area r) {
    if (!state) return;
    std::lock_guard lock(state->rect_mutex);
    state->placed_at = std::pair{r.x, r.y};
}

void paint_island_for(shell::Shell& shell, const settings::Settings& settings) {
    shell.set_composited_page("island",
                              settings.uiStyle == "glass" || settings.uiStyle == "liquid");
}

void place_island(const WindowApp& app, const settings::Settings& settings, bool collapsed) {
    if (auto to = placement(app, settings, collapsed)) {
        note_placed(app.island, to->first);
        move_window(app.shell, to->first);
    }
}

std::optional<core::IslandRect> fit_island_window(const WindowApp& app, core::IslandState& state,
                                                  const core::IslandRect& view) {
    {
        std::lock_guard lock(state.rect_mutex);
        state.view = view;
    }
    WindowApp with_state = app;
    with_state.island = &state;
    auto to = placement(with_state, settings_copy(app), state.collapsed.load());
    if (!to) return std::nullopt;
    note_placed(&state, to->first);
    move_window(app.shell, to->first);
    return to->second;
}

core::Json list_monitors(platform::Desktop& desktop) {
    core::Json out = core::Json::array();
    auto monitors = desktop.monitors();
    if (!monitors) return out;
    for (const auto& m : *monitors) {
        MonitorEntry e = monitor_entry(m);
        std::string w = std::to_string(e.width), h = std::to_string(e.height),
                    x = std::to_string(e.x), y = std::to_string(e.y);
        std::string label =
            core::tr("{name} — {width}×{height} at {x},{y}",
                     {{"name", e.name}, {"width", w}, {"height", h}, {"x", x}, {"y", y}});
        out.push_back(core::Json{{"key", monitor_key(e)}, {"label", std::move(label)}});
    }
    return out;
}

IslandScreen reposition(const WindowApp& app, core::IslandState& state) {
    settings::Settings copy = settings_copy(app);
    WindowApp with_state = app;
    with_state.island = &state;
    place_island(with_state, copy, state.collapsed.load());
    return island_screen(app.desktop, copy.screen);
}

}  // namespace tovel::island
