#pragma once
// The picture a glass window paints in its clips: what lies under the window,
// read through the program's screen reader with the program's own windows left
// out, blurred on the X server (RENDER convolutions) and taken again when the
// Damage extension, the stacking or the root's background says that something
// under it changed, at most at the display's rate.
#include <X11/Xlib.h>
#include <cairo.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/capture.h"

namespace tovel::platform::x11 {

// The program's glass windows and the owner each lies under, shared by the
// slot threads, so each picture leaves the others out too.
class GlassWindows {
  public:
    void set_owner(Window glass, Window owner) {
        std::lock_guard lock(mutex_);
        owners_[glass] = owner;
    }
    void forget(Window glass) {
        std::lock_guard lock(mutex_);
        owners_.erase(glass);
    }
    // The glass windows and their owners.
    std::vector<Window> all() const {
        std::lock_guard lock(mutex_);
        std::vector<Window> out;
        for (const auto& [glass, owner] : owners_) {
            out.push_back(glass);
            if (owner) out.push_back(owner);
        }
        return out;
    }

  private:
    mutable std::mutex mutex_;
    std::map<Window, Window> owners_;
};

struct PictureSettings {
    std::string display;
    std::shared_ptr<const CaptureExclusions> marked;  // windows kept out of captures
    std::shared_ptr<GlassWindows> program;
    std::function<double(int x, int y)> refresh_at;
    std::function<void(const std::string&)> log;
};

class BackdropPicture {
  public:
    using Clock = std::chrono::steady_clock;

    // Made on the slot's thread for its window; null, after one log line, when
    // the server lacks what the picture needs. Uses `d` on that thread only.
    static std::unique_ptr<BackdropPicture> create(Display* d, Window glass,
                                                   PictureSettings settings);
    ~BackdropPicture();
    BackdropPicture(const BackdropPicture&) = delete;
    BackdropPicture& operator=(const BackdropPicture&) = delete;

    // Every event the slot's display delivers; true when the window is to be
    // painted again at once (the compositor changed, and with it the brush).
    bool on_event(XEvent& e);
    // The window was placed at (x, y) with that size, screen pixels, below `owner`.
    void place(Window owner, int x, int y, std::uint32_t width, std::uint32_t height);
    void hidden();
    // When a new picture may be taken; nothing while none is needed.
    std::optional<Clock::time_point> due() const;
    // Takes and blurs a new picture when one is due and the rate allows; true
    // when it differs from the one painted, so the window paints again.
    bool update(Clock::time_point now);
    // The blurred picture as a source in the window's coordinates, or null:
    // none yet, the last one failed, or a compositor blurs these windows itself.
    cairo_pattern_t* source();
    bool painting() const { return usable() && pattern_ != nullptr; }
    std::uint64_t pictures() const { return pictures_; }

  private:
    struct Box {
        int left = 0, top = 0, right = 0, bottom = 0;
        bool meets(const Box& o) const {
            return left < o.right && o.left < right && top < o.bottom && o.top < bottom;
        }
    };

    BackdropPicture(Display* d, Window glass, PictureSettings settings);
    bool usable() const { return composited_ && !blurs_itself_; }
    void track(Window w);
    bool look_at_compositor();
    void note_ignored();
    Box wanted() const;
    bool take(const Frame& frame, const Box& at);
    void fail(const std::string& why);
    void drop_stages();

    Display* d_;
    Window glass_, root_;
    PictureSettings settings_;
    std::unique_ptr<ScreenCapture> screen_;
    std::shared_ptr<CaptureExclusions> own_;  // what the screen reader leaves out for us
    int damage_event_ = 0, fixes_event_ = 0;
    Atom manager_ = None, root_pixmap_ = None, root_id_ = None;
    bool composited_ = false, blurs_itself_ = false;
    bool told_ = false;                        // why the frost is painted alone was logged
    std::map<Window, unsigned long> damages_;  // the root's children, by Damage object
    std::map<Window, Box> boxes_;
    std::set<Window> ignored_;  // the program's own top-levels

    Window owner_ = 0;
    Box window_;  // where the glass window is, screen pixels
    bool shown_ = false;
    bool wanted_ = false;  // a new picture is needed
    Clock::time_point last_{};
    Clock::time_point rate_checked_{};
    Clock::duration interval_ = std::chrono::milliseconds(16);

    // The stages on the server: the screen's pixels, then blurred at a quarter size.
    unsigned long full_ = 0, small_ = 0, across_ = 0;              // pixmaps
    unsigned long full_pic_ = 0, small_pic_ = 0, across_pic_ = 0;  // pictures
    int full_w_ = 0, full_h_ = 0, small_w_ = 0, small_h_ = 0;
    void* visual24_ = nullptr;  // Visual*
    void* gc_ = nullptr;        // GC
    std::vector<std::uint32_t> upload_;
    Frame last_frame_;
    Box picture_at_;  // the screen box the picture shows
    cairo_surface_t* surface_ = nullptr;
    cairo_pattern_t* pattern_ = nullptr;
    bool failing_ = false;  // logged; quiet until a picture succeeds again
    std::uint64_t pictures_ = 0;
};

}  // namespace tovel::platform::x11
