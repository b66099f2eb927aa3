#pragma once
// An input watch that tests drive: key and mouse events and the passing of
// time on a virtual clock, each handed to the watch's own thread in the order
// the test gives them. Keys the watch sends come back to it as injected events,
// as the system's own would.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "platform/input.h"

namespace tovel::platform::fake {

class FakeInput : public Input {
  public:
    FakeInput();
    ~FakeInput() override;

    std::expected<std::unique_ptr<InputWatch>, std::string> watch(InputCallbacks callbacks) override;

    // --- what the test sets --------------------------------------------------------
    void fail_watch(std::optional<std::string> error);  // nothing: watches work again
    void without_mouse(bool none);
    // Makes the watch's thread wait this long (real time) before it reports.
    void delay_watch(std::chrono::milliseconds delay);

    // --- events, delivered in order on the watch's thread (dropped without a watch) ---
    // A key going down or up (WM_KEYDOWN / WM_KEYUP, or the SYS forms).
    void key(std::uint32_t vk, bool up, bool injected = false, std::uint32_t scan = 0, bool sys = false);
    void mouse(std::uint32_t message, bool injected = false);
    // Moves the virtual clock on, firing the timers that fall due, in order.
    void advance(std::chrono::milliseconds by);
    // Waits until the watch's thread has taken everything given so far.
    bool settle(std::chrono::milliseconds deadline = std::chrono::seconds(5));

    // --- records -------------------------------------------------------------------
    std::vector<KeyInput> sent() const;
    std::chrono::milliseconds now() const;
    int watches_made() const;
    bool watch_alive() const;
    std::size_t timers_alive() const;

  private:
    class Watch;
    struct State;
    void enqueue(std::function<void(Watch&)> item);
    std::shared_ptr<State> state_;
};

}  // namespace tovel::platform::fake
