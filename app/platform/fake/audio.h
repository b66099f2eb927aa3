#pragma once
// A virtual clock and a microphone that plays a script of samples on it.
//
// The clock is a small discrete-event scheduler: time stands still while any
// thread taking part (between enter and leave) is awake, and jumps to the
// earliest wake-up once they all sleep. The capture thread and the recording
// loop therefore see the same interleaving on every run, however busy the
// machine is. Actions scheduled with at() run when the time reaches them.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/audio.h"

namespace tovel::platform::fake {

class VirtualClock : public AudioClock {
  public:
    std::chrono::nanoseconds now() override;
    void sleep(std::chrono::milliseconds duration) override;
    void enter() override;
    void leave() override;

    // Runs `action` once the time reaches `at`. It runs on a sleeping thread's
    // stack: anything long belongs on a thread of its own, entered first.
    void at(std::chrono::milliseconds at, std::function<void()> action);
    std::chrono::milliseconds now_ms();

  private:
    void advance(std::unique_lock<std::mutex>& lock);

    std::mutex m_;
    std::condition_variable cv_;
    std::chrono::nanoseconds now_{0};
    int awake_ = 0;
    std::uint64_t next_id_ = 0;
    std::multimap<std::chrono::nanoseconds, std::uint64_t> sleepers_;
    std::vector<std::uint64_t> woken_;
    std::multimap<std::chrono::nanoseconds, std::function<void()>> actions_;
};

// What the fake device plays: frames of `channels` floats from the start of
// the stream, then silence. The bytes handed out follow the format.
struct MicScript {
    MixFormat format;
    std::vector<float> frames;  // interleaved, -1..1
    // Frame ranges [first, last) handed out as packets with the silent flag.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> holes;
    std::optional<std::uint32_t> open_error;
    std::optional<std::uint32_t> format_error;
    std::optional<std::uint32_t> start_error;
    // get_buffer fails with this code once the stream has run this long.
    std::optional<std::pair<std::chrono::milliseconds, std::uint32_t>> read_error;
    std::chrono::milliseconds start_delay{0};  // start() takes this long
    std::uint32_t packet_frames = 480;         // at most per packet
    bool whole_packets = false;                // only packets of exactly packet_frames
};

class FakeMicrophone : public Microphone {
  public:
    FakeMicrophone(std::shared_ptr<AudioClock> clock, MicScript script)
        : clock_(std::move(clock)), script_(std::move(script)) {}
    std::expected<std::unique_ptr<CaptureDevice>, std::uint32_t> default_device() override;

    void set_script(MicScript script);
    int opened() const;   // default_device calls
    int streams() const;  // started streams
    int running() const;  // started and not stopped

  private:
    friend class FakeDevice;
    friend class FakeStream;
    std::shared_ptr<AudioClock> clock_;
    mutable std::mutex m_;
    MicScript script_;
    int opened_ = 0;
    int streams_ = 0;
    int running_ = 0;
};

}  // namespace tovel::platform::fake
