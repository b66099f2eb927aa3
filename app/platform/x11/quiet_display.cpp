#include "platform/x11/quiet_display.h"

#include <mutex>
#include <set>

namespace tovel::platform::x11 {

namespace {

std::mutex g_mutex;
std::set<Display*> g_quiet;
XErrorHandler g_previous = nullptr;

int on_x_error(Display* d, XErrorEvent* e) {
    {
        std::lock_guard lock(g_mutex);
        if (g_quiet.contains(d)) return 0;
    }
    return g_previous ? g_previous(d, e) : 0;
}

}  // namespace

Display* open_quiet_display(const std::string& name) {
    static std::once_flag once;
    std::call_once(once, [] { g_previous = XSetErrorHandler(on_x_error); });
    Display* d = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (d) {
        std::lock_guard lock(g_mutex);
        g_quiet.insert(d);
    }
    return d;
}

void close_quiet_display(Display* d) {
    if (!d) return;
    XCloseDisplay(d);
    std::lock_guard lock(g_mutex);
    g_quiet.erase(d);
}

}  // namespace tovel::platform::x11
