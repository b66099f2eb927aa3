// The time since the last input on X: the screen-saver extension's idle
// count, laid on a millisecond tick of the monotonic clock.
#include "platform/idle.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <ctime>
#include <mutex>

namespace tovel::platform {

namespace {

std::uint32_t monotonic_tick() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    const auto ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                    static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000u;
    return static_cast<std::uint32_t>(ms);  // wraps as the system's tick does
}

class ScreenSaverIdle : public Idle {
  public:
    ~ScreenSaverIdle() override {
        if (info_) XFree(info_);
        if (display_) XCloseDisplay(display_);
    }

    std::uint32_t tick_count() override { return monotonic_tick(); }

    std::optional<std::uint32_t> last_input_tick() override {
        std::lock_guard lock(mutex_);
        if (!ready()) return std::nullopt;
        if (!XScreenSaverQueryInfo(display_, DefaultRootWindow(display_), info_))
            return std::nullopt;
        return static_cast<std::uint32_t>(monotonic_tick() -
                                          static_cast<std::uint32_t>(info_->idle));
    }

  private:
    // Opened at the first question; a display without the extension is
    // asked once.
    bool ready() {
        if (info_) return true;
        if (tried_) return false;
        tried_ = true;
        display_ = XOpenDisplay(nullptr);
        if (!display_) return false;
        int event_base = 0, error_base = 0;
        if (XScreenSaverQueryExtension(display_, &event_base, &error_base))
            info_ = XScreenSaverAllocInfo();
        return info_ != nullptr;
    }

    std::mutex mutex_;
    bool tried_ = false;
    Display* display_ = nullptr;
    XScreenSaverInfo* info_ = nullptr;
};

}  // namespace

std::unique_ptr<Idle> system_idle() { return std::make_unique<ScreenSaverIdle>(); }

}  // namespace tovel::platform
