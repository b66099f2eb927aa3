#include "island/window_state.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <vector>

#include "core/threads.h"
#include "island/placement.h"
#include "settings/store.h"

namespace tovel::island {

namespace {

void ring(int fd) {
    std::uint64_t one = 1;
    if (fd >= 0) (void)!::write(fd, &one, sizeof one);
}

}  // namespace

ThreadPacer::ThreadPacer() : stop_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ThreadPacer::~ThreadPacer() {
    if (stop_fd_ >= 0) ::close(stop_fd_);
}

Pacer::Woken ThreadPacer::sleep_until_readable(std::chrono::milliseconds period,
                                               std::span<const int> fds) {
    if (stop_fd_ < 0) return sleep_for(period) ? Woken::period : Woken::stopped;
    std::vector<pollfd> wait{{stop_fd_, POLLIN, 0}};
    for (int fd : fds)
        if (fd >= 0) wait.push_back({fd, POLLIN, 0});
    const int ready = ::poll(wait.data(), wait.size(), static_cast<int>(period.count()));
    if (stopping()) return Woken::stopped;
    return ready > 0 ? Woken::readable : Woken::period;
}

bool ThreadPacer::sleep_for(std::chrono::milliseconds period) {
    std::unique_lock lock(mutex_);
    return !cv_.wait_for(lock, period, [&] { return stop_; });
}

bool ThreadPacer::stopping() const {
    std::lock_guard lock(mutex_);
    return stop_;
}

void ThreadPacer::stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    ring(stop_fd_);
}

std::expected<std::unique_ptr<WindowThread>, std::string> WindowThread::start(
    std::string_view role, std::function<void(Pacer&)> body) {
    std::unique_ptr<WindowThread> t(new WindowThread());
    auto started = core::start_named_thread(
        role, [pacer = t->pacer_, done = t->done_, body = std::move(body)] {
            struct Done {
                std::atomic<bool>& flag;
                ~Done() { flag = true; }
            } mark{*done};
            body(*pacer);
        });
    if (!started) return std::unexpected(started.error());
    t->thread_ = std::move(*started);
    return t;
}

WindowThread::~WindowThread() { stop(); }

void WindowThread::stop() {
    pacer_->stop();
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();  // stopped from its own body: it ends when the body returns
    else
        thread_.join();
}

int gate_bell() {
    static const int bell = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return bell;
}

void drain_gate_bell() {
    std::uint64_t count = 0;
    if (gate_bell() >= 0) (void)!::read(gate_bell(), &count, sizeof count);
}

void set_poll_gate(core::PollGate& gate, bool open) {
    gate.set(open);
    ring(gate_bell());
}

bool wait_poll_gate(const core::PollGate& gate, Pacer& pacer) {
    while (!pacer.stopping()) {
        if (gate.is_open()) return true;
        if (gate.bell() < 0) {
            if (gate.wait_open(kGateStopCheck)) return true;
            continue;
        }
        const int bell[] = {gate.bell()};
        if (pacer.sleep_until_readable(kGateWait, bell) == Pacer::Woken::stopped) return false;
        gate.drain_bell();
    }
    return false;
}

bool poll_gate_open(const core::PollGate& gate) { return gate.is_open(); }

std::atomic<bool>& island_drag_active() {
    static std::atomic<bool> active{false};
    return active;
}

void post_to_main(shell::Shell& shell, std::function<void()> f) {
    if (shell.on_main_thread())
        f();
    else
        (void)shell.run_on_main(std::move(f));
}

std::optional<platform::WindowHandle> window_hwnd(shell::Shell& shell, std::string_view label) {
    auto handle =
        call_on_main(shell, [&shell, label = std::string(label)]() -> platform::WindowHandle {
            auto info = shell.window_info(label);
            return info ? info->native_handle : 0;
        });
    if (!handle || *handle == 0) return std::nullopt;
    return *handle;
}

std::optional<platform::Point> cursor_pos(platform::Desktop& desktop) {
    return desktop.cursor_pos();
}

void request_click_through(shell::Shell& shell, core::IslandState& state, bool on) {
    // Queued on the main thread too: run at once there, it would overtake a
    // change another thread queued before it.
    static std::mutex order;
    std::lock_guard lock(order);
    state.click_through = on;
    if (shell.has_window(kIslandLabel))
        (void)shell.run_on_main(
            [&shell, on] { (void)shell.set_ignore_cursor_events(kIslandLabel, on); });
}

void stop_click_through(shell::Shell& shell, core::IslandState& state) {
    request_click_through(shell, state, false);
}

void set_island_rect(core::IslandState& state, core::IslandRect rect) {
    std::lock_guard lock(state.rect_mutex);
    state.rect = rect;
}

settings::Settings settings_copy(const WindowApp& app) {
    return app.settings ? app.settings->snapshot() : settings::default_settings();
}

void set_collapsed(const WindowApp& app, core::IslandState& state, bool collapsed) {
    settings::Settings copy = settings_copy(app);
    state.collapsed = collapsed;
    set_poll_gate(state.gate, !collapsed);
    WindowApp with_state = app;
    with_state.island = &state;
    place_island(with_state, copy, collapsed);
    stop_click_through(app.shell, state);
}

}  // namespace tovel::island
