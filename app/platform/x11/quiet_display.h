#pragma once
// Display connections whose X errors are expected (a window that went away
// mid-call) and dropped; errors of other connections go to whoever handled
// them before; and what the connections read of windows alike.
#include <string>
#include <vector>

#include <X11/Xlib.h>

namespace tovel::platform::x11 {

// The display named by `name` (empty: DISPLAY), or null.
Display* open_quiet_display(const std::string& name);
void close_quiet_display(Display* d);

// The errors a quiet display has had so far and the code of the last one, so a
// caller can tell whether its requests went through (after an XSync).
struct QuietErrors {
    unsigned long count = 0;
    int last_code = 0;
};
QuietErrors quiet_errors(Display* d);

// The 32-bit items of a window's property (longs, as Xlib hands them over);
// empty when it is absent or of another format.
std::vector<unsigned long> long_property(Display* d, Window w, Atom name, Atom type);

// The child of the root that holds `w` (w itself when it is one); 0 for the
// root, a window gone, or a tree deeper than any window manager makes.
Window top_level(Display* d, Window w);

}  // namespace tovel::platform::x11
