#include "platform/capture.h"

#include <algorithm>
#include <bit>
#include <mutex>
#include <optional>

#include "platform/x11/quiet_display.h"

// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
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

class X11Capture : public ScreenCapture {
  public:
    explicit X11Capture(std::string display) : name_(std::move(display)) {}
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
        return true;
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
};

}  // namespace

std::unique_ptr<ScreenCapture> system_capture(std::string display) {
    return std::make_unique<X11Capture>(std::move(display));
}

}  // namespace tovel::platform
