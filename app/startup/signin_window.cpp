#include "startup/signin_window.h"

#include "core/log.h"

namespace tovel::startup {

namespace {

class ShellWindowDriver : public signin::WindowDriver {
  public:
    ShellWindowDriver(shell::Shell& shell, std::optional<shell::WindowSpec> spec)
        : shell_(shell), spec_(std::move(spec)) {}

    void navigate(std::string_view label, std::string_view url) override {
        // A window not made yet has nothing to blank.
        if (url == signin::about_blank_url() && !shell_.has_window(label)) return;
        if (made(label)) (void)shell_.navigate(label, url);
    }

    // On the work area of the monitor that holds the window's centre.
    void center(std::string_view label) override {
        if (!made(label)) return;
        auto info = shell_.window_info(label);
        const auto monitors = shell_.monitors();
        if (!info || monitors.empty()) return;
        const int cx = info->x + info->width / 2, cy = info->y + info->height / 2;
        const shell::Monitor* on = nullptr;
        for (const auto& m : monitors)
            if (cx >= m.x && cx < m.x + m.width && cy >= m.y && cy < m.y + m.height) on = &m;
        for (const auto& m : monitors)
            if (!on && m.primary) on = &m;
        if (!on) on = &monitors.front();
        const bool work = on->work_width > 0 && on->work_height > 0;
        const int x = work ? on->work_x : on->x, y = work ? on->work_y : on->y;
        const int w = work ? on->work_width : on->width, h = work ? on->work_height : on->height;
        (void)shell_.set_position(label, x + (w - info->width) / 2, y + (h - info->height) / 2);
    }

    void show(std::string_view label) override {
        if (made(label)) (void)shell_.show(label);
    }
    // Presenting a window also brings it back from the task bar.
    void unminimize(std::string_view label) override { (void)shell_.focus(label); }
    void focus(std::string_view label) override { (void)shell_.focus(label); }
    void hide(std::string_view label) override { (void)shell_.hide(label); }

  private:
    // The window exists, made now from its description when it is the one the driver makes.
    bool made(std::string_view label) {
        if (shell_.has_window(label)) return true;
        if (!spec_ || spec_->label != label) return false;
        if (auto built = shell_.create_window(*spec_); !built) {
            core::write_log("sign-in window failed: " + built.error());
            return false;
        }
        return true;
    }

    shell::Shell& shell_;
    std::optional<shell::WindowSpec> spec_;
};

}  // namespace

std::shared_ptr<signin::WindowDriver> shell_window_driver(shell::Shell& shell,
                                                          std::optional<shell::WindowSpec> made_on_use) {
    return std::make_shared<ShellWindowDriver>(shell, std::move(made_on_use));
}

void on_signin_window_event(signin::SigninWindows& windows, const shell::WindowEvent& event) {
    if (event.kind == shell::WindowEventKind::close_requested) windows.on_signin_close_requested();
}

void on_whatsapp_window_event(const shell::WindowEvent&) {
    // A window with a handler is never closed by the shell: nothing to do.
}

}  // namespace tovel::startup
