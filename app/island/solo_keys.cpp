#include "island/solo_keys.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "core/threads.h"
#include "platform/input.h"

namespace tovel::island {

namespace {

using platform::InputWatch;
using platform::KeyEvent;
using platform::TimerId;

// The modifier keys looked at when a solo key goes down, in this order.
constexpr std::array<std::uint32_t, 8> kModifiers = {
    platform::VK_LCONTROL, platform::VK_RCONTROL, platform::VK_LSHIFT, platform::VK_RSHIFT,
    platform::VK_LMENU,    platform::VK_RMENU,    platform::VK_LWIN,   platform::VK_RWIN,
};

// The events on their way from the watch to the program; the sender never waits.
class Queue {
  public:
    void push(std::string action, SoloEvent event) {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        items_.emplace_back(std::move(action), event);
        cv_.notify_one();
    }
    // The next event; nothing once the queue is closed and empty.
    std::optional<std::pair<std::string, SoloEvent>> pop() {
        std::unique_lock lock(mutex_);
        // Woken by every push and by close(); the bound only guards a lost wake-up.
        while (items_.empty() && !closed_) cv_.wait_for(lock, std::chrono::seconds(30));
        if (items_.empty()) return std::nullopt;
        auto item = std::move(items_.front());
        items_.pop_front();
        return item;
    }
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        cv_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::pair<std::string, SoloEvent>> items_;
    bool closed_ = false;
};

// The watch thread's one-time report, and the way to end its watch later.
struct Report {
    enum class Outcome { pending, ok, failed };
    std::mutex mutex;
    std::condition_variable cv;
    Outcome outcome = Outcome::pending;
    bool abandoned = false;        // the starter stopped waiting
    InputWatch* watch = nullptr;   // while its loop runs
    bool quit_asked = false;

    void quit() {
        std::lock_guard lock(mutex);
        quit_asked = true;
        if (watch) watch->quit();
    }
};

struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace

struct SoloHook::State {
    explicit State(platform::Input& in) : input(in) {}
    platform::Input& input;

    std::mutex list_mutex;
    SoloKeyList list;

    std::mutex callback_mutex;
    std::shared_ptr<const SoloCallback> callback;

    std::mutex sender_mutex;
    std::shared_ptr<Queue> sender;

    std::mutex control_mutex;
    bool running = false;
    std::shared_ptr<Report> report;
    std::vector<Worker> workers;

    void drop_sender() {
        std::shared_ptr<Queue> old;
        {
            std::lock_guard lock(sender_mutex);
            old = std::move(sender);
        }
        if (old) old->close();
    }
    void send(const std::string& action, SoloEvent event) {
        std::lock_guard lock(sender_mutex);
        if (sender) sender->push(action, event);
    }
    std::optional<std::string> action_of(std::uint32_t vk) {
        std::lock_guard lock(list_mutex);
        for (const auto& [key, action] : list)
            if (key == vk) return action;
        return std::nullopt;
    }
    // Joins the threads that have ended; under control_mutex.
    void reap() {
        std::erase_if(workers, [](Worker& w) {
            if (!w.done->load()) return false;
            w.thread.join();
            return true;
        });
    }
};

namespace {

// The key in progress, kept by the watch thread for itself.
class Tracker {
  public:
    enum class Phase { armed = 0, begun = 1, idle = 2 };

    explicit Tracker(SoloHook::State& state) : state_(state) {}
    void attach(InputWatch& watch) { watch_ = &watch; }

    void on_key(const KeyEvent& e) {
        const bool down = e.message == platform::WM_KEYDOWN || e.message == platform::WM_SYSKEYDOWN;
        const bool up = e.message == platform::WM_KEYUP || e.message == platform::WM_SYSKEYUP;
        if (!down && !up) return;
        // Other programs' typing and this program's own never start, cancel or end a press;
        // nor does the left Ctrl that AltGr brings along.
        if (e.injected) return;
        if (e.vk == platform::VK_LCONTROL && e.scan == kAltGrControlScan) return;
        if (phase_ == Phase::idle) {
            if (down) arm(e.vk);
            return;
        }
        if (e.vk == vk_) {
            if (up) release();
            return;  // a held key repeats its press
        }
        if (down) cancel();
    }

    void on_mouse(const platform::MouseEvent& e) {
        switch (e.message) {
            case platform::WM_LBUTTONDOWN:
            case platform::WM_RBUTTONDOWN:
            case platform::WM_MBUTTONDOWN:
            case platform::WM_XBUTTONDOWN:
            case platform::WM_MOUSEWHEEL:
            case platform::WM_MOUSEHWHEEL:
                if (phase_ != Phase::idle) cancel();
                break;
            default: break;
        }
    }

    void on_timer(TimerId id) {
        watch_->kill_timer(id);  // each timer fires once
        if (phase_ == Phase::idle || held_ || cancelled_) return;
        if (id == begin_timer_ && phase_ == Phase::armed) {
            phase_ = Phase::begun;
            state_.send(action_, SoloEvent::Begin);
        } else if (id == hold_timer_) {
            held_ = true;
            if (vk_ == platform::VK_LMENU || vk_ == platform::VK_RMENU) {
                // An Alt let go alone would open the focused window's menu; another key in between stops that.
                const platform::KeyInput pair[] = {{platform::VK_UNASSIGNED_E8, false},
                                                   {platform::VK_UNASSIGNED_E8, true}};
                (void)watch_->send_keys(pair);
            }
            if (phase_ == Phase::armed) {
                phase_ = Phase::begun;
                state_.send(action_, SoloEvent::Begin);
            }
            state_.send(action_, SoloEvent::Press);
        }
    }

  private:
    void arm(std::uint32_t vk) {
        auto action = state_.action_of(vk);
        if (!action) return;
        for (std::uint32_t other : kModifiers) {
            if (other == vk) continue;
            if (other == platform::VK_LCONTROL && vk == platform::VK_RMENU) continue;  // AltGr's own Ctrl
            if (watch_->key_down(other)) return;
        }
        hold_timer_ = watch_->set_timer(kSoloHoldDelay);
        begin_timer_ = watch_->set_timer(kSoloBeginDelay);
        action_ = std::move(*action);
        vk_ = vk;
        held_ = cancelled_ = false;
        phase_ = Phase::armed;
    }

    void release() {
        kill_timers();
        if (held_) {
            state_.send(action_, SoloEvent::Release);
        } else if (phase_ == Phase::begun && !cancelled_) {
            state_.send(action_, SoloEvent::Cancel);
        }
        phase_ = Phase::idle;
    }

    void cancel() {
        if (held_ || cancelled_) return;
        cancelled_ = true;
        kill_timers();
        if (phase_ == Phase::begun) state_.send(action_, SoloEvent::Cancel);
    }

    void kill_timers() {
        watch_->kill_timer(hold_timer_);
        watch_->kill_timer(begin_timer_);
    }

    SoloHook::State& state_;
    InputWatch* watch_ = nullptr;
    std::string action_;
    TimerId hold_timer_ = 0, begin_timer_ = 0;
    std::uint32_t vk_ = 0;
    bool held_ = false, cancelled_ = false;
    Phase phase_ = Phase::idle;
};

void run_sender(const std::shared_ptr<SoloHook::State>& state, const std::shared_ptr<Queue>& queue) {
    while (auto item = queue->pop()) {
        std::shared_ptr<const SoloCallback> callback;
        {
            std::lock_guard lock(state->callback_mutex);
            callback = state->callback;
        }
        if (callback && *callback) (*callback)(item->first, item->second);
    }
}

void run_watch(const std::shared_ptr<SoloHook::State>& state, const std::shared_ptr<Report>& report) {
    Tracker tracker(*state);
    auto made = state->input.watch({[&](const KeyEvent& e) { tracker.on_key(e); },
                                    [&](const platform::MouseEvent& e) { tracker.on_mouse(e); },
                                    [&](TimerId id) { tracker.on_timer(id); }});
    std::unique_ptr<InputWatch> watch;
    {
        std::lock_guard lock(report->mutex);
        if (!made || report->abandoned) {
            report->outcome = Report::Outcome::failed;
            report->cv.notify_all();
            return;  // a watch made too late goes again at once
        }
        watch = std::move(*made);
        tracker.attach(*watch);
        report->watch = watch.get();
        report->outcome = Report::Outcome::ok;
        report->cv.notify_all();
        if (report->quit_asked) watch->quit();
    }
    watch->run();
    std::lock_guard lock(report->mutex);
    report->watch = nullptr;
}

}  // namespace

SoloHook::SoloHook(platform::Input& input) : state_(std::make_shared<State>(input)) {}

SoloHook::~SoloHook() {
    std::vector<Worker> workers;
    {
        std::lock_guard lock(state_->control_mutex);
        if (state_->report) state_->report->quit();
        state_->running = false;
        workers = std::move(state_->workers);
    }
    state_->drop_sender();
    for (Worker& w : workers) w.thread.join();  // every loop ends once quit and closed
}

bool SoloHook::running() const {
    std::lock_guard lock(state_->control_mutex);
    return state_->running;
}

bool SoloHook::start(SoloKeyList list, SoloCallback callback) {
    {
        std::lock_guard lock(state_->list_mutex);
        state_->list = std::move(list);
    }
    const bool empty = [&] {
        std::lock_guard lock(state_->list_mutex);
        return state_->list.empty();
    }();
    {
        std::lock_guard lock(state_->callback_mutex);
        state_->callback = std::make_shared<const SoloCallback>(std::move(callback));
    }
    std::lock_guard control(state_->control_mutex);
    state_->reap();
    if (empty) {
        if (state_->running) {
            state_->report->quit();
            state_->report.reset();
            state_->running = false;
        }
        state_->drop_sender();
        return true;
    }
    if (state_->running) return true;

    auto queue = std::make_shared<Queue>();
    {
        std::shared_ptr<Queue> old;
        {
            std::lock_guard lock(state_->sender_mutex);
            old = std::exchange(state_->sender, queue);
        }
        if (old) old->close();
    }
    auto start_worker = [this](std::string_view role, std::function<void()> body) {
        Worker w;
        auto started = core::start_named_thread(role, [body = std::move(body), done = w.done] {
            body();
            done->store(true);
        });
        if (!started) return false;  // logged by the starter
        w.thread = std::move(*started);
        state_->workers.push_back(std::move(w));
        return true;
    };
    if (!start_worker("solo-send", [state = state_, queue] { run_sender(state, queue); })) {
        // Without a receiver every event is dropped until the next start.
        state_->drop_sender();
    }
    auto report = std::make_shared<Report>();
    if (!start_worker("solo-hook", [state = state_, report] { run_watch(state, report); })) {
        state_->drop_sender();
        return false;
    }
    std::unique_lock lock(report->mutex);
    report->cv.wait_for(lock, kSoloReportBound, [&] { return report->outcome != Report::Outcome::pending; });
    if (report->outcome != Report::Outcome::ok) {
        report->abandoned = true;
        lock.unlock();
        state_->drop_sender();
        return false;
    }
    lock.unlock();
    state_->report = std::move(report);
    state_->running = true;
    return true;
}

}  // namespace tovel::island
