// The glass windows on X11: each slot thread opens a display connection of its
// own and keeps one override-redirect window with an alpha channel (the window
// manager never frames, stacks or focuses it), with an empty input shape, so
// every press falls through to what lies below. Its visuals are painted with
// cairo in their rounded clips: the blurred picture of what lies under the
// window with a translucent frost over it, or, where that cannot be had or a
// compositor blurs behind windows itself (picom, limited to the class
// "tovel-glass"), the frost alone. X11 has no capture exclusion of its own: the
// marks go to the program's screen reader, which composes its captures without
// them.
#include "platform/backdrop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <cairo-xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>
#include <numbers>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "platform/x11/backdrop_picture.h"
#include "platform/x11/quiet_display.h"

namespace tovel::platform {

namespace {

// The longest wait without a tick due: a task or quit wakes the loop at once,
// so an idle one wakes no more often than this.
constexpr std::chrono::milliseconds kLongestWait{30'000};

class Queue : public BackdropQueue {
  public:
    Queue() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Queue() override {
        if (fd_ >= 0) ::close(fd_);
    }
    bool try_enqueue(std::function<void()> task) override {
        {
            std::lock_guard lock(mutex_);
            if (quit_ || fd_ < 0) return false;
            tasks_.push_back(std::move(task));
        }
        wake();
        return true;
    }
    void quit() override {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake();
    }
    int fd() const { return fd_; }
    bool quitting() {
        std::lock_guard lock(mutex_);
        return quit_;
    }
    std::deque<std::function<void()>> take() {
        std::uint64_t n = 0;
        (void)!::read(fd_, &n, sizeof n);
        std::lock_guard lock(mutex_);
        return std::exchange(tasks_, {});
    }

  private:
    void wake() {
        std::uint64_t one = 1;
        if (fd_ >= 0) (void)!::write(fd_, &one, sizeof one);
    }
    int fd_;
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    bool quit_ = false;
};

class X11Loop : public BackdropLoop, public BackdropWindow {
  public:
    X11Loop(Display* d, Window w, Visual* visual, Colormap colormap, std::function<void()> on_timer,
            std::unique_ptr<x11::BackdropPicture> picture)
        : d_(d),
          w_(w),
          visual_(visual),
          colormap_(colormap),
          on_timer_(std::move(on_timer)),
          queue_(std::make_shared<Queue>()),
          picture_(std::move(picture)) {}
    ~X11Loop() override {
        queue_->quit();
        picture_.reset();  // its cairo surface goes before the display's device
        if (surface_) {
            // cairo keeps a device per display; it goes with the display, not later.
            cairo_device_t* device = cairo_surface_get_device(surface_);
            cairo_surface_destroy(surface_);
            if (device) cairo_device_finish(device);
        }
        XDestroyWindow(d_, w_);
        XFreeColormap(d_, colormap_);
        x11::close_quiet_display(d_);
    }

    BackdropWindow& window() override { return *this; }
    std::shared_ptr<BackdropQueue> queue() override { return queue_; }

    void run() override {
        using clock = std::chrono::steady_clock;
        while (!queue_->quitting()) {
            auto wait = kLongestWait;
            auto until = [&](clock::time_point at) {
                // Rounded up, so the wait never ends just short of it.
                auto left = std::chrono::ceil<std::chrono::milliseconds>(at - clock::now());
                wait = std::min(wait, std::clamp(left, std::chrono::milliseconds(0), kLongestWait));
            };
            if (next_tick_) until(*next_tick_);
            if (auto due = picture_ ? picture_->due() : std::nullopt; due && mapped_) until(*due);
            if (XPending(d_) == 0) {
                pollfd fds[2] = {{ConnectionNumber(d_), POLLIN, 0}, {queue_->fd(), POLLIN, 0}};
                (void)::poll(fds, 2, static_cast<int>(wait.count()));
            }
            while (XPending(d_) > 0) {
                XEvent e;
                XNextEvent(d_, &e);
                if (e.type == Expose && e.xexpose.count == 0) dirty_ = true;
                if (picture_ && picture_->on_event(e)) dirty_ = true;
            }
            for (auto& task : queue_->take()) {
                if (queue_->quitting()) break;
                task();
            }
            if (next_tick_ && clock::now() >= *next_tick_) {
                next_tick_ = clock::now() + period_;
                if (on_timer_) on_timer_();
            }
            if (picture_ && mapped_ && picture_->update(clock::now())) dirty_ = true;
            if (dirty_ && mapped_) paint();
        }
    }

    WindowHandle handle() const override { return w_; }

    std::expected<std::size_t, HResult> add_visual() override {
        visuals_.push_back(SpriteVisual{});
        return visuals_.size() - 1;
    }
    std::expected<void, HResult> update_visual(std::size_t index, const SpriteVisual& visual) override {
        if (index >= visuals_.size()) return std::unexpected(kFail);
        if (visuals_[index] != visual) dirty_ = true;
        visuals_[index] = visual;
        return {};
    }

    bool show_below(WindowHandle owner, int x, int y, std::uint32_t width, std::uint32_t height) override {
        width_ = std::max<std::uint32_t>(width, 1);
        height_ = std::max<std::uint32_t>(height, 1);
        XMoveResizeWindow(d_, w_, x, y, width_, height_);
        // The owner is framed by the window manager: its frame is our sibling.
        XWindowChanges changes{};
        changes.sibling = top_level(owner);
        changes.stack_mode = Below;
        if (changes.sibling != 0) XConfigureWindow(d_, w_, CWSibling | CWStackMode, &changes);
        if (!mapped_) XMapWindow(d_, w_);  // mapping keeps that place in the stack
        mapped_ = true;
        dirty_ = true;
        if (picture_) {
            picture_->place(static_cast<Window>(owner), x, y, width_, height_);
            (void)picture_->update(std::chrono::steady_clock::now());
        }
        paint();
        return changes.sibling != 0;
    }
    void hide() override {
        XUnmapWindow(d_, w_);
        XFlush(d_);
        mapped_ = false;
        if (picture_) picture_->hidden();
    }
    void start_timer(std::chrono::milliseconds period) override {
        period_ = period;
        next_tick_ = std::chrono::steady_clock::now() + period;
    }
    void stop_timer() override { next_tick_.reset(); }
    bool owner_shown(WindowHandle owner) override {
        if (owner == 0) return false;
        XWindowAttributes a;
        if (!XGetWindowAttributes(d_, owner, &a)) return false;  // gone
        // A hidden or minimised window is unmapped, and so is what it holds.
        return a.map_state == IsViewable;
    }
    BrushState brush() const override {
        if (!picture_) return {};
        return {picture_->painting() ? BackdropBrush::picture : BackdropBrush::frost,
                picture_->pictures()};
    }

  private:
    Window top_level(WindowHandle window) {
        Window w = window, root = 0, parent = 0;
        for (int depth = 0; depth < 16; ++depth) {
            Window* children = nullptr;
            unsigned int n = 0;
            if (!XQueryTree(d_, w, &root, &parent, &children, &n)) return 0;
            if (children) XFree(children);
            if (parent == root || parent == 0) return w;
            w = parent;
        }
        return 0;
    }

    void paint() {
        dirty_ = false;
        if (!surface_) surface_ = cairo_xlib_surface_create(d_, w_, visual_, int(width_), int(height_));
        else cairo_xlib_surface_set_size(surface_, int(width_), int(height_));
        cairo_t* cr = cairo_create(surface_);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        cairo_pattern_t* picture = picture_ ? picture_->source() : nullptr;
        for (const SpriteVisual& v : visuals_) {
            if (!v.visible || v.width <= 0 || v.height <= 0) continue;
            const auto& t = v.transform;
            cairo_matrix_t m;
            // Row vectors: x' = x·M11 + y·M21 + M41, y' = x·M12 + y·M22 + M42.
            cairo_matrix_init(&m, t[0], t[1], t[4], t[5], t[12], t[13]);
            cairo_save(cr);
            cairo_transform(cr, &m);
            const double w = std::min(v.width, v.clip_width), h = std::min(v.height, v.clip_height);
            const double r = std::clamp<double>(v.clip_radius, 0, std::min(w, h) / 2);
            cairo_new_sub_path(cr);
            cairo_arc(cr, w - r, r, r, -std::numbers::pi / 2, 0);
            cairo_arc(cr, w - r, h - r, r, 0, std::numbers::pi / 2);
            cairo_arc(cr, r, h - r, r, std::numbers::pi / 2, std::numbers::pi);
            cairo_arc(cr, r, r, r, std::numbers::pi, 3 * std::numbers::pi / 2);
            cairo_close_path(cr);
            // The path stays where it was drawn; the picture lies in window pixels.
            cairo_restore(cr);
            if (picture) {
                cairo_set_source(cr, picture);
                cairo_fill_preserve(cr);
            }
            cairo_set_source_rgba(cr, 1, 1, 1, kBackdropFrostAlpha);
            cairo_fill(cr);
        }
        cairo_destroy(cr);
        cairo_surface_flush(surface_);
        XFlush(d_);
    }

    Display* d_;
    Window w_;
    Visual* visual_;
    Colormap colormap_;
    std::function<void()> on_timer_;
    std::shared_ptr<Queue> queue_;
    cairo_surface_t* surface_ = nullptr;
    std::vector<SpriteVisual> visuals_;
    std::uint32_t width_ = 1, height_ = 1;
    bool mapped_ = false;
    bool dirty_ = false;
    std::optional<std::chrono::steady_clock::time_point> next_tick_;
    std::chrono::milliseconds period_{0};
    std::unique_ptr<x11::BackdropPicture> picture_;  // null: the frost alone
};

class X11Backdrops : public Backdrops {
  public:
    X11Backdrops(std::string display, std::shared_ptr<CaptureExclusions> excluded,
                 std::function<double(int, int)> refresh_at,
                 std::function<void(const std::string&)> log)
        : display_(std::move(display)),
          excluded_(excluded ? std::move(excluded) : std::make_shared<CaptureExclusions>()),
          refresh_at_(std::move(refresh_at)),
          log_(std::move(log)) {}

    std::expected<std::unique_ptr<BackdropLoop>, HResult> create(std::size_t slot,
                                                                 std::function<void()> on_timer) override {
        Display* d = x11::open_quiet_display(display_);
        if (!d) return std::unexpected(kFail);
        const int screen = DefaultScreen(d);
        XVisualInfo vi;
        if (!XMatchVisualInfo(d, screen, 32, TrueColor, &vi)) {
            x11::close_quiet_display(d);
            return std::unexpected(kNoInterface);
        }
        const Window root = RootWindow(d, screen);
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.colormap = XCreateColormap(d, root, vi.visual, AllocNone);
        a.background_pixel = 0;
        a.border_pixel = 0;
        a.event_mask = ExposureMask;
        const Window w = XCreateWindow(d, root, 0, 0, 1, 1, 0, 32, InputOutput, vi.visual,
                                       CWOverrideRedirect | CWColormap | CWBackPixel | CWBorderPixel | CWEventMask, &a);
        if (!w) {
            XFreeColormap(d, a.colormap);
            x11::close_quiet_display(d);
            return std::unexpected(kFail);
        }
        XStoreName(d, w, "Tovel");
        XClassHint klass{const_cast<char*>("tovel-glass"), const_cast<char*>("tovel-glass")};
        XSetClassHint(d, w, &klass);
        XWMHints hints{};
        hints.flags = InputHint;
        hints.input = False;  // never takes the keyboard
        XSetWMHints(d, w, &hints);
        const long pid = static_cast<long>(::getpid());
        XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
        const long slot_number = static_cast<long>(slot);
        XChangeProperty(d, w, XInternAtom(d, "_TOVEL_GLASS_SLOT", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&slot_number), 1);
        // No input region: presses and the pointer belong to the windows below.
        XShapeCombineRectangles(d, w, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
        XFlush(d);
        auto picture =
            x11::BackdropPicture::create(d, w, {display_, excluded_, program_, refresh_at_, log_});
        return std::make_unique<X11Loop>(d, w, vi.visual, a.colormap, std::move(on_timer),
                                         std::move(picture));
    }

    bool set_capture_excluded(WindowHandle window, bool on) override {
        excluded_->set(window, on);
        return true;
    }
    std::uint32_t display_affinity(WindowHandle window) override {
        return excluded_->contains(window) ? WDA_EXCLUDEFROMCAPTURE : WDA_NONE;
    }

  private:
    std::string display_;
    std::shared_ptr<CaptureExclusions> excluded_;
    std::function<double(int, int)> refresh_at_;
    std::function<void(const std::string&)> log_;
    std::shared_ptr<x11::GlassWindows> program_ = std::make_shared<x11::GlassWindows>();
};

}  // namespace

std::unique_ptr<Backdrops> system_backdrops(std::string display,
                                            std::shared_ptr<CaptureExclusions> excluded,
                                            std::function<double(int x, int y)> refresh_at,
                                            std::function<void(const std::string&)> log) {
    return std::make_unique<X11Backdrops>(std::move(display), std::move(excluded),
                                          std::move(refresh_at), std::move(log));
}

}  // namespace tovel::platform
