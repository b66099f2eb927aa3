#pragma once
// A low-level watch of the whole desktop's keyboard and mouse, owned by the
// thread that runs it: every key event with its virtual key, scan code and
// whether a program injected it, mouse presses and the wheel, thread timers
// that fire inside the watch's loop, the keyboard's state now, and a key
// sender. The watch only observes: every event goes on to its window.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/desktop.h"

namespace tovel::platform {

// Virtual-key codes, with the Windows values.
inline constexpr std::uint32_t VK_SHIFT = 0x10;
inline constexpr std::uint32_t VK_CONTROL = 0x11;
inline constexpr std::uint32_t VK_MENU = 0x12;
inline constexpr std::uint32_t VK_ESCAPE = 0x1B;
inline constexpr std::uint32_t VK_RETURN = 0x0D;
inline constexpr std::uint32_t VK_SPACE = 0x20;
inline constexpr std::uint32_t VK_SNAPSHOT = 0x2C;  // PrintScreen
inline constexpr std::uint32_t VK_LWIN = 0x5B;
inline constexpr std::uint32_t VK_RWIN = 0x5C;
inline constexpr std::uint32_t VK_LSHIFT = 0xA0;
inline constexpr std::uint32_t VK_RSHIFT = 0xA1;
inline constexpr std::uint32_t VK_LCONTROL = 0xA2;
inline constexpr std::uint32_t VK_RCONTROL = 0xA3;
inline constexpr std::uint32_t VK_LMENU = 0xA4;
inline constexpr std::uint32_t VK_RMENU = 0xA5;
inline constexpr std::uint32_t VK_OEM_1 = 0xBA;       // ;
inline constexpr std::uint32_t VK_OEM_PLUS = 0xBB;    // =
inline constexpr std::uint32_t VK_OEM_COMMA = 0xBC;
inline constexpr std::uint32_t VK_OEM_MINUS = 0xBD;
inline constexpr std::uint32_t VK_OEM_PERIOD = 0xBE;
inline constexpr std::uint32_t VK_OEM_2 = 0xBF;       // /
inline constexpr std::uint32_t VK_OEM_3 = 0xC0;       // `
inline constexpr std::uint32_t VK_OEM_4 = 0xDB;       // [
inline constexpr std::uint32_t VK_OEM_5 = 0xDC;       // backslash
inline constexpr std::uint32_t VK_OEM_6 = 0xDD;       // ]
inline constexpr std::uint32_t VK_OEM_7 = 0xDE;       // '
inline constexpr std::uint32_t VK_OEM_102 = 0xE2;     // the international backslash key
// Unassigned by the system; sent to keep a held Alt from opening a menu.
inline constexpr std::uint32_t VK_UNASSIGNED_E8 = 0xE8;

// Key messages, with the Windows values.
inline constexpr std::uint32_t WM_KEYDOWN = 0x0100;
inline constexpr std::uint32_t WM_KEYUP = 0x0101;
inline constexpr std::uint32_t WM_SYSKEYDOWN = 0x0104;
inline constexpr std::uint32_t WM_SYSKEYUP = 0x0105;

struct KeyEvent {
    std::uint32_t message = WM_KEYDOWN;
    std::uint32_t vk = 0;
    std::uint32_t scan = 0;
    bool injected = false;  // sent by a program, not typed
};

// A mouse message of desktop.h (WM_LBUTTONDOWN ... WM_MOUSEHWHEEL).
struct MouseEvent {
    std::uint32_t message = 0;
    bool injected = false;
};

using TimerId = std::uint64_t;

// Each is called on the thread inside InputWatch::run(), one at a time.
struct InputCallbacks {
    std::function<void(const KeyEvent&)> key;
    std::function<void(const MouseEvent&)> mouse;
    std::function<void(TimerId)> timer;
};

// One key going down or up, for the sender.
struct KeyInput {
    std::uint32_t vk = 0;
    bool up = false;
};

class InputWatch {
  public:
    virtual ~InputWatch() = default;  // removes the watch

    // False when only the keyboard could be watched (no mouse cancelling then).
    virtual bool watches_mouse() const = 0;
    // Delivers events and timers until quit(); returns at once when quit() came first.
    virtual void run() = 0;
    // Ends run(); from any thread.
    virtual void quit() = 0;

    // The rest belongs to the thread that runs the watch.
    // A timer that fires every `period` inside run() until it is killed; ids are never reused.
    virtual TimerId set_timer(std::chrono::milliseconds period) = 0;
    virtual void kill_timer(TimerId id) = 0;
    // Whether the key is down now, as the system's keyboard state has it.
    virtual bool key_down(std::uint32_t vk) = 0;
    // Sends the keys as one injected sequence.
    virtual std::expected<void, std::string> send_keys(std::span<const KeyInput> keys) = 0;
};

class Input {
  public:
    virtual ~Input() = default;
    // A watch for the calling thread to run; an error when the keyboard cannot
    // be watched. A mouse that cannot be watched is no error.
    virtual std::expected<std::unique_ptr<InputWatch>, std::string> watch(InputCallbacks callbacks) = 0;
};

// Keyboard record flags, with the Windows values.
inline constexpr std::uint32_t KEYEVENTF_KEYUP = 0x0002;
inline constexpr std::uint32_t KEYEVENTF_UNICODE = 0x0004;

// One synthetic keyboard record: a virtual key with its scan code, or (with
// KEYEVENTF_UNICODE and virtual key 0) one UTF-16 code unit in `scan`.
struct KeyRecord {
    std::uint16_t vk = 0;
    std::uint16_t scan = 0;
    std::uint32_t flags = 0;
    bool operator==(const KeyRecord&) const = default;
};

// Mouse record flags, with the Windows values; one wheel notch is WHEEL_DELTA.
inline constexpr std::uint32_t MOUSEEVENTF_MOVE = 0x0001;
inline constexpr std::uint32_t MOUSEEVENTF_LEFTDOWN = 0x0002;
inline constexpr std::uint32_t MOUSEEVENTF_LEFTUP = 0x0004;
inline constexpr std::uint32_t MOUSEEVENTF_RIGHTDOWN = 0x0008;
inline constexpr std::uint32_t MOUSEEVENTF_RIGHTUP = 0x0010;
inline constexpr std::uint32_t MOUSEEVENTF_WHEEL = 0x0800;
inline constexpr std::uint32_t MOUSEEVENTF_VIRTUALDESK = 0x4000;
inline constexpr std::uint32_t MOUSEEVENTF_ABSOLUTE = 0x8000;
inline constexpr int WHEEL_DELTA = 120;

// One synthetic mouse record. An absolute move gives the point in 0..65535
// over the virtual screen; the wheel's turn is in `data` (signed, positive
// away from the user).
struct MouseRecord {
    std::int32_t dx = 0, dy = 0;
    std::uint32_t data = 0;
    std::uint32_t flags = 0;
    bool operator==(const MouseRecord&) const = default;
};

// One record of a keyboard-and-mouse sequence.
struct InputRecord {
    bool mouse = false;
    KeyRecord key;
    MouseRecord pointer;
    bool operator==(const InputRecord&) const = default;
};

// Typing into whatever window has the keyboard focus, the mouse, and the
// keyboard's state now. Calls may come from any thread.
class KeySender {
  public:
    virtual ~KeySender() = default;
    // Sends the records in order; the number the system took (fewer than
    // given when it stopped partway).
    virtual std::size_t send(std::span<const KeyRecord> records) = 0;
    // Plays one mouse record; false when the system did not take it.
    virtual bool send_mouse(const MouseRecord&) { return false; }
    // One sending of keyboard and mouse records, in order; the number taken.
    virtual std::size_t send_input(std::span<const InputRecord> records) {
        std::size_t taken = 0;
        for (const InputRecord& r : records) {
            if (r.mouse ? !send_mouse(r.pointer) : send(std::span(&r.key, 1)) != 1) break;
            ++taken;
        }
        return taken;
    }
    // The rectangle all monitors span, in screen pixels (right and bottom
    // outside it); empty when it cannot be read.
    virtual Rect virtual_screen() { return {}; }
    // Puts the cursor at the screen point; false when it could not.
    virtual bool set_cursor_pos(int, int) { return false; }
    // Whether the key is down now (the generic Shift, Ctrl and Alt mean either side).
    virtual bool key_held(std::uint32_t vk) = 0;
    // The key's scan code (0 when the keyboard has no such key).
    virtual std::uint16_t scan_code(std::uint32_t vk) = 0;
};

// Sends through the X test extension; a code unit that no key types goes
// through a spare key code mapped to it for the press. An error when the
// display cannot be opened or has no test extension.
std::expected<std::unique_ptr<KeySender>, std::string> system_key_sender(std::string display = {});

struct InputOptions {
    std::string display;  // empty: DISPLAY
    // Takes the keys of the X test extension as typed ones; for process tests
    // that drive the keyboard with it.
    bool xtest_keys_typed = false;
};

// The X display's raw keyboard and mouse events (XInput 2), each watch on a
// connection of its own; keys sent through the X test extension are injected.
std::unique_ptr<Input> system_input(InputOptions options = {});

}  // namespace tovel::platform
