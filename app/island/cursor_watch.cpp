#include "island/cursor_watch.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <tuple>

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
    auto watch = app_.desktop.watch_pointer();
    pointer_watch_ = watch ? std::move(*watch) : nullptr;
    followed_ = 0;
    place_.reset();
    carried_.reset();
    resting_ = false;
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
        // Nobody reads its events while the gate is closed.
        pointer_watch_.reset();
        return false;
    }
    const int news = pointer_watch_ ? pointer_watch_->wait_handle() : -1;
    if (resting_ && news >= 0) {
        // The ticks up to the next thirtieth would look at nothing: they pass
        // in one wait, which the desktop's news or a gate's change cut short.
        const std::uint64_t skipped =
            (kDisplayCheckEvery - ticks_ % kDisplayCheckEvery) % kDisplayCheckEvery;
        const auto began = std::chrono::steady_clock::now();
        const int fds[] = {news, gate_bell()};
        const Pacer::Woken woken = pacer_.sleep_until_readable(kCursorTick * (skipped + 1), fds);
        if (woken == Pacer::Woken::stopped) return false;
        const auto passed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - began) /
                            kCursorTick;
        ticks_ += woken == Pacer::Woken::period
                      ? skipped
                      : std::min<std::uint64_t>(skipped, static_cast<std::uint64_t>(passed));
        drain_gate_bell();
        if (!poll_gate_open(state_->gate)) {
            end_click_watch();
            pointer_watch_.reset();
            return false;
        }
    } else if (!pacer_.sleep_for(kCursorTick)) {
        return false;
    }
    const platform::DesktopChanges changes = take_changes();
    display_dirty_ = display_dirty_ || changes.display;
    pointer_moved_since_check_ = pointer_moved_since_check_ || changes.pointer;
    if (ticks_ % kDisplayCheckEvery == 0) display_check();
    looked_ = false;
    evaluate(changes);
    // Taken now rather than on a tick 16 ms later: at rest the thread then
    // wakes only for the desktop's news and every thirtieth tick.
    if (looked_ && pointer_watch_) carried_ = pointer_watch_->take_changes();
    resting_ = !changes.any() && !(carried_ && carried_->any()) && !click_seen().load();
    return true;
}

platform::DesktopChanges CursorWatch::take_changes() {
    platform::DesktopChanges out =
        pointer_watch_ ? pointer_watch_->take_changes() : platform::DesktopChanges{};
    if (carried_) {
        out.pointer = out.pointer || carried_->pointer;
        out.window = out.window || carried_->window;
        out.display = out.display || carried_->display;
        carried_.reset();
    }
    return out;
}

std::optional<platform::PointerState> CursorWatch::read_pointer() {
    if (pointer_watch_) return pointer_watch_->pointer();
    auto at = cursor_pos(app_.desktop);
    if (!at) return std::nullopt;
    return platform::PointerState{*at, app_.desktop.left_button_down()};
}

void CursorWatch::display_check() {
    std::string screen =
        app_.settings ? app_.settings->read([](const settings::Settings& s) { return s.screen; })
                      : std::string("primary");
    // The answer depends on the monitors, the setting, and for "cursor" on the
    // pointer: with none of them changed it is the recorded one.
    const bool again = !layout_ || display_dirty_ || screen != checked_screen_ ||
                       (screen == "cursor" && pointer_moved_since_check_);
    if (!again) return;
    display_dirty_ = false;
    pointer_moved_since_check_ = false;
    checked_screen_ = screen;
    auto m = resolve_screen(app_.desktop, screen);
    if (!m) {
        display_dirty_ = true;  // looked at again next time
        return;
    }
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

void CursorWatch::evaluate(const platform::DesktopChanges& changes) {
    shell::Shell& shell = app_.shell;
    if (!shell.has_window(kIslandLabel)) {
        place_.reset();
        return;
    }
    const bool place_changed = !place_ || changes.window || changes.display;
    if (place_changed) {
        looked_ = true;
        auto info = call_on_main(shell, [&shell] { return shell.window_info(kIslandLabel); });
        if (!info || !*info) {
            place_.reset();
            return;
        }
        place_ = Place{(*info)->x, (*info)->y, (*info)->scale > 0 ? (*info)->scale : 1};
        if (pointer_watch_ && (*info)->native_handle != followed_) {
            followed_ = (*info)->native_handle;
            pointer_watch_->follow(followed_);
        }
    }
    core::IslandRect rect;
    {
        // The window may have been moved a moment ago, before the window system says so.
        std::lock_guard lock(state_->rect_mutex);
        if (state_->placed_at) std::tie(place_->x, place_->y) = *state_->placed_at;
        rect = state_->rect;
    }
    // The island or its window changed under a still pointer (the page sends its
    // rectangle just after the window moved): the answer must be found again.
    const Judged now{rect.x, rect.y, rect.width, rect.height, place_->x, place_->y};
    const bool moved_under = now != judged_;
    // Nothing moved, nothing pressed: the answer is the last one.
    const bool look = place_changed || moved_under || changes.pointer || click_seen().load() ||
                      ticks_ % kDisplayCheckEvery == 0;
    if (!look) return;
    looked_ = true;
    auto pointer = read_pointer();
    if (!pointer) return;
    judged_ = now;
    const double scale = place_->scale;
    const platform::Point p{(pointer->at.x - place_->x) / scale,
                            (pointer->at.y - place_->y) / scale};
    const bool over = within_island(rect, p, kOverMargin);
    const bool down = pointer->left_down;
    const bool hooked = click_seen().exchange(false);
    const bool pressed = hooked || (down && !previous_down_);
    if (pressed) {
        if (hooks_.refresh_drop_target) (void)shell.run_on_main(hooks_.refresh_drop_target);
        if (!over) (void)shell.emit("click-outside", nullptr);
    }
    const bool still = !pressed && std::abs(p.x - last_.x) < 1 && std::abs(p.y - last_.y) < 1;
    if (still && !moved_under) {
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
    if (state_->click_through.load() == take_input)
        request_click_through(shell, *state_, !take_input);
    if (!still) (void)shell.emit("cursor", core::Json{{"x", p.x}, {"y", p.y}});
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
