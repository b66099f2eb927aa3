#include "pc/input_watch.h"

#include <limits>

#include "pc/mouse.h"
#include "pc/windows.h"
#include "platform/desktop.h"

namespace tovel::pc {

namespace {

constexpr std::uint32_t kOwnInputSpan = 400;

template <class T>
std::expected<T, std::string> whole_number(const core::Json& value, const char* key) {
    auto it = value.find(key);
    if (it == value.end()) return std::unexpected(std::string("missing ") + key);
    if (!it->is_number_integer())
        return std::unexpected(std::string(key) + " is not a whole number");
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return std::unexpected(std::string(key) + " is out of range");
        return static_cast<T>(v);
    }
    const auto v = it->get<std::int64_t>();
    if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        v > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        return std::unexpected(std::string(key) + " is out of range");
    return static_cast<T>(v);
}

}  // namespace

core::Json place_json(const Place& place) {
    core::Json out = core::Json::object();
    out["window"] = place.window ? core::Json(*place.window) : core::Json(nullptr);
    out["x"] = place.x;
    out["y"] = place.y;
    out["at"] = place.at;
    return out;
}

std::expected<Place, std::string> read_place(const core::Json& value) {
    if (!value.is_object()) return std::unexpected(std::string("not an object"));
    Place place;
    if (auto it = value.find("window"); it != value.end() && !it->is_null()) {
        auto window = whole_number<WindowHandle>(value, "window");
        if (!window) return std::unexpected(window.error());
        place.window = *window;
    }
    auto x = whole_number<std::int32_t>(value, "x");
    if (!x) return std::unexpected(x.error());
    auto y = whole_number<std::int32_t>(value, "y");
    if (!y) return std::unexpected(y.error());
    auto at = whole_number<std::uint32_t>(value, "at");
    if (!at) return std::unexpected(at.error());
    place.x = *x, place.y = *y, place.at = *at;
    return place;
}

void pc_mark_front(InputDesk& desk) {
    auto [other, front] = foreground_other_window(desk);
    if (other) desk.state.mark_front_window(front);
}

void pc_input_mark(InputDesk& desk) { desk.state.set_input_mark_tick(desk.clock.tick_count()); }

bool pc_user_input(InputDesk& desk) {
    // The mark is a tick like any other: it and the program's own input
    // compare by their signed difference, so the rule holds across the wrap.
    return user_input_since(desk, desk.state.input_mark_tick());
}

std::uint32_t pc_idle_ms(InputDesk& desk) {
    const auto last = desk.clock.last_input_tick();
    if (!last) return std::numeric_limits<std::uint32_t>::max();
    const std::uint32_t now = desk.clock.tick_count();
    const std::uint32_t own = desk.state.own_input_tick();
    if (own != 0 && static_cast<std::uint32_t>(*last - own) < kOwnInputSpan) return now - own;
    return now - *last;
}

Place pc_place(InputDesk& desk) {
    Place place;
    if (auto at = desk.desktop.cursor_pos())
        place.x = saturate_round(at->x), place.y = saturate_round(at->y);
    auto [other, front] = foreground_other_window(desk);
    if (other) place.window = front;
    place.at = desk.clock.tick_count();
    return place;
}

void pc_restore_place(InputDesk& desk, const Place& place) {
    const auto marked = desk.state.marked_front_window();
    if (place.window) {
        auto [other, front] = foreground_other_window(desk);
        const bool alive = desk.windows.is_window(*place.window);
        const bool in_front = other && front == *place.window;
        const bool free_to_take = !other || (marked && front == *marked);
        if (alive && !in_front && free_to_take) bring_to_front(desk, *place.window);
    }
    if (!user_input_since(desk, place.at)) {
        desk.sender.set_cursor_pos(place.x, place.y);
        record_own_input(desk);
    }
}

}  // namespace tovel::pc
