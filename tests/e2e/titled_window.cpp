// A pretend desktop app for the launch tests: one titled top-level window that
// names its process, shown until its standard input ends. Prints the window's
// id once the window manager has mapped it. A second argument makes it a
// utility window ("utility") or a dialog of another window ("for:<id>").
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    Display* d = XOpenDisplay(nullptr);
    if (!d || argc < 2) return 1;
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 200, 200, 320, 200, 0, 0, 0x3060c0);
    XStoreName(d, w, argv[1]);
    long pid = getpid();
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    const std::string kind = argc > 2 ? argv[2] : "";
    if (kind == "utility") {
        Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE_UTILITY", False);
        XChangeProperty(d, w, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(&type), 1);
    } else if (kind.starts_with("for:")) {
        XSetTransientForHint(d, w, std::strtoul(kind.c_str() + 4, nullptr, 10));
    }
    XSelectInput(d, w, StructureNotifyMask);
    XMapWindow(d, w);
    XFlush(d);
    // Mapped within ten seconds, or this pretend app gives up.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool mapped = false;
    while (!mapped && std::chrono::steady_clock::now() < until) {
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            mapped = mapped || e.type == MapNotify;
        }
        if (mapped) break;
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        poll(&p, 1, 100);
    }
    if (!mapped) return 1;
    std::printf("%lu\n", w);
    std::fflush(stdout);
    // Until the test closes our input, two minutes at most.
    pollfd in{0, POLLIN, 0};
    char buf[64];
    while (poll(&in, 1, 120000) > 0 && read(0, buf, sizeof buf) > 0) {
    }
    XCloseDisplay(d);
    return 0;
}
