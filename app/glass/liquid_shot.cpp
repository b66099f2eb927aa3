#include "glass/liquid_shot.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "core/dispatch.h"
#include "core/log.h"
#include "core/threads.h"
#include "glass/liquid.h"
#include "island/glass.h"
#include "island/pc_banner.h"
#include "island/settings_window.h"
#include "island/window_state.h"
#include "platform/backdrop.h"
#include "platform/input.h"
#include "platform/top_windows.h"
#include "shell/shell.h"

namespace tovel::liquid {

namespace {

using Clock = std::chrono::steady_clock;
using platform::WindowHandle;

// The key thread's id while it sets itself up; real ids start above it.
constexpr std::uint32_t kStarting = 1;

constexpr auto kToolBound = std::chrono::seconds(120);
constexpr auto kInstantEnd = std::chrono::milliseconds(1500);
constexpr auto kSecondRelease = std::chrono::seconds(1);
constexpr auto kFirstRelease = std::chrono::seconds(15);
constexpr auto kNoPress = std::chrono::seconds(30);
constexpr auto kEscapeBack = std::chrono::milliseconds(500);
// The poll applies the exclusion again every this many looks (600 ms).
constexpr int kReapplyLooks = 4;
// Hidden windows are parked here before they go back into captures.
constexpr int kFarAway = -32000;

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view without_exe(std::string_view name) {
    if (name.ends_with(".exe")) name.remove_suffix(4);
    return name;
}

}  // namespace

CaptureFlags& capture_flags() {
    static CaptureFlags flags{.screenshot_under_way = screenshot_under_way(),
                              .assistant_capture_hidden = island::pc_capture_flag()};
    return flags;
}

Exclusion exclusion_decision(bool glass, bool screenshot, bool assistant, bool prototype) {
    const bool glass_out = glass && !screenshot;
    return {glass_out || assistant || prototype, glass_out};
}

Exclusion exclusion_decision(const CaptureFlags& f) {
    return exclusion_decision(f.glass_active.load(), f.screenshot_under_way.load(),
                              f.assistant_capture_hidden.load(), f.prototype_open.load());
}

bool is_snipping_tool_image(std::string_view path) {
    const auto cut = path.find_last_of("/\\");
    const std::string name = lower(cut == std::string_view::npos ? path : path.substr(cut + 1));
    return std::ranges::any_of(kSnippingTools, [&](std::string_view tool) {
        return without_exe(tool) == without_exe(name);
    });
}

bool EndWatch::poll(Clock::time_point now, std::optional<bool> tool, bool left_down, bool escape) {
    if (tool) tool_ = *tool;
    switch (phase_) {
        case 0:
            if (left_down) phase_ = 1;
            break;
        case 1:
            if (!left_down) first_release_ = now, phase_ = 2;
            break;
        case 2:
            if (left_down) phase_ = 3;
            break;
        default:
            if (!left_down && !end_mark_) end_mark_ = now;
            break;
    }
    if (escape) end_mark_ = now - kEscapeBack;
    const bool by_input = (end_mark_ && now - *end_mark_ > kSecondRelease) ||
                          (first_release_ && now - *first_release_ > kFirstRelease);
    const auto total = now - start_;
    // A tool in front holds the screenshot open until it leaves (the bound aside).
    bool over = total > kToolBound;
    if (!tool_) {
        over = over || (instant_ && total > kInstantEnd) || by_input;
        if (phase_ == 0) over = over || total > kNoPress;
    }
    if (!over) ++count_;
    return over;
}

bool tool_scan_triggers(const ToolScan& previous, const ToolScan& now) {
    const bool fresh = std::ranges::any_of(
        now.full_screen, [&](WindowHandle w) { return !previous.full_screen.contains(w); });
    if (now.foreground_tool) return fresh || !previous.foreground_tool;
    return fresh;
}

// --- the machinery ---------------------------------------------------------------

struct ScreenshotWatch::State : std::enable_shared_from_this<State> {
    explicit State(ShotParts p) : parts(std::move(p)) {}

    ShotParts parts;
    CaptureFlags& flags() { return parts.flags; }

    std::atomic<bool> app_handle_set{false};
    std::atomic<WindowHandle> island_hwnd{0}, settings_hwnd{0};
    // 0: no key thread; kStarting: one sets itself up; else the running one's id.
    std::atomic<std::uint32_t> shot_keys_thread_id{0};
    std::atomic<std::uint32_t> next_id{kStarting + 1};
    std::atomic<bool> poll_running{false};
    // The program is ending: the threads stop at their next look.
    std::atomic<bool> stopping{false};

    // The running key thread's watches, so that switching off can end them.
    struct KeyControl {
        std::uint32_t id = 0;
        platform::InputWatch* current = nullptr;
        std::unique_ptr<platform::InputWatch> next;
        bool stop = false;
    };
    std::mutex keys_mutex;
    std::shared_ptr<KeyControl> keys;

    mutable std::mutex live_mutex;
    std::condition_variable live_cv;
    int live = 0, key_threads = 0, polls = 0, episodes = 0;

    void log(std::string_view line) { core::write_log(line); }

    void sleep(const ShotClock& clock, std::chrono::milliseconds d) {
        if (clock.sleep)
            clock.sleep(d);
        else
            std::this_thread::sleep_for(d);
    }

    // Starts a thread of the machinery; false (logged) when it cannot start.
    bool spawn(std::string_view role, std::function<void()> body, int State::*count = nullptr) {
        {
            std::lock_guard lock(live_mutex);
            ++live;
            if (count) ++(this->*count);
        }
        auto self = shared_from_this();
        auto done = [self, count] {
            std::lock_guard lock(self->live_mutex);
            --self->live;
            if (count) --((*self).*count);
            self->live_cv.notify_all();
        };
        auto thread = core::start_named_thread(role, [body = std::move(body), done] {
            body();
            done();
        });
        if (!thread) {
            done();
            return false;
        }
        thread->detach();
        return true;
    }

    void apply_capture_exclusion() {
        const Exclusion e = exclusion_decision(flags());
        auto self = shared_from_this();
        (void)parts.shell.run_on_main([self, e] {
            if (self->stopping.load()) return;
            shell::Shell& shell = self->parts.shell;
            if (shell.has_window(island::kIslandLabel)) {
                auto handle = island::window_hwnd(shell, island::kIslandLabel);
                self->parts.glass.set_capture_excluded(handle, e.island);
                if (handle) self->island_hwnd = *handle;
            }
            if (auto handle = island::window_hwnd(shell, island::kSettingsLabel)) {
                (void)self->parts.affinity.set_capture_excluded(*handle, e.settings);
                self->settings_hwnd = *handle;
            }
        });
    }

    void set_active(bool on) {
        flags().glass_active = on;
        apply_capture_exclusion();
        app_handle_set = true;
        flags().screenshot_watch_running = on;
        if (!on) {
            if (shot_keys_thread_id.exchange(0) == 0) return;
            std::lock_guard lock(keys_mutex);
            if (keys) {
                keys->stop = true;
                if (keys->current) keys->current->quit();
                keys->next.reset();
                keys.reset();
            }
            return;
        }
        std::uint32_t none = 0;
        if (!shot_keys_thread_id.compare_exchange_strong(none, kStarting)) return;
        auto self = shared_from_this();
        if (!spawn(
                "shot-keys", [self] { self->key_thread(); }, &State::key_threads)) {
            std::uint32_t starting = kStarting;
            shot_keys_thread_id.compare_exchange_strong(starting, 0);
        }
        start_poll();
    }

    void start_poll() {
        if (poll_running.exchange(true)) return;
        auto self = shared_from_this();
        if (!spawn(
                "shot-watch", [self] { self->poll_thread(); }, &State::polls))
            poll_running = false;
    }

    // --- the key thread ---

    void key_thread() {
        auto control = std::make_shared<KeyControl>();
        platform::InputWatch* current = nullptr;
        platform::TimerId rearm = 0;
        platform::InputCallbacks callbacks;
        callbacks.key = [this, &current](const platform::KeyEvent& e) { on_key(e, *current); };
        callbacks.timer = [this, &current, &rearm, &callbacks, control](platform::TimerId id) {
            if (id != rearm) return;
            // A new watch first; the old one stays when none can be made.
            auto fresh = parts.input.watch(callbacks);
            if (!fresh) return;
            std::lock_guard lock(keys_mutex);
            if (control->stop) return;
            control->next = std::move(*fresh);
            current->kill_timer(rearm);
            current->quit();
        };
        auto first = parts.input.watch(callbacks);
        if (!first) {
            std::uint32_t starting = kStarting;
            shot_keys_thread_id.compare_exchange_strong(starting, 0);
            return;
        }
        std::unique_ptr<platform::InputWatch> watch = std::move(*first);
        {
            std::lock_guard lock(keys_mutex);
            std::uint32_t id = next_id++;
            if (id <= kStarting) id = kStarting + 1;  // after 2^32 threads
            std::uint32_t starting = kStarting;
            // Switched off while it started: it ends itself.
            if (!shot_keys_thread_id.compare_exchange_strong(starting, id)) return;
            control->id = id;
            control->current = watch.get();
            keys = control;
        }
        while (true) {
            current = watch.get();
            rearm = watch->set_timer(kShotKeysRearm);
            watch->run();
            std::lock_guard lock(keys_mutex);
            if (control->stop || !control->next) {
                control->current = nullptr;
                control->next.reset();
                break;
            }
            watch = std::move(control->next);
            control->current = watch.get();
        }
    }

    void on_key(const platform::KeyEvent& e, platform::InputWatch& watch) {
        using namespace platform;
        const bool down = e.message == WM_KEYDOWN || e.message == WM_SYSKEYDOWN;
        if (e.vk == VK_SHIFT || e.vk == VK_LSHIFT || e.vk == VK_RSHIFT) flags().shift_held = down;
        if (e.vk == VK_LWIN || e.vk == VK_RWIN) flags().win_held = down;
        if (e.vk == VK_ESCAPE) {
            if (!down) return;
            flags().escape_pressed = true;
            if (flags().screenshot_under_way.load()) {
                const bool injected = e.injected;
                auto self = shared_from_this();
                (void)spawn(
                    "shot-log",
                    [self, injected] {
                        self->log(std::string("liquid glass: Esc during a screenshot (injected ") +
                                  (injected ? "true" : "false") + ")");
                    },
                    &State::episodes);
            }
            return;
        }
        if (!down) return;
        const bool win =
            flags().win_held.load() || watch.key_down(VK_LWIN) || watch.key_down(VK_RWIN);
        if (e.vk == VK_SNAPSHOT) {
            if (win)
                begin_screenshot(kReasonWinPrint, true);
            else
                begin_screenshot(kReasonKey, false);
        } else if (e.vk == 'S' && win && (flags().shift_held.load() || watch.key_down(VK_SHIFT))) {
            begin_screenshot(kReasonKey, false);
        }
    }

    // --- the snipping-tool poll ---

    bool is_snipping_tool_process(std::uint32_t pid) {
        auto image = parts.windows.process_image_name(pid);
        return image && is_snipping_tool_image(*image);
    }

    bool foreground_is_snipping_tool() {
        const WindowHandle front = parts.desktop.foreground_window();
        if (!front) return false;
        auto pid = parts.desktop.window_process_id(front);
        return pid && *pid && is_snipping_tool_process(*pid);
    }

    ToolScan scan_tools() {
        ToolScan scan;
        const std::uint32_t own = parts.desktop.current_process_id();
        for (const platform::TopWindow& w : parts.windows.list()) {
            if (!w.visible || w.pid == 0 || w.pid == own) continue;
            if (parts.desktop.window_minimized(w.handle)) continue;
            auto m = parts.desktop.monitor_of_window(w.handle);
            auto r = parts.desktop.window_rect(w.handle);
            if (!m || !r) continue;
            const bool covers = r->left <= m->x && r->top <= m->y && r->right >= m->x + m->width &&
                                r->bottom >= m->y + m->height;
            if (covers && is_snipping_tool_process(w.pid)) scan.full_screen.insert(w.handle);
        }
        scan.foreground_tool = foreground_is_snipping_tool();
        return scan;
    }

    void poll_thread() {
        // Ends when switched off; a switch back on meanwhile keeps this one going.
        while (true) {
            ToolScan previous = scan_tools();
            int looks = 0;
            while (flags().screenshot_watch_running.load() && !stopping.load()) {
                sleep(parts.poll_clock, kToolPollPeriod);
                // Windows get their native handle when first shown, and a web view
                // that restarts makes new ones: the rule is applied to them too.
                if (++looks % kReapplyLooks == 0) apply_capture_exclusion();
                ToolScan now = scan_tools();
                if (tool_scan_triggers(previous, now) && !flags().screenshot_under_way.load())
                    begin_screenshot(kReasonTool, false);
                previous = std::move(now);
            }
            poll_running = false;
            if (stopping.load() || !flags().screenshot_watch_running.load() ||
                poll_running.exchange(true))
                return;
        }
    }

    // --- one screenshot ---

    void begin_screenshot(std::string_view reason, bool instant) {
        if (flags().screenshot_under_way.exchange(true)) return;
        std::vector<WindowHandle> back;
        if (const WindowHandle settings = settings_hwnd.load()) {
            if (!parts.desktop.window_visible(settings)) {
                auto self = shared_from_this();
                (void)parts.shell.run_on_main([self] {
                    (void)self->parts.shell.set_position(island::kSettingsLabel, kFarAway,
                                                         kFarAway);
                });
            }
            back.push_back(settings);
        }
        if (const WindowHandle isl = island_hwnd.load();
            isl && !flags().assistant_capture_hidden.load() && !flags().prototype_open.load())
            back.push_back(isl);
        for (WindowHandle w : back)
            if (!parts.affinity.set_capture_excluded(w, false)) {
                char buf[64];
                std::snprintf(buf, sizeof buf, "window 0x%llx refused the change",
                              static_cast<unsigned long long>(w));
                log(std::string("liquid glass: back into captures failed (") + buf + ")");
            }
        flags().escape_pressed = false;
        const Clock::time_point start = parts.wait_clock.now();
        auto self = shared_from_this();
        if (!spawn(
                "shot-wait",
                [self, start, why = std::string(reason), instant] {
                    self->end_watcher(start, why, instant);
                },
                &State::episodes)) {
            // No watcher to end it: the screenshot ends here.
            flags().screenshot_under_way = false;
            if (app_handle_set.load()) apply_capture_exclusion();
        }
    }

    void end_watcher(Clock::time_point start, const std::string& reason, bool instant) {
        log("liquid glass: screenshot coming (" + reason + "), Tovel in captures");
        if (app_handle_set.load()) apply_capture_exclusion();
        EndWatch watch(start, instant);
        Clock::time_point now = start;
        // Bounded: every path ends after 120 s of the watcher's clock.
        while (!stopping.load()) {
            sleep(parts.wait_clock, kEndPollPeriod);
            std::optional<bool> tool;
            if (watch.reads_tool()) tool = foreground_is_snipping_tool();
            const bool left = parts.desktop.left_button_down();
            const bool escape = flags().escape_pressed.exchange(false);
            now = parts.wait_clock.now();
            if (watch.poll(now, tool, left, escape)) break;
        }
        char total[32];
        std::snprintf(total, sizeof total, "%.1f", watch.total_seconds(now));
        log(std::string("liquid glass: screenshot over after ") + total +
            " s, Tovel out of captures again");
        flags().screenshot_under_way = false;
        if (app_handle_set.load()) apply_capture_exclusion();
    }
};

ScreenshotWatch::ScreenshotWatch(ShotParts parts)
    : state_(std::make_shared<State>(std::move(parts))) {}

ScreenshotWatch::~ScreenshotWatch() {
    state_->stopping = true;
    state_->flags().screenshot_watch_running = false;
    if (state_->shot_keys_thread_id.exchange(0) != 0) {
        std::lock_guard lock(state_->keys_mutex);
        if (state_->keys) {
            state_->keys->stop = true;
            if (state_->keys->current) state_->keys->current->quit();
            state_->keys->next.reset();
        }
    }
    (void)wait_idle(std::chrono::seconds(5));
}

void ScreenshotWatch::apply_capture_exclusion() { state_->apply_capture_exclusion(); }
void ScreenshotWatch::set_active(bool on) { state_->set_active(on); }
void ScreenshotWatch::begin_screenshot(std::string_view reason, bool instant) {
    state_->begin_screenshot(reason, instant);
}
bool ScreenshotWatch::is_snipping_tool_process(std::uint32_t pid) {
    return state_->is_snipping_tool_process(pid);
}
bool ScreenshotWatch::foreground_is_snipping_tool() {
    return state_->foreground_is_snipping_tool();
}
ToolScan ScreenshotWatch::scan_tools() { return state_->scan_tools(); }
CaptureFlags& ScreenshotWatch::flags() { return state_->flags(); }

bool ScreenshotWatch::wait_idle(std::chrono::milliseconds deadline) {
    std::unique_lock lock(state_->live_mutex);
    return state_->live_cv.wait_for(lock, deadline, [&] { return state_->live == 0; });
}
bool ScreenshotWatch::wait_screenshots(std::chrono::milliseconds deadline) {
    std::unique_lock lock(state_->live_mutex);
    return state_->live_cv.wait_for(lock, deadline, [&] { return state_->episodes == 0; });
}
int ScreenshotWatch::key_threads() const {
    std::lock_guard lock(state_->live_mutex);
    return state_->key_threads;
}
int ScreenshotWatch::polls() const {
    std::lock_guard lock(state_->live_mutex);
    return state_->polls;
}

std::vector<core::CommandSpec> shot_command_rows(ScreenshotWatch& watch) {
    std::vector<core::CommandSpec> rows;
    rows.push_back({"liquid_set_active", core::Runs::main,
                    [&watch](const core::Invocation& inv, core::Responder answer) {
                        auto on = core::arg<bool>(inv, "on");
                        if (!on) return answer(std::unexpected(on.error()));
                        watch.set_active(*on);
                        answer(nullptr);
                    }});
    return rows;
}

}  // namespace tovel::liquid
