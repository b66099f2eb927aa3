#pragma once
// The graphics-card capture as the frame grab asks it: one request for the
// pixels of a screen rectangle on behalf of one window label, answered with a
// frame, with nothing new, or with the reason the card path cannot serve now
// (the grab then reads the screen directly).
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/card_capture.h"

namespace tovel::liquid {

// The first request of a new session, before any frame arrived. Not logged.
inline constexpr std::string_view kNoFrameYet = "no frame yet";

// Frame bytes (pixels B, G, R, A: flags 1), none for nothing new, or an error text.
using CardReply = std::expected<std::optional<std::vector<std::uint8_t>>, std::string>;

class CardCapture {
  public:
    virtual ~CardCapture() = default;
    // The rectangle in screen physical pixels; `fresh` asks for a readback
    // even when nothing changed. Any thread; requests run one at a time.
    virtual CardReply capture_card_frame(std::string_view label, std::int32_t x, std::int32_t y,
                                         std::uint32_t w, std::uint32_t h, bool fresh) = 0;
    // Frames taken from the capture since the start.
    virtual std::uint64_t frames_taken() const = 0;
    // Ends a rest the card path took after an error, so the next request tries it.
    virtual void end_rest() {}

    // Raises frame_signal and wakes everything waiting on it.
    virtual void wake_capture_waiters() {}
    // Wakes so far; each wake_capture_waiters and each frame the capture reports adds one.
    virtual std::uint64_t capture_wakes() const { return 0; }
    // Times the capture started again after the workstation was unlocked.
    virtual std::uint64_t capture_restarts() const { return 0; }
    // Waits on frame_signal until capture_wakes has moved past `noted` or `most`
    // has passed; false on the timeout (at once where there is no capture).
    virtual bool wait_for_frame(std::uint64_t /*noted*/, std::chrono::milliseconds /*most*/) {
        return false;
    }
};

// Where no card capture session exists: every request fails with `reason`.
class NoCardCapture : public CardCapture {
  public:
    explicit NoCardCapture(std::string reason) : reason_(std::move(reason)) {}
    CardReply capture_card_frame(std::string_view, std::int32_t, std::int32_t, std::uint32_t,
                                 std::uint32_t, bool) override {
        return std::unexpected(reason_);
    }
    std::uint64_t frames_taken() const override { return 0; }

  private:
    std::string reason_;
};

// What the card session needs around it.
struct CardSessionParts {
    platform::CardSource& source;
    // True while the workstation is locked (one read; any thread).
    std::function<bool()> locked = [] { return false; };
    std::function<void(std::string_view)> log;
    std::function<std::chrono::steady_clock::time_point()> now = [] {
        return std::chrono::steady_clock::now();
    };
    // The idle watch runs on its own thread; tests call idle_tick themselves.
    bool idle_thread = true;
};

// One capture session of the monitor under the requested rectangle, shared by
// every window label, each of which keeps its own change state: a request
// reads pixels back only when the capture reported a change under it, the
// label's rectangle moved, or its 1/8 thumbnail differs. Closes when idle for
// more than 3 s and while the workstation is locked; after a failure the card
// path rests for 2 s.
class CardSession : public CardCapture {
  public:
    explicit CardSession(CardSessionParts parts);
    ~CardSession() override;
    CardSession(const CardSession&) = delete;
    CardSession& operator=(const CardSession&) = delete;

    CardReply capture_card_frame(std::string_view label, std::int32_t x, std::int32_t y,
                                 std::uint32_t w, std::uint32_t h, bool fresh) override;
    std::uint64_t frames_taken() const override { return frames_taken_.load(); }
    void end_rest() override;

    void wake_capture_waiters() override;
    bool wait_for_frame(std::uint64_t noted, std::chrono::milliseconds most) override;
    // One pass of the idle watch (its thread runs one every 500 ms).
    void idle_tick();

    std::atomic<std::uint32_t>& frame_signal() { return frame_signal_; }
    std::mutex& frame_signal_lock() { return frame_signal_lock_; }
    std::uint64_t capture_wakes() const override { return capture_wakes_.load(); }
    std::uint64_t capture_restarts() const override { return capture_restarts_.load(); }
    bool session_open();

  private:
    struct Open {
        std::chrono::steady_clock::time_point last_used;
        std::unique_ptr<platform::CardFeed> feed;
        std::map<std::string, std::vector<platform::CardBox>, std::less<>> dirty;
        std::map<std::string, std::array<std::int64_t, 4>, std::less<>> last_rect;
        std::map<std::string, std::vector<std::uint8_t>, std::less<>> thumbs;
        platform::CardBox monitor;
        std::int32_t pool_w = 0, pool_h = 0;
        bool latest = false;  // a frame arrived since the capture opened or changed size
        bool dirty_regions_on = false;
    };
    CardReply request(std::string_view label, std::int32_t x, std::int32_t y, std::uint32_t w,
                      std::uint32_t h, bool fresh);
    std::unexpected<std::string> rest_capture(std::string error);
    void start_idle_watch();

    CardSessionParts parts_;
    std::mutex session_mutex_;  // before rest_mutex_
    std::optional<Open> session_;
    std::mutex rest_mutex_;
    std::optional<std::chrono::steady_clock::time_point> rest_until_;
    std::atomic<bool> desktop_locked_{false}, item_closed_{false}, idle_started_{false};
    std::atomic<std::uint32_t> frame_signal_{0};
    std::mutex frame_signal_lock_;
    std::condition_variable frame_arrived_;  // with frame_signal_lock_, for waits with a bound
    std::atomic<std::uint64_t> frames_taken_{0}, capture_wakes_{0}, capture_restarts_{0};
    std::mutex idle_mutex_;
    std::condition_variable idle_wake_;
    bool stopping_ = false;
    std::thread idle_;
};

}  // namespace tovel::liquid
