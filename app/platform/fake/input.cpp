#include "platform/fake/input.h"

#include <thread>

namespace tovel::platform::fake {

struct FakeInput::State {
    mutable std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void(Watch&)>> items;
    std::size_t busy = 0;  // items taken but not finished
    Watch* watch = nullptr;  // the newest watch; only it takes events

    std::optional<std::string> fail;
    bool no_mouse = false;
    std::chrono::milliseconds delay{0};

    std::chrono::milliseconds now{0};
    struct Timer {
        std::chrono::milliseconds due, period;
    };
    std::map<TimerId, Timer> timers;
    TimerId next_timer = 1;
    std::set<std::uint32_t> down;
    std::vector<KeyInput> sent;
    int made = 0;
};

class FakeInput::Watch : public InputWatch {
  public:
    Watch(std::shared_ptr<State> state, InputCallbacks callbacks, bool mouse)
        : state_(std::move(state)), callbacks_(std::move(callbacks)), mouse_(mouse) {}
    ~Watch() override {
        std::lock_guard lock(state_->mutex);
        if (state_->watch != this) return;  // a newer watch has taken over
        state_->watch = nullptr;
        state_->items.clear();
        state_->timers.clear();
        state_->cv.notify_all();
    }

    bool watches_mouse() const override { return mouse_; }

    void run() override {
        std::unique_lock lock(state_->mutex);
        while (true) {
            // Every wait is woken by an item or by quit(); the bound only guards a lost wake-up.
            auto mine = [&] { return state_->watch == this && !state_->items.empty(); };
            state_->cv.wait_for(lock, std::chrono::seconds(1), [&] { return quit_ || mine(); });
            if (quit_) {
                quit_ = false;
                return;
            }
            if (!mine()) continue;
            auto item = std::move(state_->items.front());
            state_->items.pop_front();
            ++state_->busy;
            lock.unlock();
            item(*this);
            lock.lock();
            --state_->busy;
            state_->cv.notify_all();
        }
    }

    void quit() override {
        std::lock_guard lock(state_->mutex);
        quit_ = true;
        state_->cv.notify_all();
    }

    TimerId set_timer(std::chrono::milliseconds period) override {
        std::lock_guard lock(state_->mutex);
        const TimerId id = state_->next_timer++;
        state_->timers[id] = {state_->now + period, period};
        return id;
    }
    void kill_timer(TimerId id) override {
        std::lock_guard lock(state_->mutex);
        state_->timers.erase(id);
    }

    bool key_down(std::uint32_t vk) override {
        std::lock_guard lock(state_->mutex);
        auto is = [&](std::uint32_t k) { return state_->down.contains(k); };
        if (vk == VK_SHIFT) return is(VK_LSHIFT) || is(VK_RSHIFT);
        if (vk == VK_CONTROL) return is(VK_LCONTROL) || is(VK_RCONTROL);
        if (vk == VK_MENU) return is(VK_LMENU) || is(VK_RMENU);
        return is(vk);
    }

    std::expected<void, std::string> send_keys(std::span<const KeyInput> keys) override {
        std::lock_guard lock(state_->mutex);
        for (const KeyInput& k : keys) {
            state_->sent.push_back(k);
            // The system hands injected input to the hooks later, from its own queue.
            state_->items.push_back([k](Watch& w) { w.deliver_key({k.up ? WM_KEYUP : WM_KEYDOWN, k.vk, 0, true}); });
        }
        state_->cv.notify_all();
        return {};
    }

    void deliver_key(const KeyEvent& e) {
        {
            std::lock_guard lock(state_->mutex);
            const bool up = e.message == WM_KEYUP || e.message == WM_SYSKEYUP;
            if (up) {
                state_->down.erase(e.vk);
            } else {
                state_->down.insert(e.vk);
            }
        }
        if (callbacks_.key) callbacks_.key(e);
    }
    void deliver_mouse(const MouseEvent& e) {
        if (mouse_ && callbacks_.mouse) callbacks_.mouse(e);
    }
    void advance(std::chrono::milliseconds by) {
        std::unique_lock lock(state_->mutex);
        const auto target = state_->now + by;
        while (true) {
            auto due = state_->timers.end();
            for (auto it = state_->timers.begin(); it != state_->timers.end(); ++it)
                if (it->second.due <= target && (due == state_->timers.end() || it->second.due < due->second.due))
                    due = it;
            if (due == state_->timers.end()) break;
            state_->now = due->second.due;
            due->second.due += due->second.period;
            const TimerId id = due->first;
            lock.unlock();
            if (callbacks_.timer) callbacks_.timer(id);
            lock.lock();
        }
        state_->now = target;
    }

  private:
    std::shared_ptr<State> state_;
    InputCallbacks callbacks_;
    bool mouse_;
    bool quit_ = false;  // under the state's mutex
};

FakeInput::FakeInput() : state_(std::make_shared<State>()) {}
FakeInput::~FakeInput() = default;

std::expected<std::unique_ptr<InputWatch>, std::string> FakeInput::watch(InputCallbacks callbacks) {
    std::chrono::milliseconds delay;
    {
        std::lock_guard lock(state_->mutex);
        delay = state_->delay;
    }
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    std::lock_guard lock(state_->mutex);
    if (state_->fail) return std::unexpected(*state_->fail);
    auto w = std::make_unique<Watch>(state_, std::move(callbacks), !state_->no_mouse);
    state_->watch = w.get();
    ++state_->made;
    return w;
}

void FakeInput::fail_watch(std::optional<std::string> error) {
    std::lock_guard lock(state_->mutex);
    state_->fail = std::move(error);
}
void FakeInput::without_mouse(bool none) {
    std::lock_guard lock(state_->mutex);
    state_->no_mouse = none;
}
void FakeInput::delay_watch(std::chrono::milliseconds delay) {
    std::lock_guard lock(state_->mutex);
    state_->delay = delay;
}

void FakeInput::enqueue(std::function<void(Watch&)> item) {
    std::lock_guard lock(state_->mutex);
    if (!state_->watch) return;
    state_->items.push_back(std::move(item));
    state_->cv.notify_all();
}

void FakeInput::key(std::uint32_t vk, bool up, bool injected, std::uint32_t scan, bool sys) {
    const std::uint32_t message = sys ? (up ? WM_SYSKEYUP : WM_SYSKEYDOWN) : (up ? WM_KEYUP : WM_KEYDOWN);
    enqueue([e = KeyEvent{message, vk, scan, injected}](Watch& w) { w.deliver_key(e); });
}
void FakeInput::mouse(std::uint32_t message, bool injected) {
    enqueue([e = MouseEvent{message, injected}](Watch& w) { w.deliver_mouse(e); });
}
void FakeInput::advance(std::chrono::milliseconds by) {
    enqueue([by](Watch& w) { w.advance(by); });
}

bool FakeInput::settle(std::chrono::milliseconds deadline) {
    std::unique_lock lock(state_->mutex);
    return state_->cv.wait_for(lock, deadline, [&] { return state_->items.empty() && state_->busy == 0; });
}

std::vector<KeyInput> FakeInput::sent() const {
    std::lock_guard lock(state_->mutex);
    return state_->sent;
}
std::chrono::milliseconds FakeInput::now() const {
    std::lock_guard lock(state_->mutex);
    return state_->now;
}
int FakeInput::watches_made() const {
    std::lock_guard lock(state_->mutex);
    return state_->made;
}
bool FakeInput::watch_alive() const {
    std::lock_guard lock(state_->mutex);
    return state_->watch != nullptr;
}
std::size_t FakeInput::timers_alive() const {
    std::lock_guard lock(state_->mutex);
    return state_->timers.size();
}

}  // namespace tovel::platform::fake
