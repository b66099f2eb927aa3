#pragma once
// The PC actions' synthetic keyboard: key names to virtual keys, the window
// typing goes to, key combinations, typed text and Ctrl+C / Ctrl+V.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "pc/input_state.h"

namespace tovel::pc {

// The virtual key of a name ("ctrl", "f5", "espaço", "a"); none for others.
std::optional<std::uint16_t> key_code(std::string_view name);

// Brings the window given by handle, else by name, else the marked one to
// the front and marks it; with none of them the input goes where the focus is.
std::expected<void, std::string> focus_target(InputDesk& desk, std::optional<WindowHandle> id,
                                              std::optional<std::string_view> name);

// letter is "c" or "v".
std::expected<void, std::string> press_ctrl_letter(InputDesk& desk, char letter,
                                                   std::optional<WindowHandle> id,
                                                   std::optional<std::string_view> name);

// "ctrl+shift+esc": presses in order, releases in reverse, at the focus.
std::expected<void, std::string> pc_keys(InputDesk& desk, std::string_view combo);

// Types the text into the target window (at the focus when `here`).
std::expected<void, std::string> pc_type(InputDesk& desk, std::string_view text,
                                         std::optional<WindowHandle> id,
                                         std::optional<std::string_view> name, bool here);

std::expected<void, std::string> pc_ctrl(InputDesk& desk, std::string_view letter,
                                         std::optional<WindowHandle> id,
                                         std::optional<std::string_view> name);

}  // namespace tovel::pc
