#include "platform/x11/quiet_display.h"

#include <map>
#include <mutex>

namespace tovel::platform::x11 {

namespace {

std::mutex g_mutex;
std::map<Display*, QuietErrors> g_quiet;
XErrorHandler g_previous = nullptr;

int on_x_error(Display* d, XErrorEvent* e) {
    {
        std::lock_guard lock(g_mutex);
        if (auto it = g_quiet.find(d); it != g_quiet.end()) {
            ++it->second.count;
            it->second.last_code = e->error_code;
            return 0;
        }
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
        g_quiet.emplace(d, QuietErrors{});
    }
    return d;
}

void close_quiet_display(Display* d) {
    if (!d) return;
    XCloseDisplay(d);
    std::lock_guard lock(g_mutex);
    g_quiet.erase(d);
}

QuietErrors quiet_errors(Display* d) {
    std::lock_guard lock(g_mutex);
    auto it = g_quiet.find(d);
    return it == g_quiet.end() ? QuietErrors{} : it->second;
}

std::vector<unsigned long> long_property(Display* d, Window w, Atom name, Atom type) {
    std::vector<unsigned long> out;
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // 4096 items hold the longest lists read: the stacking order of all clients.
    if (XGetWindowProperty(d, w, name, 0, 4096, False, type, &actual, &format, &count, &after,
                           &data) != Success)
        return out;
    if (data && format == 32) {
        auto* items = reinterpret_cast<unsigned long*>(data);
        out.assign(items, items + count);
    }
    if (data) XFree(data);
    return out;
}

Window top_level(Display* d, Window w) {
    constexpr int kDeepestTree = 16;
    for (int depth = 0; depth < kDeepestTree; ++depth) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
        if (children) XFree(children);
        if (parent == root || parent == 0) return w == root ? 0 : w;
        w = parent;
    }
    return 0;
}

}  // namespace tovel::platform::x11
