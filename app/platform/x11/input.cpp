// The input watch on X: XInput 2 raw key and button events on the root window,
// which reach every client that asks whatever window has the focus and
// whatever grabs are active. Keys and buttons of the X test extension's
// devices are the injected ones.
#include "platform/input.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <vector>
#include <ranges>
#include <set>

namespace tovel::platform {

namespace {

using Clock = std::chrono::steady_clock;

// The virtual key of a keysym, as the system's layouts name the keys.
std::uint32_t vk_of_keysym(KeySym ks) {
    if (ks >= XK_a && ks <= XK_z) return static_cast<std::uint32_t>('A' + (ks - XK_a));
    if (ks >= XK_A && ks <= XK_Z) return static_cast<std::uint32_t>('A' + (ks - XK_A));
    if (ks >= XK_0 && ks <= XK_9) return static_cast<std::uint32_t>('0' + (ks - XK_0));
    if (ks >= XK_F1 && ks <= XK_F24) return static_cast<std::uint32_t>(0x70 + (ks - XK_F1));
    switch (ks) {
        case XK_Shift_L: return VK_LSHIFT;
        case XK_Shift_R: return VK_RSHIFT;
        case XK_Control_L: return VK_LCONTROL;
        case XK_Control_R: return VK_RCONTROL;
        case XK_Alt_L:
        case XK_Meta_L: return VK_LMENU;
        case XK_Alt_R:
        case XK_Meta_R:
        case XK_ISO_Level3_Shift: return VK_RMENU;  // AltGr
        case XK_Super_L: return VK_LWIN;
        case XK_Super_R: return VK_RWIN;
        case XK_space: return VK_SPACE;
        case XK_Return: return 0x0D;
        case XK_Tab: return 0x09;
        case XK_BackSpace: return 0x08;
        case XK_Escape: return VK_ESCAPE;
        case XK_Print: return VK_SNAPSHOT;
        case XK_Caps_Lock: return 0x14;
        case XK_Delete: return 0x2E;
        case XK_Insert: return 0x2D;
        case XK_Home: return 0x24;
        case XK_End: return 0x23;
        case XK_Prior: return 0x21;
        case XK_Next: return 0x22;
        case XK_Left: return 0x25;
        case XK_Up: return 0x26;
        case XK_Right: return 0x27;
        case XK_Down: return 0x28;
        case XK_semicolon: return VK_OEM_1;
        case XK_equal:
        case XK_plus: return VK_OEM_PLUS;
        case XK_comma: return VK_OEM_COMMA;
        case XK_minus: return VK_OEM_MINUS;
        case XK_period: return VK_OEM_PERIOD;
        case XK_slash: return VK_OEM_2;
        case XK_grave: return VK_OEM_3;
        case XK_bracketleft: return VK_OEM_4;
        case XK_backslash: return VK_OEM_5;
        case XK_bracketright: return VK_OEM_6;
        case XK_apostrophe: return VK_OEM_7;
        case XK_less: return VK_OEM_102;
        default: return 0xFF;  // no virtual key
    }
}

std::uint32_t mouse_message(int button) {
    switch (button) {
        case 1: return WM_LBUTTONDOWN;
        case 2: return WM_MBUTTONDOWN;
        case 3: return WM_RBUTTONDOWN;
        case 4:
        case 5: return WM_MOUSEWHEEL;
        case 6:
        case 7: return WM_MOUSEHWHEEL;
        case 8:
        case 9: return WM_XBUTTONDOWN;
        default: return 0;
    }
}

// How long one wait of the loop lasts at most when no timer is due sooner:
// quit wakes it at once and timers are set on its own thread, so an idle loop
// (the solo keys' watch, waiting for a modifier) need not wake every second.
constexpr int kIdleWaitMs = 30'000;

// The server's key codes: the virtual key of each code's first symbol, and the
// codes without any symbol (ascending).
struct KeyCodes {
    int min = 8, max = 255;
    std::array<std::uint32_t, 256> vk{};
    std::vector<int> spare;

    void read(Display* d) {
        XDisplayKeycodes(d, &min, &max);
        min = std::clamp(min, 8, 255);
        max = std::clamp(max, min, 255);
        vk.fill(0xFF);
        spare.clear();
        for (int kc = min; kc <= max; ++kc) {
            vk[kc] = vk_of_keysym(XkbKeycodeToKeysym(d, static_cast<KeyCode>(kc), 0, 0));
            bool any = false;
            for (int group = 0; group < 4 && !any; ++group)
                for (int level = 0; level < 4 && !any; ++level)
                    any = XkbKeycodeToKeysym(d, static_cast<KeyCode>(kc), group, level) != NoSymbol;
            if (!any) spare.push_back(kc);
        }
    }

    // The first code of the virtual key; 0 for none.
    int code_of(std::uint32_t want) const {
        for (int kc = min; kc <= max; ++kc)
            if (vk[kc] == want) return kc;
        return 0;
    }

    // Whether the key is down in the server's keymap; Shift, Ctrl and Alt on either side.
    bool held(Display* d, std::uint32_t want) const {
        char keys[32];
        XQueryKeymap(d, keys);
        auto is = [&](std::uint32_t v) {
            for (int kc = min; kc <= max; ++kc)
                if (vk[kc] == v && (keys[kc / 8] & (1 << (kc % 8)))) return true;
            return false;
        };
        if (want == VK_SHIFT) return is(VK_LSHIFT) || is(VK_RSHIFT);
        if (want == VK_CONTROL) return is(VK_LCONTROL) || is(VK_RCONTROL);
        if (want == VK_MENU) return is(VK_LMENU) || is(VK_RMENU);
        return is(want);
    }
};

class XInputWatch : public InputWatch {
  public:
    static std::expected<std::unique_ptr<InputWatch>, std::string> open(const InputOptions& options,
                                                                        InputCallbacks callbacks) {
        Display* d = XOpenDisplay(options.display.empty() ? nullptr : options.display.c_str());
        if (!d) return std::unexpected(std::string("input: cannot open the display"));
        std::unique_ptr<XInputWatch> w(new XInputWatch(d, options, std::move(callbacks)));
        if (auto ready = w->prepare(); !ready) return std::unexpected(ready.error());
        return w;
    }

    ~XInputWatch() override {
        if (wake_ >= 0) ::close(wake_);
        XCloseDisplay(d_);
    }

    bool watches_mouse() const override { return true; }

    void run() override {
        const int xfd = ConnectionNumber(d_);
        while (!quit_.load()) {
            dispatch_pending();
            fire_due_timers();
            if (quit_.load()) break;
            if (XPending(d_) > 0) continue;
            pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_, POLLIN, 0}};
            (void)::poll(fds, 2, wait_ms());
            if (fds[1].revents & POLLIN) {
                std::uint64_t n;
                (void)!::read(wake_, &n, sizeof n);
            }
        }
        quit_ = false;
    }

    void quit() override {
        quit_ = true;
        const std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }

    TimerId set_timer(std::chrono::milliseconds period) override {
        const TimerId id = next_timer_++;
        timers_[id] = {Clock::now() + period, period};
        return id;
    }
    void kill_timer(TimerId id) override { timers_.erase(id); }

    bool key_down(std::uint32_t vk) override { return codes_.held(d_, vk); }

    std::expected<void, std::string> send_keys(std::span<const KeyInput> keys) override {
        if (!xtest_) return std::unexpected(std::string("input: the X server cannot take sent keys"));
        for (const KeyInput& k : keys) {
            const int code = code_of(k.vk);
            if (code == 0) return std::unexpected("input: no key code for the virtual key " + std::to_string(k.vk));
            XTestFakeKeyEvent(d_, static_cast<unsigned>(code), k.up ? False : True, CurrentTime);
        }
        XFlush(d_);
        return {};
    }

  private:
    XInputWatch(Display* d, const InputOptions& options, InputCallbacks callbacks)
        : d_(d), callbacks_(std::move(callbacks)), xtest_typed_(options.xtest_keys_typed) {}

    std::expected<void, std::string> prepare() {
        int event, error;
        if (!XQueryExtension(d_, "XInputExtension", &opcode_, &event, &error))
            return std::unexpected(std::string("input: the X server has no XInput extension"));
        // Raw events reach every client whatever grabs are active only from 2.1 on.
        int major = 2, minor = 2;
        if (XIQueryVersion(d_, &major, &minor) != Success || (major == 2 && minor < 1))
            return std::unexpected(std::string("input: the X server's XInput is older than 2.1"));
        int ev, err, xmaj, xmin;
        xtest_ = XTestQueryExtension(d_, &ev, &err, &xmaj, &xmin);
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_ < 0) return std::unexpected(std::string("input: ") + std::strerror(errno));

        Window root = DefaultRootWindow(d_);
        unsigned char raw[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(raw, XI_RawKeyPress);
        XISetMask(raw, XI_RawKeyRelease);
        XISetMask(raw, XI_RawButtonPress);
        unsigned char hierarchy[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(hierarchy, XI_HierarchyChanged);
        XIEventMask masks[2] = {{XIAllMasterDevices, sizeof raw, raw}, {XIAllDevices, sizeof hierarchy, hierarchy}};
        XISelectEvents(d_, root, masks, 2);
        XSync(d_, False);
        read_devices();
        read_keymap();
        return {};
    }

    // The X test extension's devices: what they send is injected.
    void read_devices() {
        xtest_devices_.clear();
        int n = 0;
        XIDeviceInfo* info = XIQueryDevice(d_, XIAllDevices, &n);
        for (int i = 0; i < n; ++i)
            if (info[i].name && std::strstr(info[i].name, "XTEST")) xtest_devices_.insert(info[i].deviceid);
        if (info) XIFreeDeviceInfo(info);
    }

    void read_keymap() { codes_.read(d_); }

    int code_of(std::uint32_t vk) const {
        // A key without any symbol stands for the unassigned key: it types nothing anywhere;
        // the highest one, far from the keys in use.
        if (vk == VK_UNASSIGNED_E8) return codes_.spare.empty() ? 0 : codes_.spare.back();
        return codes_.code_of(vk);
    }

    void dispatch_pending() {
        while (!quit_.load() && XPending(d_) > 0) {
            XEvent e;
            XNextEvent(d_, &e);
            if (e.type == MappingNotify) {
                XRefreshKeyboardMapping(&e.xmapping);
                read_keymap();
                continue;
            }
            if (e.type != GenericEvent || e.xcookie.extension != opcode_ || !XGetEventData(d_, &e.xcookie)) continue;
            handle(e.xcookie.evtype, e.xcookie.data);
            XFreeEventData(d_, &e.xcookie);
        }
    }

    void handle(int type, void* data) {
        if (type == XI_HierarchyChanged) {
            read_devices();
            return;
        }
        auto* raw = static_cast<XIRawEvent*>(data);
        const bool injected = xtest_devices_.contains(raw->sourceid) && !xtest_typed_;
        if (type == XI_RawKeyPress || type == XI_RawKeyRelease) {
            const int kc = std::clamp(raw->detail, 0, 255);
            KeyEvent key{type == XI_RawKeyPress ? WM_KEYDOWN : WM_KEYUP, codes_.vk[kc],
                         static_cast<std::uint32_t>(kc >= 8 ? kc - 8 : 0), injected};
            if (callbacks_.key) callbacks_.key(key);
        } else if (type == XI_RawButtonPress) {
            const std::uint32_t message = mouse_message(raw->detail);
            if (message && callbacks_.mouse) callbacks_.mouse({message, injected});
        }
    }

    int wait_ms() const {
        if (timers_.empty()) return kIdleWaitMs;
        auto next = std::ranges::min(timers_ | std::views::values, {}, &Timer::due).due;
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
        return static_cast<int>(std::clamp<long long>(ms, 0, kIdleWaitMs));
    }

    void fire_due_timers() {
        // A timer procedure may set and kill timers, so the earliest is looked up each time.
        for (int fired = 0; fired < 64 && !quit_.load(); ++fired) {
            const auto now = Clock::now();
            auto due = timers_.end();
            for (auto it = timers_.begin(); it != timers_.end(); ++it)
                if (it->second.due <= now && (due == timers_.end() || it->second.due < due->second.due)) due = it;
            if (due == timers_.end()) return;
            due->second.due = now + due->second.period;
            const TimerId id = due->first;
            if (callbacks_.timer) callbacks_.timer(id);
        }
    }

    struct Timer {
        Clock::time_point due;
        std::chrono::milliseconds period;
    };

    Display* d_;
    InputCallbacks callbacks_;
    bool xtest_typed_;
    int opcode_ = 0;
    bool xtest_ = false;
    int wake_ = -1;
    std::atomic<bool> quit_{false};
    std::set<int> xtest_devices_;
    KeyCodes codes_;
    std::map<TimerId, Timer> timers_;
    TimerId next_timer_ = 1;
};

class XInput : public Input {
  public:
    explicit XInput(InputOptions options) : options_(std::move(options)) {}
    std::expected<std::unique_ptr<InputWatch>, std::string> watch(InputCallbacks callbacks) override {
        return XInputWatch::open(options_, std::move(callbacks));
    }

  private:
    InputOptions options_;
};


// Keys sent into whichever window has the focus. A code unit goes through a
// spare key code mapped to its keysym at both levels, so a held Shift cannot
// change it. The spare codes are taken in turn and a mapping is kept while
// it lasts: a client that reads a later mapping before an earlier press
// would type the wrong character.
class XKeySender : public KeySender {
  public:
    explicit XKeySender(Display* d) : d_(d) {
        codes_.read(d_);
        spare_ = codes_.spare;
        // The highest spare code stands for the unassigned key of the input watch.
        if (!spare_.empty()) spare_.pop_back();
    }
    ~XKeySender() override {
        for (const auto& [sym, kc] : assigned_) {
            KeySym none[2] = {NoSymbol, NoSymbol};
            XChangeKeyboardMapping(d_, kc, 2, none, 1);
        }
        XCloseDisplay(d_);
    }

    std::size_t send(std::span<const KeyRecord> records) override {
        std::lock_guard lock(mutex_);
        std::size_t sent = 0;
        for (const KeyRecord& r : records) {
            const bool up = (r.flags & KEYEVENTF_KEYUP) != 0;
            if (r.flags & KEYEVENTF_UNICODE) {
                if (!unicode(r.scan, up)) break;
            } else {
                const int kc = code_of(r.vk);
                if (kc == 0) break;
                XTestFakeKeyEvent(d_, static_cast<unsigned>(kc), up ? False : True, CurrentTime);
            }
            ++sent;
        }
        XSync(d_, False);
        return sent;
    }

    // Absolute moves map 0..65535 onto the root window, which spans every
    // monitor; the wheel is buttons 4 (away from the user) and 5, one click a notch.
    bool send_mouse(const MouseRecord& r) override {
        std::lock_guard lock(mutex_);
        if (r.flags & MOUSEEVENTF_MOVE) {
            const int w = DisplayWidth(d_, DefaultScreen(d_)),
                      h = DisplayHeight(d_, DefaultScreen(d_));
            if (r.flags & MOUSEEVENTF_ABSOLUTE) {
                const auto x =
                    static_cast<int>(std::lround(double(r.dx) * std::max(w - 1, 1) / 65535));
                const auto y =
                    static_cast<int>(std::lround(double(r.dy) * std::max(h - 1, 1) / 65535));
                XTestFakeMotionEvent(d_, DefaultScreen(d_), x, y, CurrentTime);
            } else {
                XTestFakeRelativeMotionEvent(d_, r.dx, r.dy, CurrentTime);
            }
        }
        const std::pair<std::uint32_t, std::pair<unsigned, bool>> buttons[] = {
            {MOUSEEVENTF_LEFTDOWN, {1, true}},
            {MOUSEEVENTF_LEFTUP, {1, false}},
            {MOUSEEVENTF_RIGHTDOWN, {3, true}},
            {MOUSEEVENTF_RIGHTUP, {3, false}},
        };
        for (const auto& [flag, press] : buttons)
            if (r.flags & flag) XTestFakeButtonEvent(d_, press.first, press.second, CurrentTime);
        if (r.flags & MOUSEEVENTF_WHEEL) {
            const auto turn = static_cast<std::int32_t>(r.data);
            const unsigned button = turn > 0 ? 4 : 5;
            // At most the 20 notches the commands send, whatever the record says.
            const auto clicks = std::min<long long>(std::llabs(turn) / WHEEL_DELTA, 20);
            for (long long k = 0; k < clicks; ++k) {
                XTestFakeButtonEvent(d_, button, True, CurrentTime);
                XTestFakeButtonEvent(d_, button, False, CurrentTime);
            }
        }
        XSync(d_, False);
        return true;
    }

    Rect virtual_screen() override {
        std::lock_guard lock(mutex_);
        return {0, 0, DisplayWidth(d_, DefaultScreen(d_)), DisplayHeight(d_, DefaultScreen(d_))};
    }

    bool set_cursor_pos(int x, int y) override {
        std::lock_guard lock(mutex_);
        XWarpPointer(d_, None, DefaultRootWindow(d_), 0, 0, 0, 0, x, y);
        XSync(d_, False);
        return true;
    }

    bool key_held(std::uint32_t vk) override {
        std::lock_guard lock(mutex_);
        return codes_.held(d_, vk);
    }

    std::uint16_t scan_code(std::uint32_t vk) override {
        std::lock_guard lock(mutex_);
        const int kc = code_of(vk);
        // The evdev code under an X key code is the keyboard's own scan code.
        return static_cast<std::uint16_t>(kc > 8 ? kc - 8 : 0);
    }

  private:
    int code_of(std::uint32_t vk) const {
        if (vk == VK_SHIFT) vk = VK_LSHIFT;
        if (vk == VK_CONTROL) vk = VK_LCONTROL;
        if (vk == VK_MENU) vk = VK_LMENU;
        return codes_.code_of(vk);
    }

    bool unicode(std::uint16_t unit, bool up) {
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // The high half waits for the low one; its release types nothing.
            if (!up) high_ = unit;
            return true;
        }
        if (up) {
            if (down_code_) XTestFakeKeyEvent(d_, static_cast<unsigned>(down_code_), False, CurrentTime);
            down_code_ = 0;
            return true;
        }
        char32_t c = unit;
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            c = high_ ? 0x10000 + ((char32_t(*high_) - 0xD800) << 10) + (unit - 0xDC00) : 0xFFFD;
        }
        high_.reset();
        const KeySym sym = (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF) ? KeySym(c) : KeySym(0x01000000 | c);
        const int kc = spare_for(sym);
        if (kc == 0) return false;
        XTestFakeKeyEvent(d_, static_cast<unsigned>(kc), True, CurrentTime);
        down_code_ = kc;
        return true;
    }

    int spare_for(KeySym sym) {
        if (auto it = assigned_.find(sym); it != assigned_.end()) return it->second;
        if (spare_.empty()) return 0;
        const int kc = spare_[next_spare_++ % spare_.size()];
        std::erase_if(assigned_, [kc](const auto& entry) { return entry.second == kc; });
        KeySym both[2] = {sym, sym};
        XChangeKeyboardMapping(d_, kc, 2, both, 1);
        XSync(d_, False);
        assigned_[sym] = kc;
        return kc;
    }

    std::mutex mutex_;
    Display* d_;
    KeyCodes codes_;
    std::vector<int> spare_;
    std::size_t next_spare_ = 0;
    std::map<KeySym, int> assigned_;
    std::optional<std::uint16_t> high_;
    int down_code_ = 0;
};

}  // namespace

std::expected<std::unique_ptr<KeySender>, std::string> system_key_sender(std::string display) {
    Display* d = XOpenDisplay(display.empty() ? nullptr : display.c_str());
    if (!d) return std::unexpected(std::string("input: cannot open the display"));
    int ev, err, major, minor;
    if (!XTestQueryExtension(d, &ev, &err, &major, &minor)) {
        XCloseDisplay(d);
        return std::unexpected(std::string("input: the X server cannot take sent keys"));
    }
    return std::make_unique<XKeySender>(d);
}

std::unique_ptr<Input> system_input(InputOptions options) { return std::make_unique<XInput>(std::move(options)); }

}  // namespace tovel::platform
