#pragma once
// The PC actions' synthetic mouse: a point of the assistant's screenshot back
// to the screen, one absolute move over the virtual screen, clicks and the wheel.
#include <cstdint>
#include <string_view>

#include "pc/input_state.h"

namespace tovel::pc {

struct ScreenPoint {
    std::int32_t x = 0, y = 0;
    bool operator==(const ScreenPoint&) const = default;
};

// Rounds halves away from zero and saturates to 32 bits; not a number is 0.
std::int32_t saturate_round(double value);

// The screen point a point of the screenshot shows; a scale of 0 or below
// (or not a number) counts as 1.
ScreenPoint screen_point(double x, double y, std::int32_t sx, std::int32_t sy, double scale);

void move_mouse_to(InputDesk& desk, std::int32_t x, std::int32_t y);

// Only exactly "right" is the right button.
void pc_click(InputDesk& desk, ScreenPoint at, std::string_view button, bool double_click);

// Notches clamped to -20..20, positive away from the user.
void pc_scroll(InputDesk& desk, ScreenPoint at, std::int32_t notches);

}  // namespace tovel::pc
