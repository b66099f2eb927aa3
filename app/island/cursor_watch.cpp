#include "island/cursor_watch.h"

#include <cmath>
#include <condition_variable>
#include <mutex>

#include "core/events.h"
#include "core/log.h"
#include "core/threads.h"
#include "settings/store.h"

namespace tovel::island {

namespace {

// How long the cursor watch waits for the click watcher's report.
constexpr std::chrono::seconds kClickWatchReport{2};

// Carries the click watcher's hook (or nothing) to the cursor watch, once.
struct HookChannel {
    std::mutex mutex;
    std::condition_variable cv;
    bool sent = false;
    bool abandoned = false;  // the cursor watch stopped waiting
    std::shared_ptr<platform::MouseHook> hook;

    void send(std::shared_ptr<platform::MouseHook> h) {
        std::lock_guard lock(mutex);
        if (abandoned && h) h->quit();  // nobody could tell it to end
        hook = std::move(h);
        sent = true;
        cv.notify_all();
    }
    std::shared_ptr<platform::MouseHook> receive(std::chrono::milliseconds deadline) {
        std::unique_lock lock(mutex);
        if (!cv.wait_for(lock, deadline, [&] { return sent; })) abandoned = true;
        return hook;
    }
};

void run_click_watch(platform::Desktop& desktop, const std::shared_ptr<HookChannel>& channel) {
    auto hook = desktop.install_mouse_hook(click_hook_proc);
    if (!hook) {
        channel->send(nullptr);
        return;
    }
    std::shared_ptr<platform::MouseHook> running = *hook;
    channel->send(running);
    running->run();
}

}  // namespace

std::atomic<bool>& click_seen() {
    static std::atomic<bool> seen{false};
    return seen;
}

void click_hook_proc(int code, std::uint32_t message) {
    if (code >= 0 && (message == platform::WM_LBUTTONDOWN || message == platform::WM_RBUTTONDOWN ||
                      message == platform::WM_MBUTTONDOWN))
        click_seen() = true;
}

bool within_island(const core::IslandRect& r, platform::Point p, double margin) {
    return r.width > 0 && r.x - margin <= p.x && p.x <= r.x + r.width + margin &&
           r.y - margin <= p.y && p.y <= r.y + r.height + margin;
}

CursorWatch::CursorWatch(WindowApp app, std::shared_ptr<core::IslandState> state,
                         CursorWatchHooks hooks, Pacer& pacer)
    : app_(app), state_(std::move(state)), hooks_(std::move(hooks)), pacer_(pacer) {}

CursorWatch::~CursorWatch() { end_click_watch(); }

void CursorWatch::run() {
    while (!pacer_.stopping()) {
        if (!wait_poll_gate(state_->gate, pacer_)) break;
        gate_opened();
        while (tick()) {
        }
    }
    end_click_watch();
}

void CursorWatch::gate_opened() {
    end_click_watch();  // one left from an earlier opening
    auto channel = std::make_shared<HookChannel>();
    auto started = core::start_named_thread(
        "click-watch", [&desktop = app_.desktop, channel] { run_click_watch(desktop, channel); });
    if (started) {
        click_thread_ = std::move(*started);
        click_watch_ = channel->receive(kClickWatchReport);
        if (click_watch_) click_seen() = false;
    }
    last_ = {std::numeric_limits<double>::lowest(), std::numeric_limits<double>::lowest()};
    ticks_ = 0;
}

void CursorWatch::end_click_watch() {
    if (click_watch_) click_watch_->quit();
    click_watch_.reset();
    if (click_thread_.joinable()) click_thread_.join();
}

bool CursorWatch::tick() {
    ++ticks_;
    if (!poll_gate_open(state_->gate)) {
        end_click_watch();
        return false;
    }
    if (!pacer_.sleep_for(kCursorTick)) return false;
    if (ticks_ % kDisplayCheckEvery == 0) display_check();
    evaluate();
    return true;
}

void CursorWatch::display_check() {
    std::string screen =
        app_.settings ? app_.settings->read([](const settings::Settings& s) { return s.screen; })
                      : std::string("primary");
    auto m = resolve_screen(app_.desktop, screen);
    if (!m) return;
    Layout now{usable_area(*m), m->scale};
    if (!layout_) {
        layout_ = now;
        return;
    }
    if (*layout_ == now) return;
    layout_ = now;
    core::write_log("display layout changed — repositioning");
    (void)core::emit_island(app_.shell, "screen-changed", nullptr);
}

void CursorWatch::evaluate() {
    shell::Shell& shell = app_.shell;
    if (!shell.has_window(kIslandLabel)) return;
    auto info = call_on_main(shell, [&shell] { return shell.window_info(kIslandLabel); });
    if (!info || !*info) return;
    const double scale = (*info)->scale > 0 ? (*info)->scale : 1;
    auto cursor = cursor_pos(app_.desktop);
    if (!cursor) return;
    const platform::Point p{(cursor->x - (*info)->x) / scale, (cursor->y - (*info)->y) / scale};
    core::IslandRect rect;
    {
        std::lock_guard lock(state_->rect_mutex);
        rect = state_->rect;
    }
    const bool over = within_island(rect, p, kOverMargin);
    const bool down = app_.desktop.left_button_down();
    const bool hooked = click_seen().exchange(false);
    const bool pressed = hooked || (down && !previous_down_);
    if (pressed) {
        if (hooks_.refresh_drop_target) (void)shell.run_on_main(hooks_.refresh_drop_target);
        if (!over) (void)shell.emit("click-outside", nullptr);
    } else if (std::abs(p.x - last_.x) < 1 && std::abs(p.y - last_.y) < 1) {
        previous_down_ = down;
        return;
    }
    const bool near = down && within_island(rect, p, kNearMargin);
    if (state_->collapsed.load()) {
        last_ = p;
        previous_down_ = down;
        return;
    }
    const bool take_input = over || near;
    if (state_->click_through.load() == take_input) {
        state_->click_through = !take_input;
        post_to_main(shell, [&shell, ignore = !take_input] {
            (void)shell.set_ignore_cursor_events(kIslandLabel, ignore);
        });
    }
    (void)shell.emit("cursor", core::Json{{"x", p.x}, {"y", p.y}});
    last_ = p;
    previous_down_ = down;
}

std::expected<std::unique_ptr<WindowThread>, std::string> start_cursor_poll(
    const WindowApp& app, std::shared_ptr<core::IslandState> state, CursorWatchHooks hooks) {
    return WindowThread::start(
        "cursor-poll", [app, state = std::move(state), hooks = std::move(hooks)](Pacer& pacer) {
            CursorWatch(app, state, hooks, pacer).run();
        });
}

}  // namespace tovel::island
