#pragma once
// Other programs' top-level windows as bringing an application to the front
// needs them: listed in the system's order (the topmost first) with their
// process, whether they are shown, titled and owned by another window; restored
// from the task bar and activated. And the program each process runs.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace tovel::platform {

struct TopWindow {
    WindowHandle handle = 0;
    std::uint32_t pid = 0;  // 0 when the window does not tell
    bool visible = false;   // shown, or minimized to the task bar
    bool titled = false;    // a title of at least one character
    bool owned = false;     // a dialog or other window that belongs to another
    // Kept off the task bar, or a dock, desktop or utility window.
    bool tool = false;
    std::string title;
};

// How a window is asked to come to the front: as the application would,
// with the user's last input time (a focus-stealing guard may refuse it); as
// a pager or task bar would, for the user; or raised and focused directly.
enum class Activation { application, pager, direct };

class TopWindows {
  public:
    virtual ~TopWindows() = default;
    virtual std::vector<TopWindow> list() = 0;
    virtual bool minimized(WindowHandle window) = 0;
    // Brings a minimized window back; nothing for another.
    virtual void restore(WindowHandle window) = 0;
    // Minimizes it to the task bar.
    virtual void minimize(WindowHandle window) = 0;
    // Shows it maximized both ways (brought back first when minimized).
    virtual void maximize(WindowHandle window) = 0;
    // Undoes a minimize or a maximize: shown again at its normal size.
    virtual void show_normal(WindowHandle window) = 0;
    // Asks for it to close as its close button does: the program is asked and
    // may still ask the user first. The error text when the request can't be sent.
    virtual std::expected<void, std::string> request_close(WindowHandle window) = 0;
    // Asks for the window to become the active one; true once it is, false
    // when the request does not take.
    virtual bool set_foreground(WindowHandle window) = 0;
    // Asks for the window to come to the front the given way; true once it
    // is the active one.
    virtual bool activate(WindowHandle window, Activation how) {
        return how == Activation::pager && set_foreground(window);
    }
    // The active window; 0 when there is none.
    virtual WindowHandle foreground() = 0;
    // Whether the window still exists.
    virtual bool is_window(WindowHandle window) = 0;
    // The process the window tells; nothing when it is gone or does not tell.
    virtual std::optional<std::uint32_t> window_process_id(WindowHandle window) = 0;
    // The full path of the process's program in ASCII lower case; nothing when
    // it cannot be read.
    virtual std::optional<std::string> process_image_name(std::uint32_t pid) = 0;
    // The process that started it; nothing when it is gone or cannot be read.
    virtual std::optional<std::uint32_t> parent_process(std::uint32_t pid) = 0;
};

// The program a process runs, from /proc/<pid>/exe, in ASCII lower case; nothing
// when it cannot be read or is longer than 520 UTF-16 units.
std::optional<std::string> process_image_name(std::uint32_t pid);
// Its parent, from /proc/<pid>/stat; nothing when it cannot be read.
std::optional<std::uint32_t> parent_process_id(std::uint32_t pid);
// The user that owns it; nothing when it cannot be read.
std::optional<unsigned> process_owner(std::uint32_t pid);

// The windows of the X display named by DISPLAY (or `display`) through its
// window manager; an error when the display cannot be opened.
std::expected<std::unique_ptr<TopWindows>, std::string> system_top_windows(
    std::string display = {});

}  // namespace tovel::platform
