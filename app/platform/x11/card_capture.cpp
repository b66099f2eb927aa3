#include "platform/card_capture.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/capture.h"
#include "platform/x11/quiet_display.h"

// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/Xrender.h>
// clang-format on

namespace tovel::platform {

namespace {

// The damage thread looks for its stop this often at the least.
constexpr int kPollMs = 250;

struct MonitorBox {
    Atom name = None;
    CardBox box;
};

std::vector<MonitorBox> list_monitors(Display* d) {
    std::vector<MonitorBox> out;
    int event = 0, error = 0, n = 0;
    if (XRRQueryExtension(d, &event, &error)) {
        if (XRRMonitorInfo* list = XRRGetMonitors(d, DefaultRootWindow(d), True, &n)) {
            for (int i = 0; i < n; ++i)
                out.push_back({list[i].name,
                               {list[i].x, list[i].y, list[i].x + list[i].width,
                                list[i].y + list[i].height}});
            XRRFreeMonitors(list);
        }
    }
    if (out.empty()) {
        Screen* s = DefaultScreenOfDisplay(d);
        out.push_back({None, {0, 0, WidthOfScreen(s), HeightOfScreen(s)}});
    }
    return out;
}

Atom manager_atom(Display* d) {
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(d));
    return XInternAtom(d, name.c_str(), False);
}

// B, G, R, A out of an image of the server's pixels.
void to_bgra(XImage& image, std::uint8_t* out) {
    const bool bgrx = image.bits_per_pixel == 32 && image.byte_order == LSBFirst &&
                      image.red_mask == 0xff0000 && image.green_mask == 0xff00 &&
                      image.blue_mask == 0xff;
    for (int row = 0; row < image.height; ++row) {
        const auto* in = reinterpret_cast<const std::uint8_t*>(image.data) +
                         static_cast<std::size_t>(row) * image.bytes_per_line;
        for (int col = 0; col < image.width; ++col, out += 4) {
            if (bgrx) {
                out[0] = in[col * 4], out[1] = in[col * 4 + 1], out[2] = in[col * 4 + 2];
            } else {
                const unsigned long p = XGetPixel(&image, col, row);
                auto channel = [p](unsigned long mask) -> std::uint8_t {
                    if (!mask) return 0;
                    int shift = 0;
                    while (!((mask >> shift) & 1)) ++shift;
                    unsigned long v = (p & mask) >> shift, top = mask >> shift;
                    return static_cast<std::uint8_t>(v * 255 / top);
                };
                out[0] = channel(image.blue_mask), out[1] = channel(image.green_mask);
                out[2] = channel(image.red_mask);
            }
            out[3] = 255;
        }
    }
}

class X11Feed : public CardFeed {
  public:
    X11Feed(ScreenCapture& screen, CardBox monitor, Atom monitor_name, Display* events,
            Display* reads, std::function<void()> arrived, std::function<void()> closed)
        : screen_(screen),
          monitor_(monitor),
          monitor_name_(monitor_name),
          events_(events),
          reads_(reads),
          arrived_(std::move(arrived)),
          closed_(std::move(closed)) {
        width_ = monitor.right - monitor.left, height_ = monitor.bottom - monitor.top;
        const Window root = DefaultRootWindow(events_);
        XDamageQueryExtension(events_, &damage_event_, &error_);
        XFixesQueryExtension(events_, &fixes_event_, &error_);
        XRRQueryExtension(events_, &randr_event_, &error_);
        damage_ = XDamageCreate(events_, root, XDamageReportRawRectangles);
        XRRSelectInput(events_, root,
                       RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask |
                           RROutputChangeNotifyMask | RROutputPropertyNotifyMask);
        manager_ = manager_atom(events_);
        XFixesSelectSelectionInput(events_, root, manager_,
                                   XFixesSetSelectionOwnerNotifyMask |
                                       XFixesSelectionWindowDestroyNotifyMask |
                                       XFixesSelectionClientCloseNotifyMask);
        XSync(events_, False);
        convolution_ = has_filter(reads_, FilterConvolution);
        stop_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        thread_ = std::thread([this] { watch(); });
    }

    ~X11Feed() override {
        const std::uint64_t one = 1;
        if (stop_ >= 0) (void)!write(stop_, &one, sizeof one);
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        if (stop_ >= 0) close(stop_);
        XDamageDestroy(events_, damage_);
        x11::close_quiet_display(events_);
        x11::close_quiet_display(reads_);
    }

    std::int32_t width() const override { return width_; }
    std::int32_t height() const override { return height_; }
    bool dirty_regions_on() const override { return true; }

    std::vector<CardFrame> drain() override {
        std::lock_guard lock(mutex_);
        return std::exchange(pending_, {});
    }

    std::expected<void, std::string> recreate(std::int32_t w, std::int32_t h) override {
        width_ = w, height_ = h;
        return {};
    }

    // Made on the server: the region scaled down by 8 through an 8 × 8 box
    // convolution, so only the thumbnail crosses the socket. Servers without
    // that filter get the box on our side.
    std::expected<std::vector<std::uint8_t>, std::string> thumbnail(const CardBox& box) override {
        const auto w = static_cast<std::uint32_t>(box.right - box.left);
        const auto h = static_cast<std::uint32_t>(box.bottom - box.top);
        if (!convolution_) {
            std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4);
            if (auto r = read(box, pixels); !r) return std::unexpected(r.error());
            return box_thumbnail(pixels, w, h);
        }
        const std::uint32_t tw = thumb_side(w), th = thumb_side(h);
        const Window root = DefaultRootWindow(reads_);
        Visual* visual = DefaultVisual(reads_, DefaultScreen(reads_));
        const int depth = DefaultDepth(reads_, DefaultScreen(reads_));
        XRenderPictFormat* format = XRenderFindVisualFormat(reads_, visual);
        if (!format) return std::unexpected(std::string("no thumbnail texture"));
        XRenderPictureAttributes attributes{};
        attributes.subwindow_mode = IncludeInferiors;
        const Picture source =
            XRenderCreatePicture(reads_, root, format, CPSubwindowMode, &attributes);
        const Pixmap pixmap = XCreatePixmap(reads_, root, tw, th, static_cast<unsigned>(depth));
        const Picture target = XRenderCreatePicture(reads_, pixmap, format, 0, nullptr);
        XTransform scale{{{XDoubleToFixed(8), 0, XDoubleToFixed(monitor_.left + box.left)},
                          {0, XDoubleToFixed(8), XDoubleToFixed(monitor_.top + box.top)},
                          {0, 0, XDoubleToFixed(1)}}};
        XRenderSetPictureTransform(reads_, source, &scale);
        XFixed kernel[2 + 64];
        kernel[0] = kernel[1] = XDoubleToFixed(8);
        for (int i = 0; i < 64; ++i) kernel[2 + i] = XDoubleToFixed(1.0 / 64);
        XRenderSetPictureFilter(reads_, source, FilterConvolution, kernel, 2 + 64);
        XRenderComposite(reads_, PictOpSrc, source, None, target, 0, 0, 0, 0, 0, 0, tw, th);
        XImage* image = XGetImage(reads_, pixmap, 0, 0, tw, th, AllPlanes, ZPixmap);
        XRenderFreePicture(reads_, target);
        XRenderFreePicture(reads_, source);
        XFreePixmap(reads_, pixmap);
        if (!image) return std::unexpected(std::string("no thumbnail stage"));
        // A pixmap's image carries no colour masks: those of the screen's visual.
        image->red_mask = visual->red_mask, image->green_mask = visual->green_mask;
        image->blue_mask = visual->blue_mask;
        std::vector<std::uint8_t> out(static_cast<std::size_t>(tw) * th * 4);
        to_bgra(*image, out.data());
        XDestroyImage(image);
        return out;
    }

    // Through the screen reader, so the program's windows kept out of
    // captures stay out here too.
    std::expected<void, std::string> read(const CardBox& box,
                                          std::span<std::uint8_t> out) override {
        auto frame = screen_.grab_screen_rect(monitor_.left + box.left, monitor_.top + box.top,
                                              box.right - box.left, box.bottom - box.top);
        if (!frame) return std::unexpected(frame.error());
        if (frame->rgba.size() != out.size()) return std::unexpected(std::string("no texture"));
        for (std::size_t i = 0; i < out.size(); i += 4) {
            out[i] = frame->rgba[i + 2], out[i + 1] = frame->rgba[i + 1];
            out[i + 2] = frame->rgba[i], out[i + 3] = frame->rgba[i + 3];
        }
        return {};
    }

  private:
    static bool has_filter(Display* d, const char* name) {
        XFilters* filters = XRenderQueryFilters(d, DefaultRootWindow(d));
        if (!filters) return false;
        bool found = false;
        for (int i = 0; i < filters->nfilter; ++i)
            if (std::string_view(filters->filter[i]) == name) found = true;
        XFree(filters);
        return found;
    }

    void push(CardFrame frame) {
        {
            std::lock_guard lock(mutex_);
            pending_.push_back(std::move(frame));
        }
        if (arrived_) arrived_();
    }

    void watch() {
        pthread_setname_np(pthread_self(), "tovel-card-dmg");
        // The picture as it is now is the first frame.
        push({width_, height_, std::nullopt, std::nullopt});
        std::int32_t w = width_, h = height_;
        bool gone = false;
        while (!stopping_) {
            pollfd fds[2] = {{ConnectionNumber(events_), POLLIN, 0}, {stop_, POLLIN, 0}};
            const int ready = poll(fds, 2, kPollMs);
            if (ready < 0 && errno != EINTR) break;
            if (fds[1].revents) break;
            if (fds[0].revents & (POLLERR | POLLHUP)) {
                if (!gone && closed_) closed_();
                break;
            }
            std::vector<CardFrame::Dirty> dirty;
            bool any = false;
            // Monitors set up by hand send no event: looked at on every quiet turn too.
            bool check_monitor = ready == 0;
            while (XPending(events_) > 0) {
                XEvent e;
                XNextEvent(events_, &e);
                if (e.type == damage_event_ + XDamageNotify) {
                    const auto& d = reinterpret_cast<const XDamageNotifyEvent&>(e);
                    const std::int32_t left = std::max<std::int32_t>(d.area.x, monitor_.left);
                    const std::int32_t top = std::max<std::int32_t>(d.area.y, monitor_.top);
                    const std::int32_t right =
                        std::min<std::int32_t>(d.area.x + d.area.width, monitor_.right);
                    const std::int32_t bottom =
                        std::min<std::int32_t>(d.area.y + d.area.height, monitor_.bottom);
                    if (right <= left || bottom <= top) continue;
                    dirty.push_back(
                        {left - monitor_.left, top - monitor_.top, right - left, bottom - top});
                    any = true;
                } else if (e.type == randr_event_ + RRScreenChangeNotify ||
                           e.type == randr_event_ + RRNotify) {
                    XRRUpdateConfiguration(&e);
                    check_monitor = true;
                } else if (e.type == fixes_event_ + XFixesSelectionNotify) {
                    // The compositing manager stopped: the picture is no longer composed.
                    const auto& s = reinterpret_cast<const XFixesSelectionNotifyEvent&>(e);
                    if ((s.owner == None || s.subtype != XFixesSetSelectionOwnerNotify) && !gone) {
                        if (closed_) closed_();
                        gone = true;
                    }
                }
            }
            if (check_monitor && !gone) {
                // The monitor went away, or changed its size.
                const auto now = list_monitors(events_);
                const MonitorBox* same = nullptr;
                for (const MonitorBox& m : now)
                    if (m.name == monitor_name_) same = &m;
                if (!same || same->box.left != monitor_.left || same->box.top != monitor_.top) {
                    if (closed_) closed_();
                    gone = true;
                } else if (same->box.right - same->box.left != w ||
                           same->box.bottom - same->box.top != h) {
                    w = same->box.right - same->box.left, h = same->box.bottom - same->box.top;
                    push({w, h, std::nullopt, std::nullopt});
                }
            }
            if (any) {
                XDamageSubtract(events_, damage_, None, None);
                XFlush(events_);
                push({w, h, std::move(dirty), std::nullopt});
            }
        }
    }

    ScreenCapture& screen_;
    CardBox monitor_;
    Atom monitor_name_;
    Display* events_;  // the damage thread's
    Display* reads_;   // the requests'
    std::function<void()> arrived_, closed_;
    std::int32_t width_ = 0, height_ = 0;
    int damage_event_ = 0, fixes_event_ = 0, randr_event_ = 0, error_ = 0;
    Damage damage_ = 0;
    Atom manager_ = None;
    bool convolution_ = false;
    int stop_ = -1;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<CardFrame> pending_;
    std::thread thread_;
};

class X11CardSource : public CardSource {
  public:
    X11CardSource(std::string display, ScreenCapture& screen)
        : name_(std::move(display)), screen_(screen) {}
    ~X11CardSource() override {
        if (display_) x11::close_quiet_display(display_);
    }

    std::optional<CardBox> monitor_at(std::int32_t x, std::int32_t y) override {
        std::lock_guard lock(mutex_);
        if (!display_) display_ = x11::open_quiet_display(name_);
        if (!display_) return std::nullopt;
        for (const MonitorBox& m : list_monitors(display_))
            if (x >= m.box.left && x < m.box.right && y >= m.box.top && y < m.box.bottom)
                return m.box;
        return std::nullopt;
    }

    std::expected<std::unique_ptr<CardFeed>, std::string> open(
        const CardBox& monitor, std::function<void()> frame_arrived,
        std::function<void()> closed) override {
        std::unique_lock lock(mutex_);
        if (!display_) display_ = x11::open_quiet_display(name_);
        if (!display_) return std::unexpected(std::string("no X display"));
        int event = 0, error = 0;
        if (!XDamageQueryExtension(display_, &event, &error) ||
            !XFixesQueryExtension(display_, &event, &error))
            return std::unexpected(std::string("the X server has no Damage extension"));
        // Without one the program's own windows cannot be left out of the picture.
        if (XGetSelectionOwner(display_, manager_atom(display_)) == None)
            return std::unexpected(std::string("no compositing manager"));
        Atom name = None;
        for (const MonitorBox& m : list_monitors(display_))
            if (m.box == monitor) name = m.name;
        lock.unlock();
        Display* events = x11::open_quiet_display(name_);
        Display* reads = events ? x11::open_quiet_display(name_) : nullptr;
        if (!reads) {
            if (events) x11::close_quiet_display(events);
            return std::unexpected(std::string("no X display"));
        }
        try {
            return std::make_unique<X11Feed>(screen_, monitor, name, events, reads,
                                             std::move(frame_arrived), std::move(closed));
        } catch (const std::system_error& e) {
            x11::close_quiet_display(events);
            x11::close_quiet_display(reads);
            return std::unexpected(std::string("could not start the card-damage thread: ") +
                                   e.what());
        }
    }

  private:
    std::string name_;
    ScreenCapture& screen_;
    std::mutex mutex_;
    Display* display_ = nullptr;
};

}  // namespace

std::unique_ptr<CardSource> system_card_source(std::string display, ScreenCapture& screen) {
    return std::make_unique<X11CardSource>(std::move(display), screen);
}

}  // namespace tovel::platform
