// The desktop on X11: XRandR monitors with the window manager's work area and
// the scale the server tells for each (platform/x11/scale.h),
// EWMH for the foreground window, window states, stacking and task-bar hints,
// ICCCM input hints for the no-activate style, XQueryPointer for the cursor and
// the buttons, and XInput2 raw presses on the root for the mouse hook.
#include "platform/desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "platform/env.h"
#include "platform/x11/quiet_display.h"
#include "platform/x11/scale.h"

namespace tovel::platform {

namespace {

// The longest wait of an event loop: its wake ends a wait at once, so the bound
// only guards a lost one, and an idle loop wakes no more often than this.
constexpr int kEventWaitMs = 30'000;

enum AtomId {
    kNetActiveWindow,
    kNetWorkarea,
    kNetCurrentDesktop,
    kNetWmPid,
    kNetWmWindowType,
    kNetWmWindowTypeDesktop,
    kNetWmWindowTypeDock,
    kNetWmState,
    kNetWmStateAbove,
    kNetWmStateHidden,
    kNetWmStateMaxVert,
    kNetWmStateMaxHorz,
    kNetWmStateSkipTaskbar,
    kNetWmStateSkipPager,
    kNetFrameExtents,
    kNetRestackWindow,
    kWmState,
    kWmProtocols,
    kWmTakeFocus,
    kResourceManager,
    kAtomCount
};
const char* const kAtomNames[kAtomCount] = {"_NET_ACTIVE_WINDOW",
                                            "_NET_WORKAREA",
                                            "_NET_CURRENT_DESKTOP",
                                            "_NET_WM_PID",
                                            "_NET_WM_WINDOW_TYPE",
                                            "_NET_WM_WINDOW_TYPE_DESKTOP",
                                            "_NET_WM_WINDOW_TYPE_DOCK",
                                            "_NET_WM_STATE",
                                            "_NET_WM_STATE_ABOVE",
                                            "_NET_WM_STATE_HIDDEN",
                                            "_NET_WM_STATE_MAXIMIZED_VERT",
                                            "_NET_WM_STATE_MAXIMIZED_HORZ",
                                            "_NET_WM_STATE_SKIP_TASKBAR",
                                            "_NET_WM_STATE_SKIP_PAGER",
                                            "_NET_FRAME_EXTENTS",
                                            "_NET_RESTACK_WINDOW",
                                            "WM_STATE",
                                            "WM_PROTOCOLS",
                                            "WM_TAKE_FOCUS",
                                            "RESOURCE_MANAGER"};

// One connection with its atoms; every call holds the mutex.
struct Connection {
    Display* d = nullptr;
    Window root = 0;
    Atom atoms[kAtomCount] = {};
    std::mutex mutex;

    explicit Connection(Display* display) : d(display), root(DefaultRootWindow(display)) {
        XInternAtoms(d, const_cast<char**>(kAtomNames), kAtomCount, False, atoms);
    }
    ~Connection() { x11::close_quiet_display(d); }
    Atom atom(AtomId id) const { return atoms[id]; }

    std::vector<unsigned long> property(Window w, Atom name, Atom type) {
        return x11::long_property(d, w, name, type);
    }
    bool has_atom(Window w, AtomId list, AtomId item) {
        auto atoms_of = property(w, atom(list), XA_ATOM);
        return std::find(atoms_of.begin(), atoms_of.end(), atom(item)) != atoms_of.end();
    }
    std::optional<XWindowAttributes> attributes(Window w) {
        XWindowAttributes a;
        if (w == 0 || !XGetWindowAttributes(d, w, &a)) return std::nullopt;
        return a;
    }
    // Managed by the window manager (it put WM_STATE on it).
    bool managed(Window w) { return !property(w, atom(kWmState), atom(kWmState)).empty(); }
    std::optional<std::uint32_t> pid(Window w) {
        auto v = property(w, atom(kNetWmPid), XA_CARDINAL);
        if (v.empty()) return std::nullopt;
        return static_cast<std::uint32_t>(v[0]);
    }
    void client_message(Window w, Atom type, std::array<long, 5> data) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = type;
        e.xclient.format = 32;
        for (int i = 0; i < 5; ++i) e.xclient.data.l[i] = data[i];
        XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    }
    // Adds or removes states: through the window manager once it manages the
    // window, in the property before that.
    void change_state(Window w, bool add, AtomId a, std::optional<AtomId> b = std::nullopt) {
        if (managed(w)) {
            client_message(w, atom(kNetWmState),
                           {add ? 1 : 0, long(atom(a)), b ? long(atom(*b)) : 0, 1, 0});
            return;
        }
        auto now = property(w, atom(kNetWmState), XA_ATOM);
        std::vector<Atom> wanted{atom(a)};
        if (b) wanted.push_back(atom(*b));
        for (Atom x : wanted) {
            auto it = std::find(now.begin(), now.end(), x);
            if (add && it == now.end()) now.push_back(x);
            if (!add && it != now.end()) now.erase(it);
        }
        std::vector<Atom> items(now.begin(), now.end());
        XChangeProperty(d, w, atom(kNetWmState), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(items.data()),
                        static_cast<int>(items.size()));
    }
    // The top-level client window of a window the window manager framed.
    Window client_of(Window w, int depth = 2) {
        if (managed(w)) return w;
        if (depth == 0) return 0;
        Window r = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(d, w, &r, &parent, &children, &n)) return 0;
        Window found = 0;
        for (unsigned int i = 0; i < n && !found; ++i) found = client_of(children[i], depth - 1);
        if (children) XFree(children);
        return found;
    }
};

int env_scale() {
    auto v = raw_env_var("GDK_SCALE");
    int s = 0;
    if (v) std::from_chars(v->data(), v->data() + v->size(), s);
    return s >= 1 ? s : 1;
}

// A thread of the desktop's own that reads one connection's events until stopped.
class EventLoop {
  public:
    EventLoop() : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~EventLoop() {
        if (wake_ >= 0) ::close(wake_);
    }
    void wake() {
        stop_ = true;
        std::uint64_t one = 1;
        if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
    }
    bool stopped() const { return stop_; }
    // Waits for events of `d` (true) or a wake (false).
    bool wait(Display* d) {
        while (!stop_) {
            if (XPending(d) > 0) return true;
            pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_, POLLIN, 0}};
            if (::poll(fds, 2, kEventWaitMs) < 0 && errno != EINTR) return false;
            if (fds[0].revents & (POLLERR | POLLHUP)) return false;
        }
        return false;
    }

    // Waits until `fd` is readable (true) or a wake (false), or the bound;
    // for a connection that other threads use too, whose events the caller
    // takes under its lock.
    bool wait_readable(int fd) {
        if (stop_) return false;
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (::poll(fds, 2, kEventWaitMs) < 0 && errno != EINTR) return false;
        if (fds[0].revents & (POLLERR | POLLHUP)) return false;
        return !stop_;
    }

  private:
    int wake_;
    std::atomic<bool> stop_{false};
};

class X11WindowEventHook : public WindowEventHook {
  public:
    X11WindowEventHook(std::unique_ptr<Connection> c, WindowEventProc proc, std::uint32_t own_pid)
        : c_(std::move(c)), proc_(std::move(proc)), own_pid_(own_pid) {
        XSelectInput(c_->d, c_->root, PropertyChangeMask | SubstructureNotifyMask);
        XFlush(c_->d);
        thread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "tovel-winevent");
            loop();
        });
    }
    ~X11WindowEventHook() override {
        loop_.wake();
        if (thread_.joinable()) thread_.join();
    }

  private:
    void loop() {
        while (loop_.wait(c_->d)) {
            XEvent e;
            XNextEvent(c_->d, &e);
            Window w = 0;
            std::uint32_t event = 0;
            if (e.type == PropertyNotify && e.xproperty.atom == c_->atom(kNetActiveWindow)) {
                auto v = c_->property(c_->root, c_->atom(kNetActiveWindow), XA_WINDOW);
                w = v.empty() ? 0 : v[0];
                event = EVENT_SYSTEM_FOREGROUND;
            } else if (e.type == MapNotify && !e.xmap.override_redirect) {
                // A window that comes (back) on screen: restored from the task bar, or new.
                w = c_->client_of(e.xmap.window);
                event = EVENT_SYSTEM_MINIMIZEEND;
            }
            if (w == 0 || c_->pid(w) == own_pid_) continue;
            proc_(event, w);
        }
    }

    std::unique_ptr<Connection> c_;
    WindowEventProc proc_;
    std::uint32_t own_pid_;
    EventLoop loop_;
    std::thread thread_;
};

class X11MouseHook : public MouseHook {
  public:
    X11MouseHook(std::unique_ptr<Connection> c, int opcode, MouseHookProc proc)
        : c_(std::move(c)), opcode_(opcode), proc_(std::move(proc)) {}
    void run() override {
        while (loop_.wait(c_->d)) {
            XEvent e;
            XNextEvent(c_->d, &e);
            if (e.type != GenericEvent || e.xcookie.extension != opcode_ ||
                e.xcookie.evtype != XI_RawButtonPress)
                continue;
            if (!XGetEventData(c_->d, &e.xcookie)) continue;
            int button = static_cast<XIRawEvent*>(e.xcookie.data)->detail;
            XFreeEventData(c_->d, &e.xcookie);
            if (std::uint32_t message = message_of(button)) proc_(HC_ACTION, message);
        }
    }
    void quit() override { loop_.wake(); }

  private:
    static std::uint32_t message_of(int button) {
        switch (button) {
            case 1:
                return WM_LBUTTONDOWN;
            case 2:
                return WM_MBUTTONDOWN;
            case 3:
                return WM_RBUTTONDOWN;
            case 4:
            case 5:
                return WM_MOUSEWHEEL;
            case 6:
            case 7:
                return WM_MOUSEHWHEEL;
            case 8:
            case 9:
                return WM_XBUTTONDOWN;
            default:
                return 0;
        }
    }

    std::unique_ptr<Connection> c_;
    int opcode_;
    MouseHookProc proc_;
    EventLoop loop_;
};

// Raw device events on the root tell that the pointer moved or a button
// changed, whichever window is under it; the followed window's own structure
// events that it moved; RandR and the root's properties that the display did.
class X11PointerWatch : public PointerWatch {
  public:
    X11PointerWatch(std::unique_ptr<Connection> c, int xi_opcode, int randr_event_base)
        : c_(std::move(c)), xi_opcode_(xi_opcode), randr_event_base_(randr_event_base) {}

    void follow(WindowHandle window) override {
        Display* d = c_->d;
        if (followed_ != 0 && followed_ != window) XSelectInput(d, followed_, NoEventMask);
        followed_ = window;
        if (window != 0) XSelectInput(d, window, StructureNotifyMask);
        XFlush(d);
        pending_.window = true;
    }

    DesktopChanges take_changes() override {
        DesktopChanges out = std::exchange(pending_, DesktopChanges{false, false, false});
        // Without XInput 2 nothing tells of the pointer: it is looked at each time.
        if (xi_opcode_ < 0) out.pointer = true;
        Display* d = c_->d;
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == GenericEvent) {
                out.pointer = out.pointer || e.xcookie.extension == xi_opcode_;
            } else if (e.type == PropertyNotify) {
                const Atom a = e.xproperty.atom;
                out.display = out.display || a == c_->atom(kNetWorkarea) ||
                              a == c_->atom(kNetCurrentDesktop) || a == c_->atom(kResourceManager);
            } else if (randr_event_base_ >= 0 &&
                       (e.type == randr_event_base_ + RRScreenChangeNotify ||
                        e.type == randr_event_base_ + RRNotify)) {
                out.display = true;
            } else if (followed_ != 0 && e.xany.window == followed_) {
                out.window = true;
            }
        }
        return out;
    }

    std::optional<PointerState> pointer() override {
        Window root = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        if (!XQueryPointer(c_->d, c_->root, &root, &child, &rx, &ry, &wx, &wy, &mask))
            return std::nullopt;
        return PointerState{Point{double(rx), double(ry)}, (mask & Button1Mask) != 0};
    }

    // Without XInput 2 the pointer is to be looked at each time: no waiting.
    int wait_handle() const override { return xi_opcode_ < 0 ? -1 : ConnectionNumber(c_->d); }

  private:
    std::unique_ptr<Connection> c_;
    int xi_opcode_;
    int randr_event_base_;
    WindowHandle followed_ = 0;
    DesktopChanges pending_;
};

// Hears of the maps and ends of windows whose style was set, on a connection and
// thread of its own ("tovel-winstyle"): a toolkit writes the input hint and the
// window state afresh each time it maps a window, so the style is put back
// after every map.
class StyleKeeper {
  public:
    using Handler = std::function<void(Window window, bool destroyed)>;
    StyleKeeper(std::unique_ptr<Connection> c, Handler handler)
        : c_(std::move(c)), handler_(std::move(handler)) {
        thread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "tovel-winstyle");
            loop();
        });
    }
    ~StyleKeeper() {
        loop_.wake();
        if (thread_.joinable()) thread_.join();
    }
    void watch(Window w) {
        std::lock_guard lock(c_->mutex);
        XSelectInput(c_->d, w, StructureNotifyMask);
        XFlush(c_->d);
    }

  private:
    void loop() {
        while (!loop_.stopped()) {
            std::vector<std::pair<Window, bool>> seen;
            {
                std::lock_guard lock(c_->mutex);
                while (XPending(c_->d) > 0) {
                    XEvent e;
                    XNextEvent(c_->d, &e);
                    if (e.type == MapNotify) seen.emplace_back(e.xmap.window, false);
                    if (e.type == DestroyNotify) seen.emplace_back(e.xdestroywindow.window, true);
                }
            }
            for (auto [w, destroyed] : seen) handler_(w, destroyed);
            if (!loop_.wait_readable(ConnectionNumber(c_->d))) break;
        }
    }

    std::unique_ptr<Connection> c_;
    Handler handler_;
    EventLoop loop_;
    std::thread thread_;
};

// Selects XInput 2 raw events on the root; the extension's opcode, or nothing without it.
std::optional<int> select_raw_events(Connection& c, std::initializer_list<int> types) {
    int opcode = 0, event = 0, error = 0, major = 2,
        minor = 2;  // 2.1+: raw events during grabs too
    if (!XQueryExtension(c.d, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(c.d, &major, &minor) != Success)
        return std::nullopt;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    for (int t : types) XISetMask(bits, t);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(c.d, c.root, &mask, 1);
    return opcode;
}

// The refresh rate of the mode the output's controller shows: the dot clock over
// the whole frame's pixels (interlaced modes show two fields a frame, doubled
// lines take two). 0 when the output is off or the mode is not listed.
double output_refresh(Display* d, XRRScreenResources* res, RROutput output) {
    double hz = 0;
    XRROutputInfo* out = XRRGetOutputInfo(d, res, output);
    XRRCrtcInfo* crtc = out && out->crtc ? XRRGetCrtcInfo(d, res, out->crtc) : nullptr;
    for (int i = 0; crtc && i < res->nmode; ++i) {
        const XRRModeInfo& mode = res->modes[i];
        if (mode.id != crtc->mode) continue;
        const double frame = double(mode.hTotal) * double(mode.vTotal);
        if (frame > 0) hz = double(mode.dotClock) / frame;
        if (mode.modeFlags & RR_Interlace) hz *= 2;
        if (mode.modeFlags & RR_DoubleScan) hz /= 2;
        break;
    }
    if (crtc) XRRFreeCrtcInfo(crtc);
    if (out) XRRFreeOutputInfo(out);
    return hz;
}

class X11Desktop : public Desktop {
  public:
    X11Desktop(std::string name, std::unique_ptr<Connection> c)
        : name_(std::move(name)), c_(std::move(c)) {}

    std::expected<std::vector<Monitor>, std::string> monitors() override {
        std::lock_guard lock(c_->mutex);
        Display* d = c_->d;
        int event_base = 0, error_base = 0;
        std::vector<Monitor> out;
        const auto xft = x11::xft_dpi(d);
        const double fallback = env_scale();
        if (XRRQueryExtension(d, &event_base, &error_base)) {
            int n = 0;
            XRRMonitorInfo* list = XRRGetMonitors(d, c_->root, False, &n);
            XRRScreenResources* res = n > 0 ? XRRGetScreenResourcesCurrent(d, c_->root) : nullptr;
            for (int i = 0; i < n; ++i) {
                Monitor m;
                if (char* name = list[i].name ? XGetAtomName(d, list[i].name) : nullptr) {
                    m.name = name;
                    XFree(name);
                }
                m.x = list[i].x, m.y = list[i].y, m.width = list[i].width,
                m.height = list[i].height;
                m.primary = list[i].primary;
                m.scale = x11::monitor_scale(m.width, m.height, list[i].mwidth, list[i].mheight,
                                             xft, fallback);
                if (res && list[i].noutput > 0) m.refresh = output_refresh(d, res, list[i].outputs[0]);
                out.push_back(m);
            }
            if (res) XRRFreeScreenResources(res);
            if (list) XRRFreeMonitors(list);
        }
        if (out.empty()) {
            Screen* s = DefaultScreenOfDisplay(d);
            out.push_back(
                Monitor{"screen", 0, 0, WidthOfScreen(s), HeightOfScreen(s), 0, 0, 0, 0,
                        x11::monitor_scale(WidthOfScreen(s), HeightOfScreen(s), WidthMMOfScreen(s),
                                           HeightMMOfScreen(s), xft, fallback),
                        true});
        }
        // The window manager's work area of the current desktop, cut to each monitor.
        auto area = c_->property(c_->root, c_->atom(kNetWorkarea), XA_CARDINAL);
        auto current = c_->property(c_->root, c_->atom(kNetCurrentDesktop), XA_CARDINAL);
        size_t at = current.empty() ? 0 : current[0] * 4;
        for (Monitor& m : out) {
            if (area.size() < at + 4) break;
            long left = std::max<long>(m.x, long(area[at])),
                 top = std::max<long>(m.y, long(area[at + 1]));
            long right = std::min<long>(m.x + m.width, long(area[at] + area[at + 2]));
            long bottom = std::min<long>(m.y + m.height, long(area[at + 1] + area[at + 3]));
            if (right <= left || bottom <= top) continue;
            m.work_x = int(left), m.work_y = int(top), m.work_width = int(right - left),
            m.work_height = int(bottom - top);
        }
        return out;
    }

    std::optional<Point> cursor_pos() override {
        auto p = pointer();
        if (!p) return std::nullopt;
        return Point{double(p->x), double(p->y)};
    }
    bool left_button_down() override {
        auto p = pointer();
        return p && (p->mask & Button1Mask);
    }

    std::uint32_t current_process_id() override { return static_cast<std::uint32_t>(::getpid()); }

    WindowHandle foreground_window() override {
        std::lock_guard lock(c_->mutex);
        auto v = c_->property(c_->root, c_->atom(kNetActiveWindow), XA_WINDOW);
        return v.empty() ? 0 : v[0];
    }
    bool window_visible(WindowHandle w) override {
        std::lock_guard lock(c_->mutex);
        auto a = c_->attributes(w);
        return a && (a->map_state == IsViewable || iconic(w));
    }
    bool window_minimized(WindowHandle w) override {
        std::lock_guard lock(c_->mutex);
        return c_->attributes(w) && iconic(w);
    }
    std::optional<std::uint32_t> window_process_id(WindowHandle w) override {
        std::lock_guard lock(c_->mutex);
        return c_->pid(w);
    }
    std::string window_class_name(WindowHandle w) override {
        std::lock_guard lock(c_->mutex);
        if (!c_->attributes(w)) return {};
        if (c_->has_atom(w, kNetWmWindowType, kNetWmWindowTypeDesktop))
            return std::string(kDesktopClass);
        if (c_->has_atom(w, kNetWmWindowType, kNetWmWindowTypeDock))
            return std::string(kTaskbarClass);
        XClassHint hint{};
        std::string out;
        if (XGetClassHint(c_->d, w, &hint)) {
            if (hint.res_class) out = hint.res_class;
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
        }
        return out.substr(0, 64);
    }
    std::optional<Rect> window_rect(WindowHandle w) override {
        std::lock_guard lock(c_->mutex);
        return rect(w);
    }
    std::uint32_t window_style(WindowHandle w) override {
        std::lock_guard lock(c_->mutex);
        auto frame = c_->property(w, c_->atom(kNetFrameExtents), XA_CARDINAL);
        return frame.size() == 4 && frame[2] > 0 ? WS_CAPTION : 0;
    }
    bool window_maximized(WindowHandle w) override {
        std::lock_guard lock(c_->mutex);
        return c_->has_atom(w, kNetWmState, kNetWmStateMaxVert) &&
               c_->has_atom(w, kNetWmState, kNetWmStateMaxHorz);
    }
    std::optional<Monitor> monitor_of_window(WindowHandle w) override {
        auto list = monitors();
        std::optional<Rect> r;
        {
            std::lock_guard lock(c_->mutex);
            r = rect(w);
        }
        if (!list || !r) return std::nullopt;
        return monitor_overlapping(*list, *r);
    }

    std::uint32_t ex_style(WindowHandle w) override {
        std::lock_guard lock(c_->mutex);
        auto it = styles_.find(w);
        return it == styles_.end() ? 0 : it->second;
    }
    bool set_ex_style(WindowHandle w, std::uint32_t style) override {
        {
            std::lock_guard lock(c_->mutex);
            if (!c_->attributes(w)) return false;
            std::uint32_t old = styles_.contains(w) ? styles_[w] : 0;
            styles_[w] = style;
            apply_style(w, style, old);
            XFlush(c_->d);
        }
        if (auto* keeper = style_keeper()) keeper->watch(w);
        return true;
    }
    bool set_topmost(WindowHandle w) override {
        std::lock_guard lock(c_->mutex);
        if (!c_->attributes(w)) return false;
        if (c_->managed(w)) {
            c_->change_state(w, true, kNetWmStateAbove);
            c_->client_message(w, c_->atom(kNetRestackWindow), {2, 0, Above, 0, 0});
        } else {
            XRaiseWindow(c_->d, w);
        }
        XFlush(c_->d);
        return true;
    }
    bool place_below(WindowHandle w, WindowHandle owner) override {
        std::lock_guard lock(c_->mutex);
        if (!c_->attributes(w) || !c_->attributes(owner)) return false;
        if (c_->managed(w)) {
            c_->client_message(w, c_->atom(kNetRestackWindow), {2, long(owner), Below, 0, 0});
        } else {
            Window order[2] = {Window(owner), Window(w)};
            XRestackWindows(c_->d, order, 2);
        }
        XFlush(c_->d);
        return true;
    }

    std::expected<std::unique_ptr<WindowEventHook>, std::string> watch_window_events(
        WindowEventProc proc) override {
        auto c = connect();
        if (!c) return std::unexpected(c.error());
        return std::make_unique<X11WindowEventHook>(std::move(*c), std::move(proc),
                                                    current_process_id());
    }

    std::expected<std::shared_ptr<MouseHook>, std::string> install_mouse_hook(
        MouseHookProc proc) override {
        auto c = connect();
        if (!c) return std::unexpected(c.error());
        auto opcode = select_raw_events(**c, {XI_RawButtonPress});
        if (!opcode) return std::unexpected(std::string("the X server has no XInput 2"));
        XSync((*c)->d, False);
        return std::make_shared<X11MouseHook>(std::move(*c), *opcode, std::move(proc));
    }

    std::expected<std::unique_ptr<PointerWatch>, std::string> watch_pointer() override {
        auto c = connect();
        if (!c) return std::unexpected(c.error());
        Connection& conn = **c;
        auto opcode =
            select_raw_events(conn, {XI_RawMotion, XI_RawButtonPress, XI_RawButtonRelease});
        int randr_event = -1, randr_error = 0;
        if (XRRQueryExtension(conn.d, &randr_event, &randr_error))
            XRRSelectInput(
                conn.d, conn.root,
                RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
        else
            randr_event = -1;
        XSelectInput(conn.d, conn.root, PropertyChangeMask);
        XSync(conn.d, False);
        return std::make_unique<X11PointerWatch>(std::move(*c), opcode.value_or(-1), randr_event);
    }

  private:
    struct Pointer {
        int x, y;
        unsigned int mask;
    };
    std::optional<Pointer> pointer() {
        std::lock_guard lock(c_->mutex);
        Window root = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        if (!XQueryPointer(c_->d, c_->root, &root, &child, &rx, &ry, &wx, &wy, &mask))
            return std::nullopt;
        return Pointer{rx, ry, mask};
    }
    bool iconic(Window w) {
        auto state = c_->property(w, c_->atom(kWmState), c_->atom(kWmState));
        return (!state.empty() && state[0] == IconicState) ||
               c_->has_atom(w, kNetWmState, kNetWmStateHidden);
    }
    std::optional<Rect> rect(Window w) {
        auto a = c_->attributes(w);
        if (!a) return std::nullopt;
        int x = 0, y = 0;
        Window child = 0;
        if (!XTranslateCoordinates(c_->d, w, c_->root, 0, 0, &x, &y, &child)) return std::nullopt;
        auto f = c_->property(w, c_->atom(kNetFrameExtents), XA_CARDINAL);
        long left = 0, right = 0, top = 0, bottom = 0;
        if (f.size() == 4)
            left = long(f[0]), right = long(f[1]), top = long(f[2]), bottom = long(f[3]);
        return Rect{int(x - left), int(y - top), int(x + a->width + right),
                    int(y + a->height + bottom)};
    }
    // Writes what differs from `old`; everything with no `old`.
    void apply_style(Window w, std::uint32_t style, std::optional<std::uint32_t> old) {
        const bool no_activate = style & WS_EX_NOACTIVATE, tool = style & WS_EX_TOOLWINDOW;
        if (!old || no_activate != bool(*old & WS_EX_NOACTIVATE)) set_no_activate(w, no_activate);
        if (!old || tool != bool(*old & WS_EX_TOOLWINDOW))
            c_->change_state(w, tool, kNetWmStateSkipTaskbar, kNetWmStateSkipPager);
    }
    // A styled window was mapped (its style goes back on) or destroyed (its
    // record goes, as its id may come back for another window).
    void style_event(Window w, bool destroyed) {
        std::lock_guard lock(c_->mutex);
        auto it = styles_.find(w);
        if (it == styles_.end()) return;
        if (destroyed) {
            styles_.erase(it);
            took_focus_.erase(w);
            return;
        }
        apply_style(w, it->second, std::nullopt);
        XFlush(c_->d);
    }
    StyleKeeper* style_keeper() {
        std::call_once(keeper_once_, [this] {
            if (auto c = connect())
                keeper_ = std::make_unique<StyleKeeper>(
                    std::move(*c), [this](Window w, bool destroyed) { style_event(w, destroyed); });
        });
        return keeper_.get();
    }

    // No focus from the window manager: no input hint and no offer to take it.
    void set_no_activate(Window w, bool on) {
        XWMHints* hints = XGetWMHints(c_->d, w);
        XWMHints fresh{};
        XWMHints* h = hints ? hints : &fresh;
        h->flags |= InputHint;
        h->input = on ? False : True;
        XSetWMHints(c_->d, w, h);
        if (hints) XFree(hints);
        Atom* protocols = nullptr;
        int n = 0;
        std::vector<Atom> list;
        if (XGetWMProtocols(c_->d, w, &protocols, &n)) {
            list.assign(protocols, protocols + n);
            XFree(protocols);
        }
        const Atom take = c_->atom(kWmTakeFocus);
        auto it = std::find(list.begin(), list.end(), take);
        if (on && it != list.end()) {
            list.erase(it);
            took_focus_.insert(w);
        } else if (!on && it == list.end() && took_focus_.erase(w)) {
            list.push_back(take);
        } else {
            return;
        }
        XSetWMProtocols(c_->d, w, list.data(), static_cast<int>(list.size()));
    }
    std::expected<std::unique_ptr<Connection>, std::string> connect() {
        Display* d = x11::open_quiet_display(name_);
        if (!d) return std::unexpected("cannot open the display " + name_);
        return std::make_unique<Connection>(d);
    }

    std::string name_;
    std::unique_ptr<Connection> c_;
    std::map<WindowHandle, std::uint32_t> styles_;  // guarded by c_->mutex
    std::set<WindowHandle> took_focus_;             // windows whose WM_TAKE_FOCUS we took away
    std::once_flag keeper_once_;
    std::unique_ptr<StyleKeeper> keeper_;  // last: it calls back into the members above
};

}  // namespace

std::expected<std::unique_ptr<Desktop>, std::string> system_desktop(std::string display) {
    if (display.empty()) display = raw_env_var("DISPLAY").value_or("");
    Display* d = x11::open_quiet_display(display);
    if (!d) return std::unexpected("cannot open the display " + display);
    return std::make_unique<X11Desktop>(display, std::make_unique<Connection>(d));
}

}  // namespace tovel::platform
