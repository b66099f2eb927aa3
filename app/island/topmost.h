#pragma once
// Keeping the island and the companion above other programs, out of the
// taskbar and out of activation; the glass backdrop windows stay directly
// beneath their owners; the island page takes and gives back the keyboard focus.
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "island/window_state.h"
#include "platform/desktop.h"
#include "platform/top_windows.h"

namespace tovel::island {

// Slot 0 the island window, slot 1 the companion; 0 is empty. Process-wide.
std::array<std::atomic<platform::WindowHandle>, 2>& topmost_windows();

// What the keeper needs of one glass backdrop slot (slot 0 serves the island,
// slot 1 the settings window). The slot's owner word and mutex are its own;
// `glass_window` runs under that mutex and answers the glass window once the
// slot's thread has started, else 0.
struct GlassStackSlot {
    std::atomic<platform::WindowHandle>* owner = nullptr;
    std::mutex* mutex = nullptr;
    std::function<platform::WindowHandle()> glass_window;
};
// Registers a glass slot (0 or 1) with the keeper; process-wide.
void set_glass_stack_slot(std::size_t slot, GlassStackSlot entry);

// Adds the no-activate and tool-window styles to the window, when it has a handle.
void make_tool_window(shell::Shell& shell, platform::Desktop& desktop, std::string_view label);

// The window-event procedure: on a foreground change or a window coming back,
// the visible topmost windows go back on top and each visible glass window
// directly beneath its owner. Other events do nothing. Main thread.
void keep_topmost(platform::Desktop& desktop, std::uint32_t event, platform::WindowHandle window);

// The installed keeper; the watch ends when it goes.
class TopmostKeeper {
  public:
    explicit TopmostKeeper(std::unique_ptr<platform::WindowEventHook> hook)
        : hook_(std::move(hook)) {}

  private:
    std::unique_ptr<platform::WindowEventHook> hook_;
};

// Stores the handles of the island and the companion (when it exists) and
// watches the desktop's window events with keep_topmost on the main thread.
std::expected<std::unique_ptr<TopmostKeeper>, std::string> install_topmost_keeper(
    shell::Shell& shell, platform::Desktop& desktop);

// The island window takes the keyboard focus (true), noting the window that
// had it, or gets its no-activate style back (false) and, while it still has
// the keyboard, hands it back to that window through `windows` (when given
// and the window is still there).
void focus_window(shell::Shell& shell, platform::Desktop& desktop, bool focused,
                  platform::TopWindows* windows = nullptr);

}  // namespace tovel::island
