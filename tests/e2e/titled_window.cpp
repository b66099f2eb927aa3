// A pretend desktop app for the launch tests: one titled top-level window that
// names its process, shown until its standard input ends. Prints the window's
// id once the window manager has mapped it. A second argument makes it a
// utility window ("utility"), a dialog of another window ("for:<id>"), or a
// window that takes the window manager's close request and ends ("closable")
// or only says so on its output and stays ("stubborn"). Started with
// /dev/null as its input (from a desktop entry), it stays until closed, the
// display ends or two minutes pass.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/stat.h>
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
    Atom delete_window = XInternAtom(d, "WM_DELETE_WINDOW", False);
    const bool closable = kind == "closable", stubborn = kind == "stubborn";
    if (closable || stubborn) XSetWMProtocols(d, w, &delete_window, 1);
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
    // Until the test closes our input (or the window manager closes a
    // closable window), two minutes at most.
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    char buf[64];
    for (;;) {
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type != ClientMessage || static_cast<Atom>(e.xclient.data.l[0]) != delete_window)
                continue;
            std::printf("asked to close\n");
            std::fflush(stdout);
            if (closable) {
                XCloseDisplay(d);
                return 0;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        struct stat in {};
        const bool no_input = fstat(0, &in) == 0 && S_ISCHR(in.st_mode);
        pollfd fds[] = {{no_input ? -1 : 0, POLLIN, 0}, {ConnectionNumber(d), POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(left.count())) <= 0) break;
        if ((fds[0].revents & (POLLIN | POLLHUP)) && read(0, buf, sizeof buf) <= 0) break;
    }
    XCloseDisplay(d);
    return 0;
}
