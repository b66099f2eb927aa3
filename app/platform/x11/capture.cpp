#include "platform/capture.h"

#include <algorithm>
#include <array>
#include <bit>
#include <mutex>
#include <optional>
#include <set>

#include "platform/x11/quiet_display.h"

// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <sys/ipc.h>
#include <sys/shm.h>
// clang-format on

namespace tovel::platform {

namespace {

std::unexpected<std::string> unreadable() {
    return std::unexpected(std::string(kScreenUnreadable));
}

// One channel of a pixel by its mask, widened or narrowed to 8 bits.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    const int shift = std::countr_zero(mask);
    const int bits = std::popcount(mask);
    unsigned long v = (pixel & mask) >> shift;
    if (bits >= 8) return static_cast<std::uint8_t>(v >> (bits - 8));
    return static_cast<std::uint8_t>((v * 255) / ((1ul << bits) - 1));
}

// What compositing managers paint where the root has no background picture.
constexpr std::uint8_t kBareRootGrey = 0x80;
// A root background picture is tiled from memory up to this many pixels.
constexpr unsigned long kLargestTile = 3840ul * 2160ul;

using Rgba = std::array<std::uint8_t, 4>;

struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool empty() const { return right <= left || bottom <= top; }
    int width() const { return right - left; }
    int height() const { return bottom - top; }
};

Box intersect(const Box& a, const Box& b) {
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
            std::min(a.bottom, b.bottom)};
}

// A pixel of the image as R, G, B, A; without an alpha channel it is opaque.
// Images of pixmaps carry no colour masks: those of the visual they were
// drawn for come along.
Rgba pixel_of(const XImage& image, int col, int row, bool alpha, const Visual* visual) {
    unsigned long red = image.red_mask, green = image.green_mask, blue = image.blue_mask;
    if ((red | green | blue) == 0 && visual)
        red = visual->red_mask, green = visual->green_mask, blue = visual->blue_mask;
    if (image.bits_per_pixel == 32 && image.byte_order == LSBFirst && red == 0xff0000 &&
        green == 0xff00 && blue == 0xff) {
        const auto* in = reinterpret_cast<const std::uint8_t*>(image.data) +
                         static_cast<std::size_t>(row) * image.bytes_per_line +
                         static_cast<std::size_t>(col) * 4;
        return {in[2], in[1], in[0], alpha ? in[3] : std::uint8_t{255}};
    }
    const unsigned long p = XGetPixel(const_cast<XImage*>(&image), col, row);
    return {channel(p, red), channel(p, green), channel(p, blue),
            alpha ? static_cast<std::uint8_t>((p >> 24) & 0xff) : std::uint8_t{255}};
}

// a × b / 255, rounded as the X render code rounds it.
std::uint8_t times(unsigned a, unsigned b) {
    const unsigned t = a * b + 0x80;
    return static_cast<std::uint8_t>(((t >> 8) + t) >> 8);
}

// A premultiplied pixel at `opacity` over an opaque one, as the compositor
// blends a window with an alpha channel or an opacity of its own.
void blend_over(std::uint8_t* out, const Rgba& in, std::uint8_t opacity) {
    const std::uint8_t a = times(in[3], opacity);
    for (int k = 0; k < 3; ++k)
        out[k] = static_cast<std::uint8_t>(
            std::min(255u, unsigned{times(in[k], opacity)} + times(out[k], 255u - a)));
    out[3] = 255;
}

// Copies the image into the frame at (dx, dy), turning its pixels into RGBA.
void copy_image(const XImage& image, Frame& frame, int dx, int dy) {
    const bool bgrx = image.bits_per_pixel == 32 && image.byte_order == LSBFirst &&
                      image.red_mask == 0xff0000 && image.green_mask == 0xff00 &&
                      image.blue_mask == 0xff;
    for (int row = 0; row < image.height; ++row) {
        std::uint8_t* out =
            frame.rgba.data() + (static_cast<std::size_t>(dy + row) * frame.width + dx) * 4;
        if (bgrx) {
            const auto* in = reinterpret_cast<const std::uint8_t*>(image.data) +
                             static_cast<std::size_t>(row) * image.bytes_per_line;
            for (int col = 0; col < image.width; ++col, in += 4, out += 4)
                out[0] = in[2], out[1] = in[1], out[2] = in[0], out[3] = 255;
            continue;
        }
        for (int col = 0; col < image.width; ++col, out += 4) {
            const unsigned long p = XGetPixel(const_cast<XImage*>(&image), col, row);
            out[0] = channel(p, image.red_mask), out[1] = channel(p, image.green_mask);
            out[2] = channel(p, image.blue_mask), out[3] = 255;
        }
    }
}

// A window directly on the root, as the compositor stacks and paints it.
struct Layer {
    Window window = 0;
    Box box;  // border included, screen pixels
    const Visual* visual = nullptr;
    bool alpha = false;
    bool excluded = false;
};

class X11Capture : public ScreenCapture {
  public:
    X11Capture(std::string display, std::shared_ptr<const CaptureExclusions> excluded,
               std::function<void(const std::string&)> log)
        : name_(std::move(display)), excluded_(std::move(excluded)), log_(std::move(log)) {}
    ~X11Capture() override {
        if (display_) x11::close_quiet_display(display_);
    }

    std::expected<Frame, std::string> grab_screen_rect(int x, int y, int width,
                                                       int height) override {
        if (width <= 0 || height <= 0) return unreadable();
        std::lock_guard lock(mutex_);
        if (!open()) return unreadable();
        Frame frame{width, height, {}};
        frame.rgba.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4,
                          0);
        for (std::size_t i = 3; i < frame.rgba.size(); i += 4) frame.rgba[i] = 255;
        // Only the part on the root can be read; the rest stays black.
        const long long left = std::max<long long>(x, 0), top = std::max<long long>(y, 0);
        const long long right = std::min<long long>((long long)x + width, root_width_);
        const long long bottom = std::min<long long>((long long)y + height, root_height_);
        if (right <= left || bottom <= top) return frame;
        const int w = static_cast<int>(right - left), h = static_cast<int>(bottom - top);
        if (!read(static_cast<int>(left), static_cast<int>(top), w, h, frame,
                  static_cast<int>(left - x), static_cast<int>(top - y)))
            return unreadable();
        leave_out_excluded(frame, x, y,
                           {static_cast<int>(left), static_cast<int>(top), static_cast<int>(right),
                            static_cast<int>(bottom)});
        return frame;
    }

    std::expected<Rect, std::string> virtual_screen() override {
        std::lock_guard lock(mutex_);
        if (!open()) return unreadable();
        return Rect{0, 0, root_width_, root_height_};
    }

  private:
    bool open() {
        if (display_) {
            // The root changes size with the monitors.
            XWindowAttributes a{};
            if (XGetWindowAttributes(display_, root_, &a))
                root_width_ = a.width, root_height_ = a.height;
            return true;
        }
        display_ = x11::open_quiet_display(name_);
        if (!display_) return false;
        root_ = DefaultRootWindow(display_);
        XWindowAttributes a{};
        if (!XGetWindowAttributes(display_, root_, &a)) {
            x11::close_quiet_display(display_);
            display_ = nullptr;
            return false;
        }
        root_width_ = a.width, root_height_ = a.height;
        visual_ = a.visual, depth_ = a.depth;
        shm_ = XShmQueryExtension(display_);
        int event = 0, error = 0, major = 0, minor = 2;
        // Window pixmaps came with version 0.2.
        composite_ = XCompositeQueryExtension(display_, &event, &error) &&
                     XCompositeQueryVersion(display_, &major, &minor) && (major > 0 || minor >= 2);
        const std::string manager = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display_));
        manager_ = XInternAtom(display_, manager.c_str(), False);
        opacity_ = XInternAtom(display_, "_NET_WM_WINDOW_OPACITY", False);
        return true;
    }

    // The parts of the frame (its top-left at x, y on the screen; `read` the
    // part that lies on the root) under the marked windows, composed again
    // without them. The marks name a window of the program; its top-level
    // (the window manager's frame around it) is what the compositor paints.
    void leave_out_excluded(Frame& frame, int x, int y, Box read) {
        const std::vector<WindowHandle> marked =
            excluded_ ? excluded_->windows() : std::vector<WindowHandle>{};
        if (marked.empty()) return;
        if (!composite_ || XGetSelectionOwner(display_, manager_) == None) {
            if (!warned_ && log_)
                log_(std::string("capture: ") +
                     (composite_ ? "no compositing manager runs"
                                 : "the X server has no Composite extension") +
                     ", so the program's own windows show in screen captures");
            warned_ = true;
            return;
        }
        warned_ = false;
        std::set<Window> tops;
        for (WindowHandle w : marked)
            if (Window top = x11::top_level(display_, static_cast<Window>(w))) tops.insert(top);
        if (tops.empty()) return;
        std::vector<Layer> layers = stacking(tops);
        std::vector<Box> done;
        for (const Layer& l : layers) {
            if (!l.excluded) continue;
            const Box part = intersect(l.box, read);
            // The island lies inside its glass: one pass covers both.
            if (part.empty() || std::ranges::any_of(done, [&](const Box& b) {
                    return b.left <= part.left && b.top <= part.top && b.right >= part.right &&
                           b.bottom >= part.bottom;
                }))
                continue;
            compose(frame, x, y, part, layers);
            done.push_back(part);
        }
    }

    // The root's shown children, bottom first.
    std::vector<Layer> stacking(const std::set<Window>& excluded) {
        std::vector<Layer> layers;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(display_, root_, &root, &parent, &children, &n)) return layers;
        for (unsigned int i = 0; i < n; ++i) {
            XWindowAttributes a{};
            if (!XGetWindowAttributes(display_, children[i], &a)) continue;  // gone
            if (a.map_state != IsViewable || a.c_class != InputOutput) continue;
            const int outer = 2 * a.border_width;
            layers.push_back({children[i],
                              {a.x, a.y, a.x + a.width + outer, a.y + a.height + outer},
                              a.visual,
                              a.depth == 32,
                              excluded.contains(children[i])});
        }
        if (children) XFree(children);
        return layers;
    }

    // Paints `part` (screen pixels) of the frame as the compositor would with
    // the excluded layers unmapped: the root's background, then each other
    // layer's own contents from bottom to top.
    void compose(Frame& frame, int x, int y, const Box& part, const std::vector<Layer>& layers) {
        paint_background(frame, x, y, part);
        for (const Layer& l : layers) {
            if (l.excluded) continue;
            const Box own = intersect(l.box, part);
            if (own.empty()) continue;
            const Pixmap pixmap = XCompositeNameWindowPixmap(display_, l.window);
            XImage* image = XGetImage(display_, pixmap, own.left - l.box.left, own.top - l.box.top,
                                      static_cast<unsigned>(own.width()),
                                      static_cast<unsigned>(own.height()), AllPlanes, ZPixmap);
            XFreePixmap(display_, pixmap);
            if (!image) continue;  // unmapped or gone since the stacking was read
            const std::uint8_t opacity = opacity_of(l.window);
            for (int row = 0; row < own.height(); ++row) {
                std::uint8_t* out =
                    frame.rgba.data() + (static_cast<std::size_t>(own.top - y + row) * frame.width +
                                         static_cast<std::size_t>(own.left - x)) *
                                            4;
                for (int col = 0; col < own.width(); ++col, out += 4) {
                    const Rgba p = pixel_of(*image, col, row, l.alpha, l.visual);
                    if (p[3] == 255 && opacity == 255)
                        std::copy(p.begin(), p.end(), out);
                    else
                        blend_over(out, p, opacity);
                }
            }
            XDestroyImage(image);
        }
    }

    // The window's own opacity (the window manager copies a client's onto its frame).
    std::uint8_t opacity_of(Window w) {
        const auto value = x11::long_property(display_, w, opacity_, XA_CARDINAL);
        if (value.empty()) return 255;
        const unsigned long o = value.front() & 0xfffffffful;
        return static_cast<std::uint8_t>((o * 255 + 0x7fffffff) / 0xffffffff);
    }

    // The root's background picture where one is set (tiled, as the
    // compositor paints it), else the compositors' plain grey.
    void paint_background(Frame& frame, int x, int y, const Box& part) {
        auto fill = [&](auto colour_at) {
            for (int sy = part.top; sy < part.bottom; ++sy) {
                std::uint8_t* out =
                    frame.rgba.data() + (static_cast<std::size_t>(sy - y) * frame.width +
                                         static_cast<std::size_t>(part.left - x)) *
                                            4;
                for (int sx = part.left; sx < part.right; ++sx, out += 4) {
                    const Rgba c = colour_at(sx, sy);
                    std::copy(c.begin(), c.end(), out);
                }
            }
        };
        if (const Pixmap background = root_background()) {
            Window root = 0;
            int px = 0, py = 0;
            unsigned int pw = 0, ph = 0, border = 0, depth = 0;
            if (XGetGeometry(display_, background, &root, &px, &py, &pw, &ph, &border, &depth) &&
                pw > 0 && ph > 0) {
                const bool inside = part.left >= 0 && part.top >= 0 &&
                                    part.right <= static_cast<int>(pw) &&
                                    part.bottom <= static_cast<int>(ph);
                if (inside) {
                    if (XImage* image =
                            XGetImage(display_, background, part.left, part.top,
                                      static_cast<unsigned>(part.width()),
                                      static_cast<unsigned>(part.height()), AllPlanes, ZPixmap)) {
                        fill([&](int sx, int sy) {
                            return pixel_of(*image, sx - part.left, sy - part.top, false, visual_);
                        });
                        XDestroyImage(image);
                        return;
                    }
                } else if (static_cast<unsigned long>(pw) * ph <= kLargestTile) {
                    if (XImage* image =
                            XGetImage(display_, background, 0, 0, pw, ph, AllPlanes, ZPixmap)) {
                        const int w = static_cast<int>(pw), h = static_cast<int>(ph);
                        fill([&](int sx, int sy) {
                            return pixel_of(*image, ((sx % w) + w) % w, ((sy % h) + h) % h, false,
                                            visual_);
                        });
                        XDestroyImage(image);
                        return;
                    }
                }
            }
        }
        fill([](int, int) { return Rgba{kBareRootGrey, kBareRootGrey, kBareRootGrey, 255}; });
    }

    Pixmap root_background() {
        for (const char* name : {"_XROOTPMAP_ID", "_XSETROOT_ID"}) {
            const auto value =
                x11::long_property(display_, root_, XInternAtom(display_, name, False), XA_PIXMAP);
            if (!value.empty() && value.front() != 0) return static_cast<Pixmap>(value.front());
        }
        return 0;
    }

    bool read(int x, int y, int w, int h, Frame& frame, int dx, int dy) {
        if (shm_ && read_shared(x, y, w, h, frame, dx, dy)) return true;
        XImage* image = XGetImage(display_, root_, x, y, static_cast<unsigned>(w),
                                  static_cast<unsigned>(h), AllPlanes, ZPixmap);
        if (!image) return false;
        copy_image(*image, frame, dx, dy);
        XDestroyImage(image);
        return true;
    }

    // Through a segment shared with the server; false sends the caller to the
    // plain request (a server on another machine offers the extension but
    // cannot attach).
    bool read_shared(int x, int y, int w, int h, Frame& frame, int dx, int dy) {
        XShmSegmentInfo info{};
        XImage* image =
            XShmCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap, nullptr,
                            &info, static_cast<unsigned>(w), static_cast<unsigned>(h));
        if (!image) return false;
        bool ok = false;
        info.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * h,
                            IPC_CREAT | 0600);
        if (info.shmid >= 0) {
            void* at = shmat(info.shmid, nullptr, 0);
            // Marked for removal at once, so a crash leaves no segment behind.
            shmctl(info.shmid, IPC_RMID, nullptr);
            if (at != reinterpret_cast<void*>(-1)) {
                info.shmaddr = image->data = static_cast<char*>(at);
                info.readOnly = False;
                if (XShmAttach(display_, &info)) {
                    ok = XShmGetImage(display_, root_, image, x, y, AllPlanes);
                    XShmDetach(display_, &info);
                    XSync(display_, False);
                    if (ok)
                        copy_image(*image, frame, dx, dy);
                    else
                        shm_ = false;
                } else {
                    shm_ = false;
                }
                shmdt(at);
            }
        }
        image->data = nullptr;
        XDestroyImage(image);
        return ok;
    }

    std::mutex mutex_;
    std::string name_;
    Display* display_ = nullptr;
    Window root_ = 0;
    int root_width_ = 0, root_height_ = 0;
    Visual* visual_ = nullptr;
    int depth_ = 24;
    bool shm_ = false;
    bool composite_ = false;
    Atom manager_ = None, opacity_ = None;
    bool warned_ = false;  // the missing compositor was logged
    std::shared_ptr<const CaptureExclusions> excluded_;
    std::function<void(const std::string&)> log_;
};

}  // namespace

std::unique_ptr<ScreenCapture> system_capture(std::string display,
                                              std::shared_ptr<const CaptureExclusions> excluded,
                                              std::function<void(const std::string&)> log) {
    return std::make_unique<X11Capture>(std::move(display), std::move(excluded), std::move(log));
}

}  // namespace tovel::platform
