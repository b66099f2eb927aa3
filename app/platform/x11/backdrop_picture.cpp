#include "platform/x11/backdrop_picture.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/backdrop.h"
#include "platform/x11/quiet_display.h"

// clang-format off
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrender.h>
#include <cairo-xlib-xrender.h>
#include <cairo-xlib.h>
// clang-format on

namespace tovel::platform::x11 {

namespace {

using namespace std::chrono_literals;

// The blur runs at a quarter of the size: the screen's pixels are boxed down
// by 4, blurred across and then down by a Gaussian of a quarter of the
// deviation, and drawn back up with a bilinear filter. Cheaper by far than the
// full kernel at full size, and alike to the eye once blurred this much.
constexpr int kScale = 4;
constexpr double kSmallSigma = kBackdropBlurSigma / kScale;
constexpr int kSmallRadius = static_cast<int>(3 * kSmallSigma + 0.999);
// The screen read this far around the window, so its edges blur with what lies beside it.
constexpr int kMargin = kSmallRadius * kScale;
// The display's rate is looked at again this often at most.
constexpr auto kRateCheck = 2s;
bool has_filter(Display* d, Window w, std::string_view name) {
    XFilters* filters = XRenderQueryFilters(d, w);
    if (!filters) return false;
    bool found = false;
    for (int i = 0; i < filters->nfilter; ++i)
        if (name == filters->filter[i]) found = true;
    XFree(filters);
    return found;
}

// A kernel of the RENDER convolution filter: its width and height, then the
// weights, each in 16.16 fixed point and summing to exactly one.
std::vector<XFixed> gaussian(bool across) {
    const int n = 2 * kSmallRadius + 1;
    std::vector<double> w(static_cast<std::size_t>(n));
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        const double x = i - kSmallRadius;
        sum += w[static_cast<std::size_t>(i)] = std::exp(-x * x / (2 * kSmallSigma * kSmallSigma));
    }
    std::vector<XFixed> out{XDoubleToFixed(across ? n : 1), XDoubleToFixed(across ? 1 : n)};
    XFixed total = 0;
    for (double v : w) total += out.emplace_back(XDoubleToFixed(v / sum));
    out[2 + kSmallRadius] += XDoubleToFixed(1) - total;  // the rounding goes to the middle
    return out;
}

bool names_picom(const char* text) {
    return text && std::string_view(text).find("picom") != std::string_view::npos;
}

}  // namespace

BackdropPicture::BackdropPicture(Display* d, Window glass, PictureSettings settings)
    : d_(d),
      glass_(glass),
      root_(DefaultRootWindow(d)),
      settings_(std::move(settings)),
      own_(std::make_shared<CaptureExclusions>()) {
    screen_ = system_capture(settings_.display, own_, settings_.log);
    const std::string manager = "_NET_WM_CM_S" + std::to_string(DefaultScreen(d));
    manager_ = XInternAtom(d, manager.c_str(), False);
    root_pixmap_ = XInternAtom(d, "_XROOTPMAP_ID", False);
    root_id_ = XInternAtom(d, "_XSETROOT_ID", False);
    ignored_.insert(glass_);
}

std::unique_ptr<BackdropPicture> BackdropPicture::create(Display* d, Window glass,
                                                         PictureSettings settings) {
    auto frost = [&](const std::string& why) -> std::unique_ptr<BackdropPicture> {
        if (settings.log) settings.log("glass: plain frost under the glass windows (" + why + ")");
        return nullptr;
    };
    int render_event = 0, error = 0, major = 0, minor = 10;
    // Pad repeats, for the edges of the screen, came with 0.10.
    if (!XRenderQueryExtension(d, &render_event, &error) ||
        !XRenderQueryVersion(d, &major, &minor) || (major == 0 && minor < 10))
        return frost("the X server has no RENDER extension");
    XVisualInfo vi{};
    if (!XRenderFindStandardFormat(d, PictStandardRGB24) ||
        !XMatchVisualInfo(d, DefaultScreen(d), 24, TrueColor, &vi))
        return frost("the X server has no 24-bit pictures");
    if (!has_filter(d, glass, FilterConvolution))
        return frost("the X server has no convolution filter");
    int damage_event = 0, fixes_event = 0;
    major = 1, minor = 1;
    if (!XDamageQueryExtension(d, &damage_event, &error) || !XDamageQueryVersion(d, &major, &minor))
        return frost("the X server has no Damage extension");
    major = 2, minor = 0;
    if (!XFixesQueryExtension(d, &fixes_event, &error) || !XFixesQueryVersion(d, &major, &minor))
        return frost("the X server has no XFixes extension");
    int composite_event = 0;
    major = 0, minor = 2;
    // Window pixmaps, which the screen reader composes without our windows from, came with 0.2.
    if (!XCompositeQueryExtension(d, &composite_event, &error) ||
        !XCompositeQueryVersion(d, &major, &minor) || (major == 0 && minor < 2))
        return frost("the X server has no Composite extension");

    std::unique_ptr<BackdropPicture> p(new BackdropPicture(d, glass, std::move(settings)));
    p->damage_event_ = damage_event, p->fixes_event_ = fixes_event;
    XSelectInput(d, p->root_, SubstructureNotifyMask | PropertyChangeMask);
    XFixesSelectSelectionInput(d, p->root_, p->manager_,
                               XFixesSetSelectionOwnerNotifyMask |
                                   XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d, p->root_, &root, &parent, &children, &n)) {
        for (unsigned int i = 0; i < n; ++i) p->track(children[i]);
        if (children) XFree(children);
    }
    (void)p->look_at_compositor();
    XFlush(d);
    return p;
}

BackdropPicture::~BackdropPicture() {
    if (settings_.program) settings_.program->forget(glass_);
    drop_stages();
    for (const auto& [window, damage] : damages_) XDamageDestroy(d_, damage);
    XFlush(d_);
}

// Every child of the root whose contents show: its damage is what changes under us.
void BackdropPicture::track(Window w) {
    if (w == glass_) return;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d_, w, &a) || a.c_class != InputOutput)
        return;  // gone, or never drawn
    const int outer = 2 * a.border_width;
    boxes_[w] = {a.x, a.y, a.x + a.width + outer, a.y + a.height + outer};
    if (!damages_.contains(w)) damages_[w] = XDamageCreate(d_, w, XDamageReportNonEmpty);
}

// A compositing manager must run, or the screen reader cannot leave our
// windows out; picom blurs behind these windows itself, so the frost is left
// to it.
bool BackdropPicture::look_at_compositor() {
    const bool was = usable();
    const Window owner = XGetSelectionOwner(d_, manager_);
    composited_ = owner != None;
    blurs_itself_ = false;
    if (owner != None) {
        XClassHint hint{};
        if (XGetClassHint(d_, owner, &hint)) {
            blurs_itself_ = names_picom(hint.res_name) || names_picom(hint.res_class);
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
        }
        char* name = nullptr;
        if (XFetchName(d_, owner, &name) && name) {
            blurs_itself_ = blurs_itself_ || names_picom(name);
            XFree(name);
        }
    }
    if (usable()) {
        if (!was) wanted_ = true;
        return false;  // painted again with the next picture
    }
    if ((was || !told_) && settings_.log)
        settings_.log(std::string("glass: plain frost under the glass windows (") +
                      (composited_ ? "picom blurs behind them" : "no compositing manager runs") +
                      ")");
    told_ = true;
    return was;
}

// Our own top-levels: their changes are not changes under us, and the screen
// reader leaves them out of the picture.
void BackdropPicture::note_ignored() {
    std::vector<Window> ours = settings_.program ? settings_.program->all() : std::vector<Window>{};
    ours.push_back(glass_);
    if (owner_) ours.push_back(owner_);
    if (settings_.marked)
        for (WindowHandle w : settings_.marked->windows()) ours.push_back(static_cast<Window>(w));
    std::set<Window> left_out(ours.begin(), ours.end());
    for (WindowHandle w : own_->windows())
        if (!left_out.contains(static_cast<Window>(w))) own_->set(w, false);
    ignored_.clear();
    for (Window w : left_out) {
        own_->set(w, true);
        if (const Window top = top_level(d_, w)) ignored_.insert(top);
    }
    ignored_.insert(glass_);
}

BackdropPicture::Box BackdropPicture::wanted() const {
    return {window_.left - kMargin, window_.top - kMargin, window_.right + kMargin,
            window_.bottom + kMargin};
}

bool BackdropPicture::on_event(XEvent& e) {
    if (e.type == damage_event_ + XDamageNotify) {
        const auto& ev = reinterpret_cast<const XDamageNotifyEvent&>(e);
        XDamageSubtract(d_, ev.damage, None, None);
        if (ignored_.contains(ev.drawable)) return false;
        const Box changed{ev.geometry.x + ev.area.x, ev.geometry.y + ev.area.y,
                          ev.geometry.x + ev.area.x + ev.area.width,
                          ev.geometry.y + ev.area.y + ev.area.height};
        if (changed.meets(wanted())) wanted_ = true;
        return false;
    }
    if (e.type == fixes_event_ + XFixesSelectionNotify) return look_at_compositor();
    // A window under us that comes, goes, moves or changes its place in the stack.
    auto touched = [&](Window w) {
        auto it = boxes_.find(w);
        if (it != boxes_.end() && !ignored_.contains(w) && it->second.meets(wanted()))
            wanted_ = true;
    };
    switch (e.type) {
        case CreateNotify:
            if (e.xcreatewindow.parent == root_) track(e.xcreatewindow.window);
            break;
        case DestroyNotify:
            if (e.xdestroywindow.event == root_) {
                touched(e.xdestroywindow.window);
                boxes_.erase(e.xdestroywindow.window);
                damages_.erase(e.xdestroywindow.window);  // its Damage went with it
            }
            break;
        case ReparentNotify:
            if (e.xreparent.event != root_) break;
            if (e.xreparent.parent == root_) {
                track(e.xreparent.window);
                touched(e.xreparent.window);
            } else {
                // Framed by the window manager: the frame's damage holds it.
                touched(e.xreparent.window);
                boxes_.erase(e.xreparent.window);
                if (auto it = damages_.find(e.xreparent.window); it != damages_.end()) {
                    XDamageDestroy(d_, it->second);
                    damages_.erase(it);
                }
            }
            break;
        case ConfigureNotify:
            if (e.xconfigure.event == root_) {
                const XConfigureEvent& c = e.xconfigure;
                touched(c.window);
                if (auto it = boxes_.find(c.window); it != boxes_.end()) {
                    it->second = {c.x, c.y, c.x + c.width + 2 * c.border_width,
                                  c.y + c.height + 2 * c.border_width};
                    touched(c.window);
                }
            }
            break;
        case MapNotify:
            if (e.xmap.event == root_) touched(e.xmap.window);
            break;
        case UnmapNotify:
            if (e.xunmap.event == root_) touched(e.xunmap.window);
            break;
        case PropertyNotify:
            if (e.xproperty.window == root_ &&
                (e.xproperty.atom == root_pixmap_ || e.xproperty.atom == root_id_))
                wanted_ = true;
            break;
        default:
            break;
    }
    return false;
}

void BackdropPicture::place(Window owner, int x, int y, std::uint32_t width, std::uint32_t height) {
    const Box at{x, y, x + static_cast<int>(width), y + static_cast<int>(height)};
    if (!shown_ || at.left != window_.left || at.top != window_.top || at.right != window_.right ||
        at.bottom != window_.bottom)
        wanted_ = true;
    window_ = at;
    shown_ = true;
    if (owner != owner_) {
        owner_ = owner;
        if (settings_.program) settings_.program->set_owner(glass_, owner);
        note_ignored();
    }
}

void BackdropPicture::hidden() { shown_ = false; }

std::optional<BackdropPicture::Clock::time_point> BackdropPicture::due() const {
    if (!usable() || !shown_ || !wanted_) return std::nullopt;
    return last_ + interval_;
}

bool BackdropPicture::update(Clock::time_point now) {
    if (!usable() || !shown_ || !wanted_ || now < last_ + interval_) return false;
    wanted_ = false;
    last_ = now;
    if (rate_checked_ == Clock::time_point{} || now - rate_checked_ > kRateCheck) {
        double hz = settings_.refresh_at ? settings_.refresh_at((window_.left + window_.right) / 2,
                                                                (window_.top + window_.bottom) / 2)
                                         : 0;
        if (!(hz >= 2)) hz = 60;  // unknown, or not a rate
        hz = std::min(hz, 240.0);
        interval_ =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / hz));
        rate_checked_ = now;
    }
    // The marks may have changed since the last picture.
    note_ignored();
    auto screen = screen_->virtual_screen();
    if (!screen) {
        fail(screen.error());
        return true;
    }
    const Box want = wanted();
    const Box at{std::max(want.left, screen->left), std::max(want.top, screen->top),
                 std::min(want.right, screen->right), std::min(want.bottom, screen->bottom)};
    if (at.right <= at.left || at.bottom <= at.top) {
        fail("the window is off the screen");
        return true;
    }
    auto frame = screen_->grab_screen_rect(at.left, at.top, at.right - at.left, at.bottom - at.top);
    if (!frame) {
        fail(frame.error());
        return true;
    }
    const bool same_place = at.left == picture_at_.left && at.top == picture_at_.top &&
                            at.right == picture_at_.right && at.bottom == picture_at_.bottom;
    if (pattern_ && same_place && frame->rgba == last_frame_.rgba) return false;
    if (!take(*frame, at)) return true;
    last_frame_ = std::move(*frame);
    picture_at_ = at;
    ++pictures_;
    failing_ = false;
    return true;
}

// Uploads the screen's pixels and blurs them on the server into the small stage.
bool BackdropPicture::take(const Frame& frame, const Box& at) {
    const unsigned long errors = quiet_errors(d_).count;
    const int w = at.right - at.left, h = at.bottom - at.top;
    if (w != full_w_ || h != full_h_ || !full_pic_) {
        drop_stages();
        XVisualInfo vi{};
        XRenderPictFormat* format = XRenderFindStandardFormat(d_, PictStandardRGB24);
        if (!format || !XMatchVisualInfo(d_, DefaultScreen(d_), 24, TrueColor, &vi)) {
            fail("no 24-bit pictures");
            return false;
        }
        full_w_ = w, full_h_ = h;
        small_w_ = (w + kScale - 1) / kScale, small_h_ = (h + kScale - 1) / kScale;
        full_ = XCreatePixmap(d_, root_, static_cast<unsigned>(w), static_cast<unsigned>(h), 24);
        small_ = XCreatePixmap(d_, root_, static_cast<unsigned>(small_w_),
                               static_cast<unsigned>(small_h_), 24);
        across_ = XCreatePixmap(d_, root_, static_cast<unsigned>(small_w_),
                                static_cast<unsigned>(small_h_), 24);
        XRenderPictureAttributes pad{};
        pad.repeat = RepeatPad;  // the screen's edge pixels carry on beyond it
        full_pic_ = XRenderCreatePicture(d_, full_, format, CPRepeat, &pad);
        small_pic_ = XRenderCreatePicture(d_, small_, format, CPRepeat, &pad);
        across_pic_ = XRenderCreatePicture(d_, across_, format, CPRepeat, &pad);
        XTransform down{{{XDoubleToFixed(kScale), 0, 0},
                         {0, XDoubleToFixed(kScale), 0},
                         {0, 0, XDoubleToFixed(1)}}};
        XRenderSetPictureTransform(d_, full_pic_, &down);
        std::vector<XFixed> box(2 + kScale * kScale, XDoubleToFixed(1.0 / (kScale * kScale)));
        box[0] = box[1] = XDoubleToFixed(kScale);
        XRenderSetPictureFilter(d_, full_pic_, FilterConvolution, box.data(),
                                static_cast<int>(box.size()));
        auto across = gaussian(true), down_kernel = gaussian(false);
        XRenderSetPictureFilter(d_, small_pic_, FilterConvolution, across.data(),
                                static_cast<int>(across.size()));
        XRenderSetPictureFilter(d_, across_pic_, FilterConvolution, down_kernel.data(),
                                static_cast<int>(down_kernel.size()));
        visual24_ = vi.visual;
        gc_ = XCreateGC(d_, full_, 0, nullptr);
    }
    upload_.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    const std::uint8_t* in = frame.rgba.data();
    for (std::uint32_t& px : upload_) {
        px = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
        in += 4;
    }
    XImage* image = XCreateImage(d_, static_cast<Visual*>(visual24_), 24, ZPixmap, 0,
                                 reinterpret_cast<char*>(upload_.data()), static_cast<unsigned>(w),
                                 static_cast<unsigned>(h), 32, w * 4);
    if (!image) {
        fail("no image for the screen's pixels");
        return false;
    }
    image->byte_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
    XPutImage(d_, full_, static_cast<GC>(gc_), image, 0, 0, 0, 0, static_cast<unsigned>(w),
              static_cast<unsigned>(h));
    image->data = nullptr;  // ours
    XDestroyImage(image);
    const auto sw = static_cast<unsigned>(small_w_), sh = static_cast<unsigned>(small_h_);
    XRenderComposite(d_, PictOpSrc, full_pic_, None, small_pic_, 0, 0, 0, 0, 0, 0, sw, sh);
    XRenderComposite(d_, PictOpSrc, small_pic_, None, across_pic_, 0, 0, 0, 0, 0, 0, sw, sh);
    XRenderComposite(d_, PictOpSrc, across_pic_, None, small_pic_, 0, 0, 0, 0, 0, 0, sw, sh);
    XSync(d_, False);
    if (const QuietErrors now = quiet_errors(d_); now.count != errors) {
        char text[128] = {};
        XGetErrorText(d_, now.last_code, text, sizeof text);
        fail(std::string("the X server refused the blur: ") + text);
        return false;
    }
    if (!surface_) {
        surface_ = cairo_xlib_surface_create_with_xrender_format(
            d_, small_, DefaultScreenOfDisplay(d_),
            XRenderFindStandardFormat(d_, PictStandardRGB24), small_w_, small_h_);
        pattern_ = cairo_pattern_create_for_surface(surface_);
        cairo_pattern_set_filter(pattern_, CAIRO_FILTER_BILINEAR);
        cairo_pattern_set_extend(pattern_, CAIRO_EXTEND_PAD);
    } else {
        cairo_surface_mark_dirty(surface_);
    }
    return true;
}

cairo_pattern_t* BackdropPicture::source() {
    if (!usable() || !pattern_) return nullptr;
    // Window pixels to the small stage's: from the picture's corner, a quarter the size.
    cairo_matrix_t m;
    cairo_matrix_init_scale(&m, 1.0 / kScale, 1.0 / kScale);
    cairo_matrix_translate(&m, window_.left - picture_at_.left, window_.top - picture_at_.top);
    cairo_pattern_set_matrix(pattern_, &m);
    return pattern_;
}

void BackdropPicture::fail(const std::string& why) {
    drop_stages();
    last_frame_ = {};
    if (!failing_ && settings_.log)
        settings_.log("glass: plain frost under a glass window (" + why + ")");
    failing_ = true;
}

void BackdropPicture::drop_stages() {
    if (pattern_) cairo_pattern_destroy(pattern_);
    if (surface_) cairo_surface_destroy(surface_);
    pattern_ = nullptr, surface_ = nullptr;
    for (unsigned long* picture : {&full_pic_, &small_pic_, &across_pic_})
        if (*picture) XRenderFreePicture(d_, std::exchange(*picture, 0));
    for (unsigned long* pixmap : {&full_, &small_, &across_})
        if (*pixmap) XFreePixmap(d_, std::exchange(*pixmap, 0));
    if (gc_) XFreeGC(d_, static_cast<GC>(std::exchange(gc_, nullptr)));
    full_w_ = full_h_ = small_w_ = small_h_ = 0;
}

}  // namespace tovel::platform::x11
