#include "platform/fake/desktop.h"

#include <condition_variable>
#include <utility>

namespace tovel::platform::fake {

struct FakeDesktop::Shared {
    mutable std::mutex mutex;
    std::expected<std::vector<Monitor>, std::string> monitors = std::vector<Monitor>{};
    std::optional<Point> cursor;
    bool left_down = false;
    std::map<WindowHandle, FakeWindow> windows;
    WindowHandle foreground = 0;
    bool fail_hook = false;
    std::vector<StackCall> stack_calls;
    int hooks_installed = 0;
    int hooks_alive = 0;
    std::uint64_t next_id = 1;
    std::map<std::uint64_t, WindowEventProc> event_procs;
    std::map<std::uint64_t, MouseHookProc> mouse_procs;
    // Bumped by each change a pointer watch reports.
    std::uint64_t pointer_version = 0, display_version = 0;
    std::map<WindowHandle, std::uint64_t> window_versions;
    int pointer_reads = 0;
    int monitor_queries = 0;
    int pointer_wait_fd = -1;
};

namespace {

class FakeEventHook : public WindowEventHook {
  public:
    explicit FakeEventHook(std::function<void()> remove) : remove_(std::move(remove)) {}
    ~FakeEventHook() override { remove_(); }

  private:
    std::function<void()> remove_;
};

class FakeMouseHook : public MouseHook {
  public:
    explicit FakeMouseHook(std::function<void()> remove) : remove_(std::move(remove)) {}
    ~FakeMouseHook() override { remove_(); }
    void run() override {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return quit_; });
    }
    void quit() override {
        std::lock_guard lock(mutex_);
        quit_ = true;
        cv_.notify_all();
    }

  private:
    std::function<void()> remove_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool quit_ = false;
};

class FakePointerWatch : public PointerWatch {
  public:
    explicit FakePointerWatch(std::shared_ptr<FakeDesktop::Shared> shared)
        : shared_(std::move(shared)) {
        std::lock_guard lock(shared_->mutex);
        seen_ = versions();
    }
    void follow(WindowHandle window) override {
        std::lock_guard lock(shared_->mutex);
        followed_ = window;
        seen_.window = versions().window;
        window_pending_ = true;
    }
    DesktopChanges take_changes() override {
        std::lock_guard lock(shared_->mutex);
        Versions now = versions();
        DesktopChanges out{now.pointer != seen_.pointer,
                           now.window != seen_.window || window_pending_,
                           now.display != seen_.display};
        if (std::exchange(first_, false)) out = DesktopChanges{};
        window_pending_ = false;
        seen_ = now;
        return out;
    }
    std::optional<PointerState> pointer() override {
        std::lock_guard lock(shared_->mutex);
        ++shared_->pointer_reads;
        if (!shared_->cursor) return std::nullopt;
        return PointerState{*shared_->cursor, shared_->left_down};
    }
    int wait_handle() const override {
        std::lock_guard lock(shared_->mutex);
        return shared_->pointer_wait_fd;
    }

  private:
    struct Versions {
        std::uint64_t pointer = 0, window = 0, display = 0;
    };
    Versions versions() const {
        auto it = shared_->window_versions.find(followed_);
        return {shared_->pointer_version, it == shared_->window_versions.end() ? 0 : it->second,
                shared_->display_version};
    }
    std::shared_ptr<FakeDesktop::Shared> shared_;
    WindowHandle followed_ = 0;
    Versions seen_;
    bool first_ = true;
    bool window_pending_ = false;
};

}  // namespace

FakeDesktop::FakeDesktop() : shared_(std::make_shared<Shared>()) {}
FakeDesktop::~FakeDesktop() = default;

void FakeDesktop::set_monitors(std::expected<std::vector<Monitor>, std::string> monitors) {
    std::lock_guard lock(shared_->mutex);
    shared_->monitors = std::move(monitors);
    ++shared_->display_version;
}
void FakeDesktop::set_cursor(std::optional<Point> at) {
    std::lock_guard lock(shared_->mutex);
    if (shared_->cursor != at) ++shared_->pointer_version;
    shared_->cursor = at;
}
void FakeDesktop::set_left_button(bool down) {
    std::lock_guard lock(shared_->mutex);
    if (shared_->left_down != down) ++shared_->pointer_version;
    shared_->left_down = down;
}
void FakeDesktop::set_window(WindowHandle handle, FakeWindow window) {
    std::lock_guard lock(shared_->mutex);
    shared_->windows[handle] = std::move(window);
    ++shared_->window_versions[handle];
}
void FakeDesktop::remove_window(WindowHandle handle) {
    std::lock_guard lock(shared_->mutex);
    shared_->windows.erase(handle);
    ++shared_->window_versions[handle];
}
void FakeDesktop::set_foreground(WindowHandle handle) {
    std::lock_guard lock(shared_->mutex);
    shared_->foreground = handle;
}
void FakeDesktop::fail_mouse_hook(bool fail) {
    std::lock_guard lock(shared_->mutex);
    shared_->fail_hook = fail;
}

std::vector<StackCall> FakeDesktop::stack_calls() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->stack_calls;
}
void FakeDesktop::clear_stack_calls() {
    std::lock_guard lock(shared_->mutex);
    shared_->stack_calls.clear();
}
std::optional<FakeWindow> FakeDesktop::window(WindowHandle handle) const {
    std::lock_guard lock(shared_->mutex);
    auto it = shared_->windows.find(handle);
    if (it == shared_->windows.end()) return std::nullopt;
    return it->second;
}
int FakeDesktop::hooks_installed() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->hooks_installed;
}
int FakeDesktop::hooks_alive() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->hooks_alive;
}
void FakeDesktop::set_pointer_wait_handle(int fd) {
    std::lock_guard lock(shared_->mutex);
    shared_->pointer_wait_fd = fd;
}

int FakeDesktop::pointer_reads() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->pointer_reads;
}
int FakeDesktop::monitor_queries() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->monitor_queries;
}

void FakeDesktop::raise_window_event(std::uint32_t event, WindowHandle window) {
    std::vector<WindowEventProc> procs;
    {
        std::lock_guard lock(shared_->mutex);
        for (const auto& [_, p] : shared_->event_procs) procs.push_back(p);
    }
    for (const auto& p : procs) p(event, window);
}

void FakeDesktop::press(std::uint32_t message) {
    std::vector<MouseHookProc> procs;
    {
        std::lock_guard lock(shared_->mutex);
        ++shared_->pointer_version;
        for (const auto& [_, p] : shared_->mouse_procs) procs.push_back(p);
    }
    for (const auto& p : procs) p(HC_ACTION, message);
}

std::expected<std::vector<Monitor>, std::string> FakeDesktop::monitors() {
    std::lock_guard lock(shared_->mutex);
    ++shared_->monitor_queries;
    return shared_->monitors;
}
std::optional<Point> FakeDesktop::cursor_pos() {
    std::lock_guard lock(shared_->mutex);
    ++shared_->pointer_reads;
    return shared_->cursor;
}
bool FakeDesktop::left_button_down() {
    std::lock_guard lock(shared_->mutex);
    ++shared_->pointer_reads;
    return shared_->left_down;
}
WindowHandle FakeDesktop::foreground_window() {
    std::lock_guard lock(shared_->mutex);
    return shared_->foreground;
}

#define FAKE_WINDOW_FIELD(expr, otherwise)              \
    std::lock_guard lock(shared_->mutex);               \
    auto it = shared_->windows.find(window);            \
    if (it == shared_->windows.end()) return otherwise; \
    const FakeWindow& w = it->second;                   \
    return expr;

bool FakeDesktop::window_visible(WindowHandle window) { FAKE_WINDOW_FIELD(w.visible, false) }
bool FakeDesktop::window_minimized(WindowHandle window){FAKE_WINDOW_FIELD(
    w.minimized,
    false)} std::optional<std::uint32_t> FakeDesktop::window_process_id(WindowHandle window){
    FAKE_WINDOW_FIELD(w.pid, std::nullopt)} std::string
    FakeDesktop::window_class_name(WindowHandle window){FAKE_WINDOW_FIELD(
        w.class_name.substr(0, 64),
        std::string())} std::optional<Rect> FakeDesktop::window_rect(WindowHandle window){
        FAKE_WINDOW_FIELD(w.rect, std::nullopt)} std::uint32_t
    FakeDesktop::window_style(WindowHandle window) {
    FAKE_WINDOW_FIELD(w.style, 0u)
}
bool FakeDesktop::window_maximized(WindowHandle window){
    FAKE_WINDOW_FIELD(w.maximized, false)} std::uint32_t FakeDesktop::ex_style(WindowHandle window){
    FAKE_WINDOW_FIELD(w.ex_style, 0u)}
#undef FAKE_WINDOW_FIELD

std::optional<Monitor> FakeDesktop::monitor_of_window(WindowHandle window) {
    std::lock_guard lock(shared_->mutex);
    auto it = shared_->windows.find(window);
    if (it == shared_->windows.end() || !it->second.rect || !shared_->monitors) return std::nullopt;
    return monitor_overlapping(*shared_->monitors, *it->second.rect);
}

bool FakeDesktop::set_ex_style(WindowHandle window, std::uint32_t style) {
    std::lock_guard lock(shared_->mutex);
    auto it = shared_->windows.find(window);
    if (it == shared_->windows.end()) return false;
    it->second.ex_style = style;
    return true;
}

bool FakeDesktop::set_topmost(WindowHandle window) {
    std::lock_guard lock(shared_->mutex);
    shared_->stack_calls.push_back({window, 0});
    return shared_->windows.contains(window);
}

bool FakeDesktop::place_below(WindowHandle window, WindowHandle owner) {
    std::lock_guard lock(shared_->mutex);
    shared_->stack_calls.push_back({window, owner});
    return shared_->windows.contains(window);
}

std::expected<std::unique_ptr<WindowEventHook>, std::string> FakeDesktop::watch_window_events(
    WindowEventProc proc) {
    std::uint64_t id;
    {
        std::lock_guard lock(shared_->mutex);
        id = shared_->next_id++;
        shared_->event_procs[id] = std::move(proc);
    }
    std::weak_ptr<Shared> weak = shared_;
    return std::make_unique<FakeEventHook>([weak, id] {
        if (auto s = weak.lock()) {
            std::lock_guard lock(s->mutex);
            s->event_procs.erase(id);
        }
    });
}

std::expected<std::shared_ptr<MouseHook>, std::string> FakeDesktop::install_mouse_hook(
    MouseHookProc proc) {
    std::uint64_t id;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->fail_hook) return std::unexpected(std::string("the hook cannot be installed"));
        id = shared_->next_id++;
        shared_->mouse_procs[id] = std::move(proc);
        ++shared_->hooks_installed;
        ++shared_->hooks_alive;
    }
    std::weak_ptr<Shared> weak = shared_;
    return std::make_shared<FakeMouseHook>([weak, id] {
        if (auto s = weak.lock()) {
            std::lock_guard lock(s->mutex);
            s->mouse_procs.erase(id);
            --s->hooks_alive;
        }
    });
}

}  // namespace tovel::platform::fake

namespace tovel::platform::fake {

std::expected<std::unique_ptr<PointerWatch>, std::string> FakeDesktop::watch_pointer() {
    return std::make_unique<FakePointerWatch>(shared_);
}

}  // namespace tovel::platform::fake
