// Window looks on X11: dark mode is the window's _GTK_THEME_VARIANT; the frame
// colours, corners and accent have no X11 counterpart and are recorded only.
#include "platform/window_look.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "platform/x11/quiet_display.h"

namespace tovel::platform {

namespace {

class X11WindowLook : public WindowLook {
  public:
    explicit X11WindowLook(std::string display) : display_(std::move(display)) {}
    ~X11WindowLook() override {
        x11::close_quiet_display(d_);
    }

    bool set_attribute(WindowHandle window, WindowAttribute attribute, std::uint32_t value) override {
        std::lock_guard lock(mutex_);
        if (window == 0) return false;
        recorded_.push_back(LookCall{window, static_cast<std::uint32_t>(attribute), value, {}});
        if (attribute != WindowAttribute::dark_mode) return true;
        Display* d = display();
        if (!d) return false;
        const std::string variant = value ? "dark" : "light";
        XChangeProperty(d, Window(window), XInternAtom(d, "_GTK_THEME_VARIANT", False),
                        XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(variant.data()), int(variant.size()));
        XSync(d, False);
        return true;
    }

    bool set_accent(WindowHandle window, const AccentPolicy& accent) override {
        std::lock_guard lock(mutex_);
        if (window == 0) return false;
        recorded_.push_back(LookCall{window, kAccentPolicyAttribute, 0, accent});
        return true;
    }

  private:
    // Opened on first use; a window that went away is an error to drop.
    Display* display() {
        if (!d_) d_ = x11::open_quiet_display(display_);
        return d_;
    }

    std::string display_;
    std::mutex mutex_;
    Display* d_ = nullptr;
    std::vector<LookCall> recorded_;  // kept only as the record of what was asked
};

}  // namespace

std::unique_ptr<WindowLook> system_window_look(std::string display) {
    return std::make_unique<X11WindowLook>(std::move(display));
}

}  // namespace tovel::platform
