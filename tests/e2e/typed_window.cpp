// A pretend agent app for the typing tests, built under the name "claude":
// one titled top-level window that names its process and records the keys it
// receives on its standard output: characters as UTF-8, Shift+Enter as
// "<S-Enter>", Tab as "<Tab>", and Enter as a line feed (flushed); each mouse
// button press as a line "<B1 x,y>" with the root point. Prints the window's
// id once it is mapped, and ends with its standard input.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "core/utf8.h"

int main(int argc, char** argv) {
    // The core keyboard mapping, refreshed in order with the key events: a key
    // code remapped for a later character cannot change an earlier one.
    XkbIgnoreExtension(True);
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 1;
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 150, 150, 360, 220, 0, 0, 0x80a040);
    XStoreName(d, w, argc > 1 ? argv[1] : "Claude");
    long pid = getpid();
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    XSelectInput(d, w, StructureNotifyMask | KeyPressMask | ButtonPressMask);
    XMapWindow(d, w);
    XFlush(d);
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    bool mapped = false;
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {0, POLLIN, 0}};
    while (std::chrono::steady_clock::now() < until) {
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == MappingNotify) {
                XRefreshKeyboardMapping(&e.xmapping);
            } else if (e.type == MapNotify && !mapped) {
                mapped = true;
                std::printf("%lu\n", w);
                std::fflush(stdout);
            } else if (e.type == ButtonPress) {
                std::printf("<B%u %d,%d>\n", e.xbutton.button, e.xbutton.x_root, e.xbutton.y_root);
                std::fflush(stdout);
            } else if (e.type == KeyPress) {
                char buf[16];
                KeySym sym = NoSymbol;
                XLookupString(&e.xkey, buf, sizeof buf, &sym, nullptr);
                std::string out;
                if (sym == XK_Return) {
                    out = (e.xkey.state & ShiftMask) ? "<S-Enter>" : "\n";
                } else if (sym == XK_Tab) {
                    out = "<Tab>";
                } else if (sym == XK_space) {
                    out = " ";
                } else if ((sym >= 0x20 && sym <= 0x7E) || (sym >= 0xA0 && sym <= 0xFF)) {
                    tovel::core::append_utf8(out, static_cast<char32_t>(sym));
                } else if ((sym & 0xFF000000) == 0x01000000) {
                    tovel::core::append_utf8(out, static_cast<char32_t>(sym & 0x00FFFFFF));
                }
                std::fputs(out.c_str(), stdout);
                std::fflush(stdout);
            }
        }
        if (poll(fds, 2, 1000) > 0 && (fds[1].revents & (POLLIN | POLLHUP))) {
            char b[64];
            if (read(0, b, sizeof b) <= 0) break;
        }
    }
    XCloseDisplay(d);
    return 0;
}
