#pragma once
// What the island page asks while the assistant works: the window it works
// in, whether and since when the user has touched the keyboard or mouse (the
// program's own input not counted), and where the cursor and the user's
// window were, to put them back.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/json.h"
#include "pc/input_state.h"

namespace tovel::pc {

struct Place {
    std::optional<WindowHandle> window;  // another program's foreground window
    std::int32_t x = 0, y = 0;
    std::uint32_t at = 0;
    bool operator==(const Place&) const = default;
};

core::Json place_json(const Place& place);
// Needs `x`, `y` and `at`; `window` may be absent or null; other keys are ignored.
// The error says what is wrong, for the command's argument error.
std::expected<Place, std::string> read_place(const core::Json& value);

void pc_mark_front(InputDesk& desk);
void pc_input_mark(InputDesk& desk);
bool pc_user_input(InputDesk& desk);
// 4294967295 when the last input's time cannot be read.
std::uint32_t pc_idle_ms(InputDesk& desk);
Place pc_place(InputDesk& desk);
void pc_restore_place(InputDesk& desk, const Place& place);

}  // namespace tovel::pc
