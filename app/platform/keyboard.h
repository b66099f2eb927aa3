#pragma once
// The installed keyboard layouts and the text a key types on one of them under
// a given keyboard state. Key codes are the virtual keys of input.h.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tovel::platform {

using KeyboardLayout = std::uint64_t;

// One byte per virtual key; 0x80 marks a key that is down.
using KeyStates = std::array<std::uint8_t, 256>;

class Keyboard {
  public:
    virtual ~Keyboard() = default;

    // The installed layouts in the system's order, at most `room` of them.
    virtual std::vector<KeyboardLayout> layouts(std::size_t room) = 0;
    // The scan code of the virtual key on that layout; 0 when it has none.
    virtual std::uint32_t scan_code(std::uint32_t vk, KeyboardLayout layout) = 0;
    // What the key types with those keys down, leaving every state as it was:
    // n > 0 UTF-16 units written into `out` (at most its size), 0 nothing,
    // a negative number for a dead key, whose one unit is written.
    virtual int to_unicode(std::uint32_t vk, std::uint32_t scan, const KeyStates& states, std::span<char16_t> out,
                           KeyboardLayout layout) = 0;
};

// The X server's keymap: one layout per group, typed as the X clients type:
// Ctrl+Alt is no AltGr there, so with Ctrl or Alt down a key types only where
// the layout gives them a level of their own (usually nowhere). An X server
// that cannot be reached has no layouts.
std::unique_ptr<Keyboard> system_keyboard(std::string display = {});

}  // namespace tovel::platform
