#pragma once
// Display connections whose X errors are expected (a window that went away
// mid-call) and dropped; errors of other connections go to whoever handled
// them before.
#include <string>

#include <X11/Xlib.h>

namespace tovel::platform::x11 {

// The display named by `name` (empty: DISPLAY), or null.
Display* open_quiet_display(const std::string& name);
void close_quiet_display(Display* d);

}  // namespace tovel::platform::x11
