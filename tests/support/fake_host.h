#pragma once
// A Host that records events and runs main-thread tasks on a thread of its own,
// for feature tests without a shell.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/host.h"

namespace tovel::test {

struct RecordedEvent {
    std::string label;  // empty: sent to every window
    std::string event;
    core::Json payload;
};

class FakeHost : public core::Host {
public:
    FakeHost();
    ~FakeHost() override;

    bool run_on_main(std::function<void()> task) override;
    std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                             const core::Json& payload) override;
    std::expected<void, std::string> emit(std::string_view event, const core::Json& payload) override;

    // Ends the main loop: later run_on_main calls fail.
    void end_loop();
    // Ends the loop and waits for the main thread to finish what it had.
    void stop();
    // Waits until the main thread has run everything queued before this call.
    void drain();

    std::vector<RecordedEvent> events() const;
    // Waits (up to the deadline) for an event of that name; the first match after `from`.
    std::optional<RecordedEvent> wait_for(const std::string& event, std::chrono::milliseconds deadline,
                                          size_t from = 0) const;
    void clear_events();

private:
    void loop();

    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    std::vector<RecordedEvent> events_;
    bool ended_ = false;
    std::thread main_;
};

}  // namespace tovel::test
