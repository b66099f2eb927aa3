#pragma once
// The island window's live state and what its native parts share: the gate
// operations, the drag flag, click-through, the native handle and the cursor,
// calls onto the main thread, and the paced background threads.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "core/shared.h"
#include "platform/desktop.h"
#include "platform/top_windows.h"
#include "settings/settings.h"
#include "shell/shell.h"

namespace tovel::settings {
class SettingsStore;
}

namespace tovel::island {

inline constexpr std::string_view kIslandLabel = "island";
inline constexpr std::string_view kCompanionLabel = "tovel";

// What the island window's native code works with: the shell's windows, the
// desktop around them and the settings.
struct WindowApp {
    shell::Shell& shell;
    platform::Desktop& desktop;
    settings::SettingsStore* settings = nullptr;  // null: no shared state to read
    core::IslandState* island = nullptr;          // null: the window covers the work area
    platform::TopWindows* top_windows = nullptr;  // null: the keyboard is not handed back
};

// A copy of the settings (their defaults without a store).
settings::Settings settings_copy(const WindowApp& app);

// --- waits ------------------------------------------------------------------------

// How a background thread waits between its passes; stop() ends every wait.
class Pacer {
  public:
    virtual ~Pacer() = default;
    // Waits for the period; false when the thread is to end.
    virtual bool sleep_for(std::chrono::milliseconds period) = 0;
    virtual bool stopping() const = 0;
    enum class Woken { period, readable, stopped };
    // Waits like sleep_for, and ends early when one of the descriptors becomes
    // readable. This one waits the whole period.
    virtual Woken sleep_until_readable(std::chrono::milliseconds period, std::span<const int> fds) {
        (void)fds;
        return sleep_for(period) ? Woken::period : Woken::stopped;
    }
};

class ThreadPacer : public Pacer {
  public:
    ThreadPacer();
    ~ThreadPacer() override;
    ThreadPacer(const ThreadPacer&) = delete;
    ThreadPacer& operator=(const ThreadPacer&) = delete;
    bool sleep_for(std::chrono::milliseconds period) override;
    bool stopping() const override;
    Woken sleep_until_readable(std::chrono::milliseconds period, std::span<const int> fds) override;
    void stop();

  private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool stop_ = false;
    int stop_fd_ = -1;  // readable once stopped
};

// A named background thread ("tovel-<role>") with its own pacer. stop() (and
// the destructor) ends its waits and joins it; every wait in a body is bounded,
// so the join is too.
class WindowThread {
  public:
    static std::expected<std::unique_ptr<WindowThread>, std::string> start(
        std::string_view role, std::function<void(Pacer&)> body);
    ~WindowThread();
    WindowThread(const WindowThread&) = delete;
    WindowThread& operator=(const WindowThread&) = delete;
    void stop();
    // True once the body has returned.
    bool finished() const { return done_->load(); }

  private:
    WindowThread() = default;
    std::shared_ptr<ThreadPacer> pacer_ = std::make_shared<ThreadPacer>();
    std::shared_ptr<std::atomic<bool>> done_ = std::make_shared<std::atomic<bool>>(false);
    std::thread thread_;
};

// --- the gate ------------------------------------------------------------------------

// How often a thread waiting on a closed gate without a bell looks whether it is to end.
inline constexpr std::chrono::milliseconds kGateStopCheck{500};
// The longest wait on a closed gate's bell: the bell and the pacer's stop end
// it at once, so the bound only guards a lost ring.
inline constexpr std::chrono::milliseconds kGateWait{30'000};

void set_poll_gate(core::PollGate& gate, bool open);
// Readable after a change of any poll gate, until drain_gate_bell: a thread
// resting on other waits hears of the gate through it. -1 when there is none.
int gate_bell();
void drain_gate_bell();
// Waits until the gate is open (true) or the pacer stops (false), asleep meanwhile.
bool wait_poll_gate(const core::PollGate& gate, Pacer& pacer);
bool poll_gate_open(const core::PollGate& gate);

// True while an island drag thread follows the cursor; process-wide.
std::atomic<bool>& island_drag_active();

// --- the main thread ----------------------------------------------------------------

// How long a background thread waits for the main thread to answer.
inline constexpr std::chrono::milliseconds kMainCallDeadline{500};

// Runs `f` on the main thread and answers its result; nothing when the loop has
// ended or does not answer by the deadline. On the main thread, runs it at once.
template <class F>
auto call_on_main(shell::Shell& shell, F f) -> std::optional<decltype(f())> {
    using R = decltype(f());
    if (shell.on_main_thread()) return f();
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
    auto result = task->get_future();
    if (!shell.run_on_main([task] { (*task)(); })) return std::nullopt;
    if (result.wait_for(kMainCallDeadline) != std::future_status::ready) return std::nullopt;
    return result.get();
}

// Runs `f` on the main thread: at once there, else queued and not waited for.
void post_to_main(shell::Shell& shell, std::function<void()> f);

// --- the window ----------------------------------------------------------------------

// The native handle of a window, or nothing when it has none (yet, or any more).
std::optional<platform::WindowHandle> window_hwnd(shell::Shell& shell, std::string_view label);
// The cursor in physical screen pixels, or nothing.
std::optional<platform::Point> cursor_pos(platform::Desktop& desktop);

// Sets `click_through` and queues the same change of the island window, as one
// step: changes asked for on several threads reach the window in the order
// their flags were set, so the last one wins on both.
void request_click_through(shell::Shell& shell, core::IslandState& state, bool on);
// Makes the island take mouse input again and clears `click_through`, also
// when there is no island window.
void stop_click_through(shell::Shell& shell, core::IslandState& state);

// The command steps, for the rows and for tests.
void set_island_rect(core::IslandState& state, core::IslandRect rect);
void set_collapsed(const WindowApp& app, core::IslandState& state, bool collapsed);

}  // namespace tovel::island
