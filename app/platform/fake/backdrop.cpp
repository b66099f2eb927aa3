#include "platform/fake/backdrop.h"

namespace tovel::platform::fake {

// Lives on the slot thread; every call goes through the shared record.
class FakeBackdropLoop : public BackdropLoop, public BackdropWindow {
  public:
    FakeBackdropLoop(FakeBackdrops& owner, std::size_t slot) : owner_(owner), slot_(slot) {
        queue_ = std::make_shared<Queue>(owner, slot);
    }
    ~FakeBackdropLoop() override {
        std::lock_guard lock(owner_.mutex_);
        owner_.slots_[slot_].loop_alive = false;
        owner_.cv_.notify_all();
    }

    BackdropWindow& window() override { return *this; }
    std::shared_ptr<BackdropQueue> queue() override { return queue_; }

    void run() override {
        std::unique_lock lock(owner_.mutex_);
        auto& s = owner_.slots_[slot_];
        while (true) {
            // Nothing to wait for ends the wait: each pass is bounded.
            owner_.cv_.wait_for(lock, std::chrono::seconds(1), [&] { return s.quit || (!s.tasks.empty() && !s.hold_tasks); });
            if (s.quit) break;
            if (s.tasks.empty() || s.hold_tasks) continue;
            auto task = std::move(s.tasks.front());
            s.tasks.pop_front();
            s.running_task = true;
            lock.unlock();
            task();
            task = nullptr;
            lock.lock();
            s.running_task = false;
            owner_.cv_.notify_all();
        }
        s.tasks.clear();
        owner_.cv_.notify_all();
    }

    WindowHandle handle() const override {
        std::lock_guard lock(owner_.mutex_);
        return owner_.slots_[slot_].record.handle;
    }

    std::expected<std::size_t, HResult> add_visual() override {
        std::lock_guard lock(owner_.mutex_);
        auto& s = owner_.slots_[slot_];
        if (auto failed = composition_failure(s)) return std::unexpected(*failed);
        s.record.visuals.push_back(SpriteVisual{});
        return s.record.visuals.size() - 1;
    }

    std::expected<void, HResult> update_visual(std::size_t index, const SpriteVisual& visual) override {
        std::lock_guard lock(owner_.mutex_);
        auto& s = owner_.slots_[slot_];
        if (index >= s.record.visuals.size()) return std::unexpected(kFail);
        if (auto failed = composition_failure(s)) return std::unexpected(*failed);
        s.record.visuals[index] = visual;
        return {};
    }

    bool show_below(WindowHandle below, int x, int y, std::uint32_t width, std::uint32_t height) override {
        std::lock_guard lock(owner_.mutex_);
        auto& r = owner_.slots_[slot_].record;
        r.shown = true;
        r.below = below;
        r.x = x, r.y = y, r.width = width, r.height = height;
        ++r.shows;
        return true;
    }
    void hide() override {
        std::lock_guard lock(owner_.mutex_);
        auto& r = owner_.slots_[slot_].record;
        r.shown = false;
        ++r.hides;
    }
    void start_timer(std::chrono::milliseconds period) override {
        std::lock_guard lock(owner_.mutex_);
        auto& r = owner_.slots_[slot_].record;
        r.timer = true;
        r.timer_period = period;
    }
    void stop_timer() override {
        std::lock_guard lock(owner_.mutex_);
        owner_.slots_[slot_].record.timer = false;
    }
    bool owner_shown(WindowHandle window) override {
        std::lock_guard lock(owner_.mutex_);
        if (window == 0) return false;
        auto it = owner_.owners_shown_.find(window);
        return it == owner_.owners_shown_.end() || it->second;
    }

  private:
    class Queue : public BackdropQueue {
      public:
        Queue(FakeBackdrops& owner, std::size_t slot) : owner_(owner), slot_(slot) {}
        bool try_enqueue(std::function<void()> task) override {
            {
                std::lock_guard lock(owner_.mutex_);
                auto& s = owner_.slots_[slot_];
                if (s.refuse || s.quit || !s.loop_alive) return false;
                s.tasks.push_back(std::move(task));
            }
            owner_.cv_.notify_all();
            return true;
        }
        void quit() override {
            {
                std::lock_guard lock(owner_.mutex_);
                owner_.slots_[slot_].quit = true;
            }
            owner_.cv_.notify_all();
        }

      private:
        FakeBackdrops& owner_;
        std::size_t slot_;
    };

    static std::optional<HResult> composition_failure(FakeBackdrops::SlotState& s) {
        if (s.fail_after) {
            if (s.fail_after->first <= 0) return s.fail_after->second;
            --s.fail_after->first;
        }
        ++s.record.composition_calls;
        return std::nullopt;
    }

    FakeBackdrops& owner_;
    std::size_t slot_;
    std::shared_ptr<Queue> queue_;
};

FakeBackdrops::~FakeBackdrops() {
    std::lock_guard lock(mutex_);
    for (auto& [_, s] : slots_) s.quit = true;
    cv_.notify_all();
}

std::expected<std::unique_ptr<BackdropLoop>, HResult> FakeBackdrops::create(std::size_t slot,
                                                                            std::function<void()> on_timer) {
    std::unique_lock lock(mutex_);
    auto& s = slots_[slot];
    ++s.setups;
    cv_.notify_all();
    cv_.wait_for(lock, kHoldBound, [&] { return !s.hold; });
    if (auto status = std::exchange(s.fail_setup, std::nullopt)) return std::unexpected(*status);
    BackdropRecord fresh;
    fresh.handle = next_handle_++;
    fresh.brushes = 1;
    s.record = fresh;
    s.on_timer = std::move(on_timer);
    s.tasks.clear();
    s.quit = false;
    s.loop_alive = true;
    lock.unlock();
    return std::make_unique<FakeBackdropLoop>(*this, slot);
}

bool FakeBackdrops::set_capture_excluded(WindowHandle window, bool on) {
    std::lock_guard lock(mutex_);
    if (fail_exclusion_) return false;
    excluded_[window] = on;
    return true;
}

std::uint32_t FakeBackdrops::display_affinity(WindowHandle window) {
    std::lock_guard lock(mutex_);
    auto it = excluded_.find(window);
    return it != excluded_.end() && it->second ? WDA_EXCLUDEFROMCAPTURE : WDA_NONE;
}

void FakeBackdrops::fail_capture_exclusion(bool fail) {
    std::lock_guard lock(mutex_);
    fail_exclusion_ = fail;
}

std::optional<BackdropRecord> FakeBackdrops::record(std::size_t slot) const {
    std::lock_guard lock(mutex_);
    auto it = slots_.find(slot);
    if (it == slots_.end() || it->second.record.handle == 0) return std::nullopt;
    return it->second.record;
}

int FakeBackdrops::setups(std::size_t slot) const {
    std::lock_guard lock(mutex_);
    auto it = slots_.find(slot);
    return it == slots_.end() ? 0 : it->second.setups;
}

std::vector<std::size_t> FakeBackdrops::visible_visuals(std::size_t slot) const {
    std::vector<std::size_t> out;
    if (auto r = record(slot))
        for (std::size_t i = 0; i < r->visuals.size(); ++i)
            if (r->visuals[i].visible) out.push_back(i);
    return out;
}

std::optional<bool> FakeBackdrops::capture_excluded(WindowHandle window) const {
    std::lock_guard lock(mutex_);
    auto it = excluded_.find(window);
    if (it == excluded_.end()) return std::nullopt;
    return it->second;
}

bool FakeBackdrops::wait_idle(std::size_t slot, std::chrono::milliseconds deadline) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, deadline, [&] {
        auto it = slots_.find(slot);
        return it == slots_.end() || (it->second.tasks.empty() && !it->second.running_task);
    });
}

void FakeBackdrops::fail_setup(std::size_t slot, HResult status) {
    std::lock_guard lock(mutex_);
    slots_[slot].fail_setup = status;
}

void FakeBackdrops::hold_setups(std::size_t slot) {
    std::lock_guard lock(mutex_);
    slots_[slot].hold = true;
}

void FakeBackdrops::release_setups() {
    {
        std::lock_guard lock(mutex_);
        for (auto& [_, s] : slots_) s.hold = false;
    }
    cv_.notify_all();
}

void FakeBackdrops::refuse_enqueue(std::size_t slot, bool refuse) {
    std::lock_guard lock(mutex_);
    slots_[slot].refuse = refuse;
}

void FakeBackdrops::hold_tasks(std::size_t slot, bool hold) {
    {
        std::lock_guard lock(mutex_);
        slots_[slot].hold_tasks = hold;
    }
    cv_.notify_all();
}

std::size_t FakeBackdrops::queued(std::size_t slot) const {
    std::lock_guard lock(mutex_);
    auto it = slots_.find(slot);
    return it == slots_.end() ? 0 : it->second.tasks.size();
}

void FakeBackdrops::fail_composition_after(std::size_t slot, int calls, HResult status) {
    std::lock_guard lock(mutex_);
    slots_[slot].fail_after = std::pair{calls, status};
}

void FakeBackdrops::set_owner_shown(WindowHandle owner, bool shown) {
    std::lock_guard lock(mutex_);
    owners_shown_[owner] = shown;
}

bool FakeBackdrops::tick(std::size_t slot) {
    {
        std::lock_guard lock(mutex_);
        auto& s = slots_[slot];
        if (!s.record.timer || !s.loop_alive || s.quit || !s.on_timer) return false;
        s.tasks.push_back(s.on_timer);
    }
    cv_.notify_all();
    return true;
}

}  // namespace tovel::platform::fake
