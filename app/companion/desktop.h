#pragma once
// The desktop companion: the mascot's own small window ("tovel") that can
// leave the island, fly to a remembered spot on the desktop, be dragged about
// there or picked up out of the island, and fly home again.
//
// Positions are physical pixels of the virtual screen. At home the window is
// parked off every screen and ignores the cursor. The poll thread carries a
// held companion with the cursor and, while it sits on the desktop, lets
// clicks through outside a circle around the mascot.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"
#include "core/shared.h"
#include "island/window_state.h"
#include "platform/desktop.h"
#include "settings/store.h"
#include "shell/shell.h"

namespace tovel::companion {

inline constexpr double kSide = 120;           // logical pixels
inline constexpr double kParked = -32000;      // physical pixels, both axes
inline constexpr double kHitRadius2 = 829.44;  // 28.8², the mascot's circle
inline constexpr double kMargin = 24;          // logical pixels kept from the work area's edge
inline constexpr std::chrono::milliseconds kStep{16};
inline constexpr int kFlightMs = 450;
inline constexpr int kSettleMs = 250;

enum class DesktopMode { poll, off };
std::string_view mode_text(DesktopMode mode);

enum class GrabSource { none, island, desktop };
std::string_view grab_text(GrabSource grab);

// The input mode last given to the window; `unset` hands it to the poll thread.
enum class InputMode { unset, takes_input, ignores };

struct CompanionState {
    double grab_offset_x = 0, grab_offset_y = 0;
    GrabSource grab = GrabSource::none;
    double x = 0, y = 0;
    bool visible = false;
    bool arrived = false;
    bool asleep = false;
    InputMode click_through = InputMode::unset;
};

struct HomePoint {
    double x = 0, y = 0, scale = 1;
};

struct MonitorRect {
    double x = 0, y = 0, width = 0, height = 0;
    double work_x = 0, work_y = 0, work_width = 0, work_height = 0;
    double scale = 1;
};

using Easing = double (*)(double);
double ease_in_out_cubic(double t);
double ease_out_back(double t);
// Steps of a flight of that length: one per 16 ms, at least one.
int flight_steps(int duration_ms);

// The first monitor that holds the point, else the one whose work-area centre
// is nearest (the earlier of equals); nothing for no monitors.
std::optional<MonitorRect> monitor_for_point(double px, double py,
                                             const std::vector<MonitorRect>& monitors);
// A window position rounded half away from zero and kept in the 32-bit range; NaN is 0.
int window_coordinate(double v);
// Whether a point in the window (logical pixels) is on the mascot.
bool on_mascot(double lx, double ly);

// What the companion works with.
struct CompanionApp {
    shell::Shell& shell;
    platform::Desktop& desktop;
    settings::SettingsStore* settings = nullptr;  // null: no shared state
    // The pause between two flight steps; a real sleep unless a test sets it.
    std::function<void(std::chrono::milliseconds)> sleep;
    // Runs a drop as a task of the runtime; runs it at once without one.
    std::function<void(std::function<void()>)> post_task;
};

// The companion's managed state and its operations; one per run, shared by
// the command rows, the poll thread and the flight threads.
class Companion : public std::enable_shared_from_this<Companion> {
  public:
    explicit Companion(CompanionApp app);

    // Fixed once by start-up; `off` until then.
    void set_mode(DesktopMode mode) { mode_ = mode; }
    DesktopMode mode() const { return mode_; }
    core::PollGate& gate() { return gate_; }
    std::uint64_t generation() const { return generation_.load(); }
    CompanionState state() const;

    // --- placement -------------------------------------------------------------------
    void place();
    void move(double x, double y);
    void show_at(double x, double y);
    void park();
    std::optional<HomePoint> home_point();
    double size();
    std::vector<MonitorRect> monitor_rects();
    void save_spot(double x, double y);
    void clear_on_desktop();

    // --- commands ----------------------------------------------------------------------
    void set_asleep(bool asleep);
    core::Json info();
    // The flights answer through `done`, from the flight's own thread.
    void fly(double x, double y, Easing easing, int duration_ms, std::function<void(bool)> done);
    // Cancels every flight and waits, at most `within`, for their threads to
    // answer: they post to the shell, which must outlive them. Later flights
    // answer false at once.
    void end_flights(std::chrono::milliseconds within);
    void fly_out(std::function<void(bool)> done);
    void fly_home(bool forget, std::function<void(bool)> done);
    core::Json drag_begin();
    bool pick_up();
    void drop(double x, double y, GrabSource from);

    // --- the poll thread -------------------------------------------------------------
    // Its body: waits on the gate, then ticks every 16 ms; until the pacer stops.
    void run_poll(island::Pacer& pacer);
    // What one tick remembers: the last reported cursor (logical pixels).
    struct PollMemory {
        double last_x, last_y;
        PollMemory();
    };
    void poll_tick(PollMemory& memory);

  private:
    bool window_exists() const;
    std::optional<shell::WindowInfo> window_info(std::string_view label);
    // Queues the input mode onto the window; a later decision overtakes it.
    void apply_input(bool ignore, std::uint64_t decision);
    void pause(std::chrono::milliseconds period) const;

    CompanionApp app_;
    std::atomic<DesktopMode> mode_{DesktopMode::off};
    core::PollGate gate_;
    mutable std::mutex mutex_;
    CompanionState state_;
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<std::uint64_t> input_decision_{0};
    std::mutex flights_mutex_;
    std::condition_variable flights_done_;
    int flights_ = 0;
    bool flights_ended_ = false;
};

// Sends a boolean event to the windows with the label, or to every window.
std::expected<void, std::string> emit_bool_to(shell::Shell& shell, std::string_view label,
                                              std::string_view event, bool value);
std::expected<void, std::string> emit_bool(shell::Shell& shell, std::string_view event, bool value);

// The ten command rows.
std::vector<core::CommandSpec> command_rows(std::shared_ptr<Companion> companion);

// The companion window's description.
shell::WindowSpec window_spec();

}  // namespace tovel::companion
