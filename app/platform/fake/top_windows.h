#pragma once
// A window system that tests set up: top-level windows in the system's order
// with their process, title, owner and state, a foreground slot that can be
// made to refuse, a foreground lock that refuses an application's own
// activation until an Alt tap, and a table of process images.
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/top_windows.h"

namespace tovel::platform::fake {

struct FakeTopWindow {
    WindowHandle handle = 0;
    std::uint32_t pid = 0;
    std::string title;
    bool visible = true;
    WindowHandle owner = 0;
    bool minimized = false;
    bool tool = false;
    bool maximized = false;
};

struct ActivationCall {
    WindowHandle window = 0;
    Activation how = Activation::pager;
    bool operator==(const ActivationCall&) const = default;
};

class FakeTopWindows : public TopWindows {
  public:
    std::vector<TopWindow> list() override {
        std::lock_guard lock(mutex_);
        std::vector<TopWindow> out;
        for (const auto& w : windows_)
            out.push_back(
                {w.handle, w.pid, w.visible, !w.title.empty(), w.owner != 0, w.tool, w.title});
        return out;
    }
    bool minimized(WindowHandle window) override {
        std::lock_guard lock(mutex_);
        auto* w = find(window);
        return w && w->minimized;
    }
    void restore(WindowHandle window) override {
        std::lock_guard lock(mutex_);
        restored_.push_back(window);
        if (auto* w = find(window)) w->minimized = false;
    }
    void minimize(WindowHandle window) override {
        std::lock_guard lock(mutex_);
        minimized_.push_back(window);
        if (auto* w = find(window)) w->minimized = true;
    }
    void maximize(WindowHandle window) override {
        std::lock_guard lock(mutex_);
        if (auto* w = find(window)) w->minimized = false, w->maximized = true;
    }
    void show_normal(WindowHandle window) override {
        std::lock_guard lock(mutex_);
        if (auto* w = find(window)) w->minimized = false, w->maximized = false;
    }
    std::expected<void, std::string> request_close(WindowHandle window) override {
        std::lock_guard lock(mutex_);
        if (!close_error_.empty()) return std::unexpected(close_error_);
        closed_.push_back(window);
        return {};
    }
    bool set_foreground(WindowHandle window) override {
        std::lock_guard lock(mutex_);
        if (on_foreground_) on_foreground_(window);
        if (refuse_foreground_ || !find(window)) return false;
        foreground_ = window;
        return true;
    }
    bool activate(WindowHandle window, Activation how) override {
        std::lock_guard lock(mutex_);
        activations_.push_back({window, how});
        if (refuse_foreground_ || !find(window)) return false;
        if (how == Activation::application && locked_) return false;
        foreground_ = window;
        return true;
    }
    WindowHandle foreground() override {
        std::lock_guard lock(mutex_);
        return foreground_;
    }
    bool is_window(WindowHandle window) override {
        std::lock_guard lock(mutex_);
        return find(window) != nullptr && !stale_.contains(window);
    }
    std::optional<std::uint32_t> window_process_id(WindowHandle window) override {
        std::lock_guard lock(mutex_);
        auto* w = find(window);
        return w && w->pid ? std::optional<std::uint32_t>(w->pid) : std::nullopt;
    }
    std::optional<std::string> process_image_name(std::uint32_t pid) override {
        std::lock_guard lock(mutex_);
        auto it = images_.find(pid);
        return it == images_.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    std::optional<std::uint32_t> parent_process(std::uint32_t pid) override {
        std::lock_guard lock(mutex_);
        auto it = parents_.find(pid);
        return it == parents_.end() ? std::nullopt : std::optional<std::uint32_t>(it->second);
    }
    void set_parent(std::uint32_t pid, std::uint32_t parent) {
        std::lock_guard lock(mutex_);
        parents_[pid] = parent;
    }

    // The windows, topmost first.
    void set_windows(std::vector<FakeTopWindow> windows) {
        std::lock_guard lock(mutex_);
        windows_ = std::move(windows);
    }
    // The image path as the system would give it (already in lower case).
    void set_image(std::uint32_t pid, std::string path) {
        std::lock_guard lock(mutex_);
        images_[pid] = std::move(path);
    }
    // Refuses an application's own activation until alt_tapped().
    void lock_foreground() {
        std::lock_guard lock(mutex_);
        locked_ = true;
    }
    void alt_tapped() {
        std::lock_guard lock(mutex_);
        locked_ = false;
    }
    std::vector<ActivationCall> activations() const {
        std::lock_guard lock(mutex_);
        return activations_;
    }
    void remove(WindowHandle window) {
        std::lock_guard lock(mutex_);
        std::erase_if(windows_, [window](const FakeTopWindow& w) { return w.handle == window; });
        if (foreground_ == window) foreground_ = 0;
    }
    void refuse_foreground(bool refuse) {
        std::lock_guard lock(mutex_);
        refuse_foreground_ = refuse;
    }
    // Makes a window the active one without asking it.
    void put_in_front(WindowHandle window) {
        std::lock_guard lock(mutex_);
        foreground_ = window;
    }
    // Called with each foreground request, under the fake's lock.
    void on_foreground(std::function<void(WindowHandle)> call) {
        std::lock_guard lock(mutex_);
        on_foreground_ = std::move(call);
    }
    std::vector<WindowHandle> minimized_calls() const {
        std::lock_guard lock(mutex_);
        return minimized_;
    }
    std::vector<WindowHandle> restored() const {
        std::lock_guard lock(mutex_);
        return restored_;
    }
    // The windows asked to close, in order.
    std::vector<WindowHandle> closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }
    // Close requests fail with this text from now on (none when empty).
    void fail_close(std::string text) {
        std::lock_guard lock(mutex_);
        close_error_ = std::move(text);
    }
    // Still listed, but no longer a window: gone between a listing and what follows it.
    void make_stale(WindowHandle window) {
        std::lock_guard lock(mutex_);
        stale_.insert(window);
    }
    // A copy of the window as the fake holds it now.
    std::optional<FakeTopWindow> window(WindowHandle handle) {
        std::lock_guard lock(mutex_);
        auto* w = find(handle);
        return w ? std::optional<FakeTopWindow>(*w) : std::nullopt;
    }

  private:
    FakeTopWindow* find(WindowHandle handle) {
        for (auto& w : windows_)
            if (w.handle == handle) return &w;
        return nullptr;
    }

    mutable std::mutex mutex_;
    std::vector<FakeTopWindow> windows_;
    std::map<std::uint32_t, std::string> images_;
    std::map<std::uint32_t, std::uint32_t> parents_;
    WindowHandle foreground_ = 0;
    std::vector<WindowHandle> restored_;
    std::vector<WindowHandle> minimized_;
    std::vector<WindowHandle> closed_;
    std::set<WindowHandle> stale_;
    std::string close_error_;
    std::function<void(WindowHandle)> on_foreground_;
    bool refuse_foreground_ = false;
    bool locked_ = false;
    std::vector<ActivationCall> activations_;
};

}  // namespace tovel::platform::fake
