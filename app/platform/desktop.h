#pragma once
// The desktop around the program's windows, in the terms the island speaks:
// monitors with their work areas and scale, other programs' windows by native
// handle, the foreground window, extended window styles and the topmost order,
// the cursor and the left button, foreground-change events and a low-level
// watch of mouse presses.
//
// Handles are the native window ids (X11 window ids here); 0 is no window.
// Every call may come from any thread.
#include <algorithm>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovel::platform {

using WindowHandle = std::uint64_t;

// Extended window styles, with the Windows values.
inline constexpr std::uint32_t WS_EX_TOOLWINDOW = 0x00000080;
inline constexpr std::uint32_t WS_EX_NOACTIVATE = 0x08000000;
// Window style bits: a title bar and a border.
inline constexpr std::uint32_t WS_CAPTION = 0x00C00000;

// Window event ids, with the Windows values.
inline constexpr std::uint32_t EVENT_SYSTEM_FOREGROUND = 3;
inline constexpr std::uint32_t EVENT_SYSTEM_MENUSTART = 4;
inline constexpr std::uint32_t EVENT_SYSTEM_MINIMIZESTART = 22;
inline constexpr std::uint32_t EVENT_SYSTEM_MINIMIZEEND = 23;

// Mouse messages, with the Windows values.
inline constexpr std::uint32_t WM_LBUTTONDOWN = 0x0201;
inline constexpr std::uint32_t WM_RBUTTONDOWN = 0x0204;
inline constexpr std::uint32_t WM_MBUTTONDOWN = 0x0207;
inline constexpr std::uint32_t WM_MOUSEWHEEL = 0x020A;
inline constexpr std::uint32_t WM_XBUTTONDOWN = 0x020B;
inline constexpr std::uint32_t WM_MOUSEHWHEEL = 0x020E;
inline constexpr int HC_ACTION = 0;

// Class names the system gives its own desktop and taskbar windows.
inline constexpr std::string_view kDesktopClass = "Progman";
inline constexpr std::string_view kDesktopWorkerClass = "WorkerW";
inline constexpr std::string_view kTaskbarClass = "Shell_TrayWnd";
inline constexpr std::string_view kSecondaryTaskbarClass = "Shell_SecondaryTrayWnd";

// One monitor in physical pixels. The work area is empty when it is not known.
struct Monitor {
    std::string name;  // may be empty
    int x = 0, y = 0, width = 0, height = 0;
    int work_x = 0, work_y = 0, work_width = 0, work_height = 0;
    double scale = 1;
    bool primary = false;
    double refresh = 0;  // the current mode's refresh rate in Hz; 0 when it cannot be read
    bool operator==(const Monitor&) const = default;
};

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const Rect&) const = default;
};

struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

// The monitor a rectangle overlaps most (the first of equals); nothing when it overlaps none.
inline std::optional<Monitor> monitor_overlapping(const std::vector<Monitor>& monitors,
                                                  const Rect& r) {
    std::optional<Monitor> best;
    long long best_area = 0;
    for (const Monitor& m : monitors) {
        long long w = std::min<long long>(r.right, (long long)m.x + m.width) -
                      std::max<long long>(r.left, m.x);
        long long h = std::min<long long>(r.bottom, (long long)m.y + m.height) -
                      std::max<long long>(r.top, m.y);
        if (w > 0 && h > 0 && w * h > best_area) best_area = w * h, best = m;
    }
    return best;
}

// A window-event watch (foreground changes, windows coming back on screen);
// the watch ends when this object goes.
class WindowEventHook {
  public:
    virtual ~WindowEventHook() = default;
};
// Called with the event id and the window, on the hook's own thread.
using WindowEventProc = std::function<void(std::uint32_t event, WindowHandle window)>;

// A low-level watch of mouse presses that belongs to the thread that runs it.
// It only observes: every press goes on to its window whatever the procedure does.
class MouseHook {
  public:
    virtual ~MouseHook() = default;  // removes the hook
    // Calls the procedure for each mouse message until quit(); returns at once
    // when quit() came first.
    virtual void run() = 0;
    // Ends run(); from any thread, before or during run().
    virtual void quit() = 0;
};
// Called with the hook code and the mouse message, on the thread in run().
using MouseHookProc = std::function<void(int code, std::uint32_t message)>;

// What may have changed since the previous look of a pointer watch.
struct DesktopChanges {
    bool pointer = true;  // the pointer moved, or a button went down or up
    bool window = true;   // the followed window moved, changed size, was shown or hidden
    bool display = true;  // the monitors, the work area or the scale
    bool any() const { return pointer || window || display; }
    bool operator==(const DesktopChanges&) const = default;
};

struct PointerState {
    Point at;  // physical screen pixels
    bool left_down = false;
    bool operator==(const PointerState&) const = default;
};

// The pointer as one thread sees it, on a connection of that thread's own. The
// desktop's events say when a look is worth taking, so a watch at rest costs
// no round trip to the display and wakes no other thread.
class PointerWatch {
  public:
    virtual ~PointerWatch() = default;
    // Also reports changes of this window (0: of none).
    virtual void follow(WindowHandle window) = 0;
    // What may have changed since the previous call (everything, at the first);
    // never waits.
    virtual DesktopChanges take_changes() = 0;
    // The cursor and the left button, read now; nothing when they cannot be read.
    virtual std::optional<PointerState> pointer() = 0;
    // A descriptor that becomes readable when the desktop has news for the
    // watch, once take_changes has taken all there was and no look followed;
    // -1 when the watch has none.
    virtual int wait_handle() const { return -1; }
};

class Desktop {
  public:
    virtual ~Desktop() = default;

    // The monitors in the system's order; an error when they cannot be listed.
    virtual std::expected<std::vector<Monitor>, std::string> monitors() = 0;
    // The cursor in physical screen pixels; nothing when it cannot be read.
    virtual std::optional<Point> cursor_pos() = 0;
    // Whether the left mouse button is down now.
    virtual bool left_button_down() = 0;

    virtual std::uint32_t current_process_id() = 0;
    virtual WindowHandle foreground_window() = 0;
    virtual bool window_visible(WindowHandle window) = 0;
    virtual bool window_minimized(WindowHandle window) = 0;
    // Nothing when the window is gone or does not tell.
    virtual std::optional<std::uint32_t> window_process_id(WindowHandle window) = 0;
    // The window's class, at most 64 characters; the desktop and the taskbar
    // carry the system's class names above.
    virtual std::string window_class_name(WindowHandle window) = 0;
    // The outer rectangle, frame included.
    virtual std::optional<Rect> window_rect(WindowHandle window) = 0;
    // The style bits (WS_CAPTION for a window with a title bar).
    virtual std::uint32_t window_style(WindowHandle window) = 0;
    virtual bool window_maximized(WindowHandle window) = 0;
    // The monitor the window overlaps most; nothing when it overlaps none.
    virtual std::optional<Monitor> monitor_of_window(WindowHandle window) = 0;

    virtual std::uint32_t ex_style(WindowHandle window) = 0;
    virtual bool set_ex_style(WindowHandle window, std::uint32_t style) = 0;
    // Puts the window at the top of the always-on-top windows, without activating it.
    virtual bool set_topmost(WindowHandle window) = 0;
    // Puts the window directly below `owner`, without activating it.
    virtual bool place_below(WindowHandle window, WindowHandle owner) = 0;

    // Reports foreground changes and windows coming back on screen of other
    // processes; this program's own windows are left out.
    virtual std::expected<std::unique_ptr<WindowEventHook>, std::string> watch_window_events(
        WindowEventProc proc) = 0;
    // A mouse hook for the calling thread to run.
    virtual std::expected<std::shared_ptr<MouseHook>, std::string> install_mouse_hook(
        MouseHookProc proc) = 0;
    // A pointer watch for the calling thread.
    virtual std::expected<std::unique_ptr<PointerWatch>, std::string> watch_pointer() = 0;
};

// The desktop of the X display named by DISPLAY (or `display`), through its
// window manager; an error when the display cannot be opened.
std::expected<std::unique_ptr<Desktop>, std::string> system_desktop(std::string display = {});

}  // namespace tovel::platform
