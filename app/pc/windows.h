#pragma once
// Other programs' windows as the user names them: the listing, the lookup by
// handle or by a spoken name, the ranking of element names, and the focus
// moves (bring a window to the front, keep the user's window in front while
// something opens behind it, give the front back).
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pc/input_state.h"

namespace tovel::pc {

struct WindowInfo {
    std::string title;
    std::string app;  // the file name of the process's program; empty when unreadable
    WindowHandle handle = 0;
    bool minimized = false;
    bool operator==(const WindowInfo&) const = default;
};

// Folded words that mark a password or payment screen.
inline constexpr std::array<std::string_view, 7> kSensitiveTitleWords = {
    "senha", "password", "pagamento", "payment", "checkout", "cartao de credito", "credit card"};

// tr("That window wasn't found.")
std::string window_not_found_text();

// The windows a user would switch to, topmost first: shown (minimized ones
// too), titled, owned by no other window, no tool window, not this program's,
// none of the system's own input and start hosts.
std::vector<WindowInfo> list_top_windows(InputDesk& desk);

// Whether the foreground window is another program's, and its handle; (false, 0) without one.
std::pair<bool, WindowHandle> foreground_other_window(InputDesk& desk);

// By handle: that window when listed, at once. By name (folded; blank is no
// name): the first listed window whose title or program contains it, looked
// for up to 25 times 200 ms apart.
std::optional<WindowInfo> find_window(InputDesk& desk, bool by_handle, WindowHandle handle,
                                      std::optional<std::string_view> name);

struct NamedWindow {
    std::string title;
    WindowHandle handle = 0;
    bool sensitive = false;
};
// The named window, else the foreground one of another program, else the
// marked one; the error text when none is listed.
std::expected<NamedWindow, std::string> find_window_by_name(InputDesk& desk,
                                                            std::optional<std::string_view> window);

struct NameMatch {
    int rank = 0;  // 0 equal, 1 starts with, 2 contains
    bool disabled = false;
    std::size_t index = 0;
    bool operator==(const NameMatch&) const = default;
};
// How well an element's name matches the folded target.
std::optional<NameMatch> name_matches(std::string_view target, std::size_t index,
                                      std::string_view name, bool enabled);

// Best effort; the caller asks for the foreground window after it.
void bring_to_front(InputDesk& desk, WindowHandle window);
bool is_front_window(InputDesk& desk, WindowHandle window);
// The intruder directly below the kept window, which is put in front first
// when it is not there.
void put_behind(InputDesk& desk, WindowHandle intruder, WindowHandle kept);

struct FrontHold {
    bool active = false;
    WindowHandle previous = 0;
    std::vector<WindowHandle> windows_before;
    std::uint32_t since = 0;
};
// Keeps `previous` in front for the duration: a window the open created goes
// behind it, and so does one that was there before unless the user has given
// input since the open.
void hold_front(InputDesk& desk, const FrontHold& hold, std::uint32_t duration_ms);

// Whether the user gave input after `tick` and more than 400 ms after the
// program's own latest input.
bool user_input_since(InputDesk& desk, std::uint32_t tick);

// After acting on `target`, brings `previous` back while `target` is in front.
void restore_front(InputDesk& desk, bool was_other, WindowHandle previous, WindowHandle target);

}  // namespace tovel::pc
