#include "support/fake_host.h"

namespace tovel::test {

FakeHost::FakeHost() : main_([this] { loop(); }) {}

FakeHost::~FakeHost() { stop(); }

void FakeHost::stop() {
    end_loop();
    if (main_.joinable() && main_.get_id() != std::this_thread::get_id()) main_.join();
}

void FakeHost::loop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [&] { return ended_ || !tasks_.empty(); });
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
        cv_.notify_all();
    }
}

bool FakeHost::run_on_main(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (ended_) return false;
        tasks_.push_back(std::move(task));
    }
    cv_.notify_all();
    return true;
}

std::expected<void, std::string> FakeHost::emit_to(std::string_view label, std::string_view event,
                                                   const core::Json& payload) {
    if (!core::valid_event_name(event)) return std::unexpected(std::string("invalid event name"));
    {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(label), std::string(event), payload});
    }
    cv_.notify_all();
    return {};
}

std::expected<void, std::string> FakeHost::emit(std::string_view event, const core::Json& payload) {
    return emit_to("", event, payload);
}

void FakeHost::end_loop() {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    cv_.notify_all();
}

void FakeHost::drain() {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    if (!run_on_main([&] {
            std::lock_guard l(m);
            done = true;
            cv.notify_all();
        })) {
        return;
    }
    std::unique_lock l(m);
    cv.wait_for(l, std::chrono::seconds(10), [&] { return done; });
}

std::vector<RecordedEvent> FakeHost::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::optional<RecordedEvent> FakeHost::wait_for(const std::string& event, std::chrono::milliseconds deadline,
                                                size_t from) const {
    std::unique_lock lock(mutex_);
    std::optional<RecordedEvent> found;
    cv_.wait_for(lock, deadline, [&] {
        for (size_t i = from; i < events_.size(); ++i) {
            if (events_[i].event == event) {
                found = events_[i];
                return true;
            }
        }
        return false;
    });
    return found;
}

void FakeHost::clear_events() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

}  // namespace tovel::test
