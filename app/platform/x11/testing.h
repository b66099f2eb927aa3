#pragma once
// Test helpers on a real X display: windows of a pretend program (made with a
// connection of the test's own), their presses, the stacking order and window
// states, and waiting for the window manager.
#include <array>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop.h"

// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
// clang-format on

namespace tovel::platform::test {

// Polls `ok` until it holds or the deadline passes.
template <class F>
bool eventually(F ok, std::chrono::milliseconds deadline = std::chrono::seconds(8)) {
    auto until = std::chrono::steady_clock::now() + deadline;
    while (!ok()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Runs a shell command quietly; true when it succeeds.
inline bool sh(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

struct ProbeOptions {
    std::uint32_t pid = 1;                      // _NET_WM_PID: another program by default
    const char* type = nullptr;                 // a _NET_WM_WINDOW_TYPE_* name
    std::optional<std::array<long, 12>> strut;  // _NET_WM_STRUT_PARTIAL

    static ProbeOptions of_pid(std::uint32_t pid) {
        ProbeOptions o;
        o.pid = pid;
        return o;
    }
    static ProbeOptions typed(const char* type,
                              std::optional<std::array<long, 12>> strut = std::nullopt) {
        ProbeOptions o;
        o.type = type;
        o.strut = strut;
        return o;
    }
};

class XProbe {
  public:
    XProbe() : d_(XOpenDisplay(nullptr)) {}
    ~XProbe() {
        if (d_) XCloseDisplay(d_);
    }
    XProbe(const XProbe&) = delete;
    XProbe& operator=(const XProbe&) = delete;
    Display* display() const { return d_; }

    // A mapped window at its own place, class "ProbeClass", that records its presses.
    WindowHandle window(const char* name, int x, int y, int w, int h, ProbeOptions o = {}) {
        Window win = XCreateSimpleWindow(d_, DefaultRootWindow(d_), x, y, w, h, 0, 0, 0x00c000);
        XStoreName(d_, win, name);
        XClassHint hint{const_cast<char*>(name), const_cast<char*>("ProbeClass")};
        XSetClassHint(d_, win, &hint);
        long pid = o.pid;
        XChangeProperty(d_, win, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&pid), 1);
        if (o.type) {
            Atom t = atom(o.type);
            XChangeProperty(d_, win, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&t), 1);
        }
        if (o.strut)
            XChangeProperty(d_, win, atom("_NET_WM_STRUT_PARTIAL"), XA_CARDINAL, 32,
                            PropModeReplace, reinterpret_cast<unsigned char*>(o.strut->data()), 12);
        XSizeHints size{};
        size.flags = PPosition | USPosition;
        size.x = x, size.y = y;
        XSetWMNormalHints(d_, win, &size);
        XSelectInput(d_, win, ButtonPressMask);
        XMapWindow(d_, win);
        XSync(d_, False);
        return win;
    }
    int presses(WindowHandle w) {
        XSync(d_, False);
        XEvent e;
        while (XCheckWindowEvent(d_, w, ButtonPressMask, &e)) ++presses_[w];
        return presses_[w];
    }
    // The managed windows, bottom first.
    std::vector<unsigned long> stacking() {
        return property(DefaultRootWindow(d_), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    }
    bool state_has(WindowHandle w, const char* state) {
        for (unsigned long a : property(w, "_NET_WM_STATE", XA_ATOM))
            if (a == atom(state)) return true;
        return false;
    }

  private:
    Atom atom(const char* name) { return XInternAtom(d_, name, False); }
    std::vector<unsigned long> property(Window w, const char* name, Atom type) {
        Atom actual;
        int format;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<unsigned long> out;
        XGetWindowProperty(d_, w, atom(name), 0, 1024, False, type, &actual, &format, &n, &after,
                           &data);
        if (data) {
            out.assign(reinterpret_cast<unsigned long*>(data),
                       reinterpret_cast<unsigned long*>(data) + n);
            XFree(data);
        }
        return out;
    }

    Display* d_;
    std::map<WindowHandle, int> presses_;
};

}  // namespace tovel::platform::test
