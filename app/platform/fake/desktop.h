#pragma once
// A desktop that tests fill: monitors, windows with their state, the cursor and
// the left button. It records the topmost and style calls, and delivers window
// events and mouse presses when a test asks.
#include <map>
#include <mutex>
#include <vector>

#include "platform/desktop.h"

namespace tovel::platform::fake {

struct FakeWindow {
    bool visible = true;
    bool minimized = false;
    std::optional<std::uint32_t> pid;
    std::string class_name;
    std::optional<Rect> rect;
    std::uint32_t style = 0;
    bool maximized = false;
    std::uint32_t ex_style = 0;

    // Copies with one thing changed, for tests that describe a window in a line.
    FakeWindow hidden() const {
        return with([](FakeWindow& w) { w.visible = false; });
    }
    FakeWindow iconic() const {
        return with([](FakeWindow& w) { w.minimized = true; });
    }
    FakeWindow owned_by(std::uint32_t p) const {
        return with([p](FakeWindow& w) { w.pid = p; });
    }
    FakeWindow of_class(std::string c) const {
        return with([&c](FakeWindow& w) { w.class_name = std::move(c); });
    }
    FakeWindow at(Rect r) const {
        return with([r](FakeWindow& w) { w.rect = r; });
    }
    FakeWindow styled(std::uint32_t s) const {
        return with([s](FakeWindow& w) { w.style = s; });
    }
    FakeWindow zoomed() const {
        return with([](FakeWindow& w) { w.maximized = true; });
    }

  private:
    template <class F>
    FakeWindow with(F f) const {
        FakeWindow w = *this;
        f(w);
        return w;
    }
};

// One call to set_topmost or place_below, in order.
struct StackCall {
    WindowHandle window = 0;
    WindowHandle below = 0;  // 0 for set_topmost
    bool operator==(const StackCall&) const = default;
};

class FakeDesktop : public Desktop {
  public:
    static constexpr std::uint32_t kOwnPid = 4242;

    FakeDesktop();
    ~FakeDesktop() override;

    // --- filled by tests ---------------------------------------------------------
    void set_monitors(std::expected<std::vector<Monitor>, std::string> monitors);
    void set_cursor(std::optional<Point> at);
    void set_left_button(bool down);
    void set_window(WindowHandle handle, FakeWindow window);
    void remove_window(WindowHandle handle);
    void set_foreground(WindowHandle handle);
    // Makes install_mouse_hook fail (true) or work again.
    void fail_mouse_hook(bool fail);

    // --- what happened -------------------------------------------------------------
    std::vector<StackCall> stack_calls() const;
    void clear_stack_calls();
    std::optional<FakeWindow> window(WindowHandle handle) const;
    // Mouse hooks installed so far, and those not yet removed.
    int hooks_installed() const;
    int hooks_alive() const;
    // Looks at the cursor or the button (through the desktop or a pointer
    // watch), and monitor queries, so far.
    int pointer_reads() const;
    // The descriptor pointer watches hand out to wait on (-1 by default: none, each tick looks).
    void set_pointer_wait_handle(int fd);
    int monitor_queries() const;

    // --- events --------------------------------------------------------------------
    // Delivers a window event to every watch, on the calling thread.
    void raise_window_event(std::uint32_t event, WindowHandle window);
    // Delivers a mouse message to every installed mouse hook, on the calling thread.
    void press(std::uint32_t message);

    // --- Desktop ---------------------------------------------------------------------
    std::expected<std::vector<Monitor>, std::string> monitors() override;
    std::optional<Point> cursor_pos() override;
    bool left_button_down() override;
    std::uint32_t current_process_id() override { return kOwnPid; }
    WindowHandle foreground_window() override;
    bool window_visible(WindowHandle window) override;
    bool window_minimized(WindowHandle window) override;
    std::optional<std::uint32_t> window_process_id(WindowHandle window) override;
    std::string window_class_name(WindowHandle window) override;
    std::optional<Rect> window_rect(WindowHandle window) override;
    std::uint32_t window_style(WindowHandle window) override;
    bool window_maximized(WindowHandle window) override;
    std::optional<Monitor> monitor_of_window(WindowHandle window) override;
    std::uint32_t ex_style(WindowHandle window) override;
    bool set_ex_style(WindowHandle window, std::uint32_t style) override;
    bool set_topmost(WindowHandle window) override;
    bool place_below(WindowHandle window, WindowHandle owner) override;
    std::expected<std::unique_ptr<WindowEventHook>, std::string> watch_window_events(
        WindowEventProc proc) override;
    std::expected<std::shared_ptr<MouseHook>, std::string> install_mouse_hook(
        MouseHookProc proc) override;
    // Its changes are those the tests make: the cursor, the button and presses;
    // the followed window; the monitors.
    std::expected<std::unique_ptr<PointerWatch>, std::string> watch_pointer() override;

    struct Shared;  // what the desktop shares with its hooks and watches

  private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace tovel::platform::fake
