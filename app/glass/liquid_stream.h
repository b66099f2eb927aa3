#pragma once
// The capture stream: a thread per window that grabs the rectangle behind one
// of its page's elements at the monitor's pace (or the page's), bounded by the
// power state, and hands each new picture to the page as a shared buffer. The
// page asks with liquid_stream and stops with x null.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/command.h"
#include "glass/liquid.h"
#include "platform/desktop.h"
#include "platform/power.h"

namespace tovel::shell {
class Shell;
}

namespace tovel::liquid {

inline constexpr std::uint32_t kMaxStreamFps = 240;

// The frames per second for a requested fps: the request itself up to 240; for
// 0 the monitor's refresh clamped to 30..240 (60 when it is unknown or below
// 2 Hz), then 30 with the power saver on, at most 60 on battery.
double stream_rate(std::uint32_t fps, std::optional<double> refresh,
                   const std::optional<platform::SystemPowerStatus>& power);

// The refresh of the monitor that holds the point, else of the nearest one;
// nothing when no monitor tells its rate.
std::optional<double> refresh_near(const std::vector<platform::Monitor>& monitors, std::int64_t x,
                                   std::int64_t y);

// When the rate is worked out again: more than 2 s after the last time, or for another fps.
struct RateCheck {
    std::optional<std::chrono::steady_clock::time_point> last;
    std::optional<std::uint32_t> last_fps;
    bool due(std::chrono::steady_clock::time_point now, std::uint32_t fps) const {
        return !last || now - *last > std::chrono::seconds(2) || last_fps != fps;
    }
    void done(std::chrono::steady_clock::time_point now, std::uint32_t fps) {
        last = now;
        last_fps = fps;
    }
};

// The additional data posted with a frame: {"liquid":1,"x":..,"y":..,"w":..,"h":..}
// with each number in its shortest form, never with an exponent.
std::string stream_additional_data(double x, double y, double w, double h);

// Frames handed to the main thread whose posting has not ended.
struct InFlight {
    std::atomic<std::uint32_t> count{0};
    std::mutex mutex;
    std::condition_variable fell;
};

// One frame on its way to a page. Its share of in_flight falls once, when the
// last copy of the hand-over goes: after the posting step, or with a frame the
// shell dropped without posting it.
struct StreamFrame {
    std::vector<std::uint8_t> bytes;  // the GlassFrame
    std::string additional_data;
    std::shared_ptr<void> flight;
};

// Runs once when the page has the bytes (a value) or they were dropped (why).
using FrameServed = std::function<void(std::expected<void, std::string>)>;

// The posting step, on the main thread: hands the frame's bytes and additional
// data to the page's web view through `deliver`, which calls the served step
// once the page has them or they were dropped, or fails at once and lets it go
// uncalled. The frame's share of in_flight ends with the served step, and a
// failure on the way is logged as "liquid glass: posting a picture failed (...)".
void post_stream_frame(StreamFrame frame,
                       const std::function<std::expected<void, std::string>(
                           std::vector<std::uint8_t>&& bytes, const std::string& additional_data,
                           FrameServed served)>& deliver,
                       const std::function<void(std::string_view)>& log);

// The shell's side of the stream.
struct StreamPort {
    // Whether the label's web view takes shared buffers; asked once a run,
    // from a runtime worker, and bounded by the port itself.
    std::function<bool(std::string_view label)> supported;
    // Hands the frame to the main thread for posting; false when it cannot.
    std::function<bool(std::string_view label, StreamFrame frame)> post;
};

// The port over the shell's shared buffers: the probe asks the window's page
// on the main thread and waits for it at most kStreamProbeBound; frames are
// posted on the main thread and end their share of in_flight once the page
// has fetched them (or the shell dropped them). Failures go to `log`.
inline constexpr std::chrono::seconds kStreamProbeBound{2};
StreamPort shell_stream_port(shell::Shell& shell, std::function<void(std::string_view)> log);

struct StreamParts {
    FrameGrab& grab;
    CardCapture& card;
    StreamPort port;
    // The monitors, for the refresh rate (asked at most every 2 s).
    std::function<std::expected<std::vector<platform::Monitor>, std::string>()> monitors;
    std::function<std::optional<platform::SystemPowerStatus>()> power;
};

enum class StreamState : std::uint8_t { streaming = 0, fresh = 1, stopped = 2 };

// What one window asked for, as a test reads it.
struct StreamEntry {
    ScreenRect rect;
    double page_x = 0, page_y = 0, page_w = 0, page_h = 0;
    std::uint32_t fps = 0;
    StreamState state = StreamState::stopped;
    bool thread_alive = false;
    std::uint32_t in_flight = 0;
};

class CaptureStream {
  public:
    explicit CaptureStream(StreamParts parts) : parts_(std::move(parts)) {}
    // Stops every stream and waits for its thread.
    ~CaptureStream();
    CaptureStream(const CaptureStream&) = delete;
    CaptureStream& operator=(const CaptureStream&) = delete;

    // Whether shared buffers reach the pages: asked once, on the first call.
    bool shared_buffers_supported(std::string_view label);

    // The request after the page's rectangle became `rect` (nothing: a stop).
    // False without shared buffers, changing nothing.
    bool request(std::string_view label, std::optional<ScreenRect> rect, double page_x,
                 double page_y, double page_w, double page_h, std::uint32_t fps, bool fresh);

    std::optional<StreamEntry> entry(std::string_view label);
    // Stream threads running now, of every window.
    std::uint32_t threads_running() const { return running_.load(); }

  private:
    struct Entry {
        StreamEntry view;
        std::shared_ptr<InFlight> flight = std::make_shared<InFlight>();
        std::uint64_t generation = 0;  // one more for each request
        std::thread thread;
    };
    void run(std::string label, std::shared_ptr<InFlight> flight);
    // Sleeps until `until`, or until the label's next request or the end.
    void rest(const std::string& label, std::uint64_t generation,
              std::chrono::steady_clock::time_point until);

    StreamParts parts_;
    std::once_flag probe_once_;
    bool supported_ = false;
    std::mutex mutex_;  // stream_requests; before the card's frame_signal_lock
    std::condition_variable requested_;
    std::map<std::string, Entry, std::less<>> entries_;
    bool ending_ = false;
    std::atomic<std::uint32_t> running_{0};
};

// liquid_stream {x (null: stop), y, w, h, fps, fresh}; the rectangle in CSS
// pixels of the calling page. The row borrows the stream and the shell.
std::vector<core::CommandSpec> stream_command_rows(CaptureStream& stream, shell::Shell& shell);

}  // namespace tovel::liquid
