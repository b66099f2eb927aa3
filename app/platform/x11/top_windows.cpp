// Other programs' top-level windows on X11: the window manager's client list
// in stacking order (topmost first), ICCCM and EWMH properties for their
// state, title, owner and process, a map request to restore a minimized one
// and _NET_ACTIVE_WINDOW to activate it; WM_CHANGE_STATE to minimize it,
// _NET_WM_STATE to maximize it or undo that, _NET_CLOSE_WINDOW to close it.
#include "platform/top_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>

#include "platform/x11/quiet_display.h"

namespace tovel::platform {

namespace {

using Clock = std::chrono::steady_clock;

// How long an activation may take the window manager.
constexpr std::chrono::milliseconds kActivationBound{1000};
// An application's own request is often refused at once, so its wait is short;
// so is the direct focus's.
constexpr std::chrono::milliseconds kApplicationBound{300};
constexpr std::chrono::milliseconds kDirectBound{300};

class X11TopWindows : public TopWindows {
  public:
    explicit X11TopWindows(Display* d) : d_(d), root_(DefaultRootWindow(d)) {
        const char* names[] = {"_NET_CLIENT_LIST_STACKING",
                               "_NET_CLIENT_LIST",
                               "_NET_ACTIVE_WINDOW",
                               "_NET_WM_PID",
                               "_NET_WM_NAME",
                               "UTF8_STRING",
                               "WM_STATE",
                               "_NET_WM_STATE",
                               "_NET_WM_STATE_HIDDEN",
                               "_NET_WM_STATE_SKIP_TASKBAR",
                               "_NET_WM_WINDOW_TYPE",
                               "_NET_WM_WINDOW_TYPE_DOCK",
                               "_NET_WM_WINDOW_TYPE_DESKTOP",
                               "_NET_WM_WINDOW_TYPE_UTILITY",
                               "_NET_WM_USER_TIME",
                               "_NET_WM_USER_TIME_WINDOW",
                               "_NET_WM_STATE_MAXIMIZED_VERT",
                               "_NET_WM_STATE_MAXIMIZED_HORZ",
                               "_NET_CLOSE_WINDOW"};
        XInternAtoms(d_, const_cast<char**>(names), kAtoms, False, atoms_);
        XSelectInput(d_, root_, PropertyChangeMask);
        XFlush(d_);
    }
    ~X11TopWindows() override { x11::close_quiet_display(d_); }

    std::vector<TopWindow> list() override {
        std::lock_guard lock(mutex_);
        auto clients = property(root_, atoms_[kStacking], XA_WINDOW);
        if (clients.empty()) clients = property(root_, atoms_[kClientList], XA_WINDOW);
        std::vector<TopWindow> out;
        // Stacking lists the bottom first.
        for (auto it = clients.rbegin(); it != clients.rend(); ++it) {
            const Window w = *it;
            XWindowAttributes a;
            if (!XGetWindowAttributes(d_, w, &a)) continue;
            TopWindow t;
            t.handle = w;
            auto pid = property(w, atoms_[kPid], XA_CARDINAL);
            t.pid = pid.empty() ? 0 : static_cast<std::uint32_t>(pid[0]);
            auto state = property(w, atoms_[kWmState], atoms_[kWmState]);
            t.visible = a.map_state == IsViewable ||
                        (!state.empty() && (state[0] == NormalState || state[0] == IconicState));
            t.title = title(w);
            t.titled = !t.title.empty();
            Window owner = 0;
            t.owned = XGetTransientForHint(d_, w, &owner) && owner != 0;
            t.tool = tool_window(w);
            out.push_back(t);
        }
        return out;
    }

    bool minimized(WindowHandle w) override {
        std::lock_guard lock(mutex_);
        auto state = property(w, atoms_[kWmState], atoms_[kWmState]);
        if (!state.empty() && state[0] == IconicState) return true;
        auto states = property(w, atoms_[kNetWmState], XA_ATOM);
        return std::find(states.begin(), states.end(), atoms_[kHidden]) != states.end();
    }

    void restore(WindowHandle w) override {
        std::lock_guard lock(mutex_);
        // Mapping an iconic window asks the window manager to show it again.
        XMapWindow(d_, w);
        XFlush(d_);
    }

    bool set_foreground(WindowHandle w) override { return activate(w, Activation::pager); }

    bool activate(WindowHandle w, Activation how) override {
        std::lock_guard lock(mutex_);
        if (active() == w) return true;
        if (how == Activation::direct) {
            XRaiseWindow(d_, w);
            XSetInputFocus(d_, w, RevertToParent, CurrentTime);
            XFlush(d_);
            return wait_active(w, kDirectBound);
        }
        const bool pager = how == Activation::pager;
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = atoms_[kActive];
        e.xclient.format = 32;
        // A pager's request is the user's; an application's carries the time
        // of the user's last input, which a focus-stealing guard may refuse.
        e.xclient.data.l[0] = pager ? 2 : 1;
        e.xclient.data.l[1] = pager ? CurrentTime : static_cast<long>(last_user_time());
        e.xclient.data.l[2] = static_cast<long>(active());
        if (!XSendEvent(d_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &e))
            return false;
        XFlush(d_);
        return wait_active(w, pager ? kActivationBound : kApplicationBound);
    }

  private:
    // The window manager answers by changing the root's active window.
    bool wait_active(Window w, std::chrono::milliseconds bound) {
        const auto until = Clock::now() + bound;
        while (active() != w) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) return false;
            while (XPending(d_) > 0) {
                XEvent ignored;
                XNextEvent(d_, &ignored);
            }
            if (active() == w) break;
            pollfd p{ConnectionNumber(d_), POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
        }
        return true;
    }

  public:
    void minimize(WindowHandle w) override {
        std::lock_guard lock(mutex_);
        XIconifyWindow(d_, w, DefaultScreen(d_));
        XFlush(d_);
    }

    void maximize(WindowHandle w) override {
        std::lock_guard lock(mutex_);
        if (iconic(w)) XMapWindow(d_, w);
        (void)send_to_manager(w, atoms_[kNetWmState], kStateAdd, atoms_[kMaxVert],
                              atoms_[kMaxHorz]);
        XFlush(d_);
    }

    void show_normal(WindowHandle w) override {
        std::lock_guard lock(mutex_);
        if (iconic(w)) XMapWindow(d_, w);
        (void)send_to_manager(w, atoms_[kNetWmState], kStateRemove, atoms_[kMaxVert],
                              atoms_[kMaxHorz]);
        XFlush(d_);
    }

    // The window manager's close: WM_DELETE_WINDOW to a program that takes it
    // (which may still ask the user), else the manager ends the client.
    std::expected<void, std::string> request_close(WindowHandle w) override {
        std::lock_guard lock(mutex_);
        if (!send_to_manager(w, atoms_[kClose], CurrentTime, kSourcePager, 0))
            return std::unexpected(std::string("the close request couldn't be sent"));
        XFlush(d_);
        return {};
    }

    WindowHandle foreground() override {
        std::lock_guard lock(mutex_);
        return active();
    }

    bool is_window(WindowHandle w) override {
        if (w == 0) return false;
        std::lock_guard lock(mutex_);
        XWindowAttributes a;
        return XGetWindowAttributes(d_, w, &a) != 0;
    }

    std::optional<std::uint32_t> window_process_id(WindowHandle w) override {
        std::lock_guard lock(mutex_);
        auto pid = property(w, atoms_[kPid], XA_CARDINAL);
        if (pid.empty() || pid[0] == 0) return std::nullopt;
        return static_cast<std::uint32_t>(pid[0]);
    }

    std::optional<std::string> process_image_name(std::uint32_t pid) override {
        return platform::process_image_name(pid);
    }

    std::optional<std::uint32_t> parent_process(std::uint32_t pid) override {
        return platform::parent_process_id(pid);
    }

  private:
    enum {
        kStacking,
        kClientList,
        kActive,
        kPid,
        kNetWmName,
        kUtf8,
        kWmState,
        kNetWmState,
        kHidden,
        kSkipTaskbar,
        kType,
        kTypeDock,
        kTypeDesktop,
        kTypeUtility,
        kUserTime,
        kUserTimeWindow,
        kMaxVert,
        kMaxHorz,
        kClose,
        kAtoms
    };

    static constexpr long kStateRemove = 0, kStateAdd = 1, kSourcePager = 2;

    bool iconic(Window w) {
        auto state = property(w, atoms_[kWmState], atoms_[kWmState]);
        return !state.empty() && state[0] == IconicState;
    }

    // A client message about `w` to the window manager, as a pager sends it.
    bool send_to_manager(Window w, Atom type, long a, long b, long c) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = type;
        e.xclient.format = 32;
        e.xclient.data.l[0] = a;
        e.xclient.data.l[1] = b;
        e.xclient.data.l[2] = c;
        e.xclient.data.l[3] = kSourcePager;
        return XSendEvent(d_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    }

    std::vector<unsigned long> property(Window w, Atom name, Atom type) {
        return x11::long_property(d_, w, name, type);
    }

    std::string title(Window w) {
        std::string out;
        Atom actual = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d_, w, atoms_[kNetWmName], 0, 1024, False, atoms_[kUtf8], &actual,
                               &format, &count, &after, &data) == Success &&
            data && format == 8)
            out.assign(reinterpret_cast<char*>(data), count);
        if (data) XFree(data);
        if (!out.empty()) return out;
        char* name = nullptr;
        if (XFetchName(d_, w, &name) && name) {
            out = name;
            XFree(name);
        }
        return out;
    }

    bool tool_window(Window w) {
        auto states = property(w, atoms_[kNetWmState], XA_ATOM);
        if (std::find(states.begin(), states.end(), atoms_[kSkipTaskbar]) != states.end())
            return true;
        for (unsigned long type : property(w, atoms_[kType], XA_ATOM))
            if (type == atoms_[kTypeDock] || type == atoms_[kTypeDesktop] ||
                type == atoms_[kTypeUtility])
                return true;
        return false;
    }

    // The user's last input time on the active window (its user-time window
    // when it has one); CurrentTime when no window tells.
    unsigned long last_user_time() {
        const Window front = active();
        if (front == 0) return CurrentTime;
        Window holder = front;
        if (auto v = property(front, atoms_[kUserTimeWindow], XA_WINDOW); !v.empty()) holder = v[0];
        auto time = property(holder, atoms_[kUserTime], XA_CARDINAL);
        return time.empty() ? CurrentTime : time[0];
    }

    Window active() {
        auto v = property(root_, atoms_[kActive], XA_WINDOW);
        return v.empty() ? 0 : v[0];
    }

    std::mutex mutex_;
    Display* d_;
    Window root_;
    Atom atoms_[kAtoms] = {};
};

}  // namespace

std::expected<std::unique_ptr<TopWindows>, std::string> system_top_windows(std::string display) {
    Display* d = x11::open_quiet_display(display);
    if (!d)
        return std::unexpected("cannot open the display " +
                               (display.empty() ? std::string("$DISPLAY") : display));
    return std::make_unique<X11TopWindows>(d);
}

}  // namespace tovel::platform
