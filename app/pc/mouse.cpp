#include "pc/mouse.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tovel::pc {

namespace {

using std::chrono::milliseconds;
namespace p = platform;

constexpr milliseconds kAfterMoveToClick{60};
constexpr milliseconds kBetweenClicks{70};
constexpr milliseconds kAfterMoveToScroll{40};
constexpr std::int32_t kMostNotches = 20;

}  // namespace

std::int32_t saturate_round(double value) {
    if (std::isnan(value)) return 0;
    const double r = std::round(value);
    if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(r);
}

ScreenPoint screen_point(double x, double y, std::int32_t sx, std::int32_t sy, double scale) {
    const double s = scale > 0 ? scale : 1;
    // Summed in 64 bits, then saturated: a far point stays at the edge.
    auto add = [](std::int32_t origin, double offset) {
        return saturate_round(static_cast<double>(origin) +
                              static_cast<double>(saturate_round(offset)));
    };
    return {add(sx, x / s), add(sy, y / s)};
}

void move_mouse_to(InputDesk& desk, std::int32_t x, std::int32_t y) {
    const p::Rect screen = desk.sender.virtual_screen();
    const double vw = static_cast<double>(screen.right) - screen.left;
    const double vh = static_cast<double>(screen.bottom) - screen.top;
    const std::int32_t nx =
        saturate_round((static_cast<double>(x) - screen.left) * 65535 / std::max(vw - 1, 1.0));
    const std::int32_t ny =
        saturate_round((static_cast<double>(y) - screen.top) * 65535 / std::max(vh - 1, 1.0));
    const InputRecord move[] = {mouse_input(
        nx, ny, 0, p::MOUSEEVENTF_MOVE | p::MOUSEEVENTF_VIRTUALDESK | p::MOUSEEVENTF_ABSOLUTE)};
    send_inputs(desk, move);
    record_own_input(desk);
}

void pc_click(InputDesk& desk, ScreenPoint at, std::string_view button, bool double_click) {
    move_mouse_to(desk, at.x, at.y);
    desk.sleep(kAfterMoveToClick);
    const bool right = button == "right";
    const InputRecord pair[] = {
        mouse_input(0, 0, 0, right ? p::MOUSEEVENTF_RIGHTDOWN : p::MOUSEEVENTF_LEFTDOWN),
        mouse_input(0, 0, 0, right ? p::MOUSEEVENTF_RIGHTUP : p::MOUSEEVENTF_LEFTUP)};
    send_inputs(desk, pair);
    if (double_click) {
        desk.sleep(kBetweenClicks);
        send_inputs(desk, pair);
    }
    record_own_input(desk);
}

void pc_scroll(InputDesk& desk, ScreenPoint at, std::int32_t notches) {
    move_mouse_to(desk, at.x, at.y);
    desk.sleep(kAfterMoveToScroll);
    const std::int32_t turn = std::clamp(notches, -kMostNotches, kMostNotches) * p::WHEEL_DELTA;
    const InputRecord wheel[] = {
        mouse_input(0, 0, static_cast<std::uint32_t>(turn), p::MOUSEEVENTF_WHEEL)};
    send_inputs(desk, wheel);
    record_own_input(desk);
}

}  // namespace tovel::pc
