#pragma once
// While the liquid glass is on, the island and the settings window stay out of
// the screen captures (the glass pictures included), and go back into them
// while the user takes a screenshot: the decision which windows are kept out,
// the watch of the screenshot keys and of snipping tools coming to the front,
// and the watcher that tells when the screenshot is over.
//
// On X11 the affinity only decides what the program's own captures show;
// other programs' screenshots always see the windows.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"
#include "platform/desktop.h"

namespace tovel::island {
class Glass;
}
namespace tovel::platform {
class Backdrops;
class Input;
class TopWindows;
}  // namespace tovel::platform
namespace tovel::shell {
class Shell;
}

namespace tovel::liquid {

// The flags the decision is made from, and the key watch's own. Process-wide
// in the program (capture_flags()); a test makes its own.
struct CaptureFlags {
    std::atomic<bool> glass_active{false};
    // Keeps the snipping-tool poll going.
    std::atomic<bool> screenshot_watch_running{false};
    std::atomic<bool>& screenshot_under_way;
    // The assistant wants the island out of captures (pc_hide_from_capture).
    std::atomic<bool>& assistant_capture_hidden;
    // The developer prototype window is open.
    std::atomic<bool> prototype_open{false};
    std::atomic<bool> escape_pressed{false};
    std::atomic<bool> shift_held{false};
    std::atomic<bool> win_held{false};
};
// The program's flags: screenshot_under_way() and the assistant's flag of the PC banner.
CaptureFlags& capture_flags();

struct Exclusion {
    bool island = false;
    bool settings = false;
    bool operator==(const Exclusion&) const = default;
};
// island = (glass and not screenshot) or assistant or prototype;
// settings = glass and not screenshot.
Exclusion exclusion_decision(bool glass, bool screenshot, bool assistant, bool prototype);
Exclusion exclusion_decision(const CaptureFlags& flags);

// The snipping tools by program name, compared without ".exe": the system's
// own and the Linux tools that stand for them.
inline constexpr std::string_view kSnippingTools[] = {"screenclippinghost.exe",
                                                      "snippingtool.exe",
                                                      "screensketch.exe",
                                                      "psexpresscore.exe",
                                                      "sharex.exe",
                                                      "lightshot.exe",
                                                      "greenshot.exe",
                                                      "snagit32.exe",
                                                      "snagiteditor.exe",
                                                      "flameshot",
                                                      "gnome-screenshot",
                                                      "spectacle",
                                                      "ksnip",
                                                      "xfce4-screenshooter"};
// Whether the program at that full path is a snipping tool: its last path
// component in lower case, without ".exe", is one of the table's.
bool is_snipping_tool_image(std::string_view path);

// The triggers, as they appear in the log.
inline constexpr std::string_view kReasonWinPrint = "Win+PrintScreen";
inline constexpr std::string_view kReasonKey = "the key";
inline constexpr std::string_view kReasonTool = "the tool seen on screen";
inline constexpr std::string_view kReasonProbe = "the dev probe";

// The key watch is re-armed this often.
inline constexpr std::chrono::milliseconds kShotKeysRearm{2000};
inline constexpr std::chrono::milliseconds kToolPollPeriod{150};
inline constexpr std::chrono::milliseconds kEndPollPeriod{50};

// One poll of the end watcher: the mouse's press and release phases, Esc and
// a snipping tool in front decide when the screenshot is over.
class EndWatch {
  public:
    using Clock = std::chrono::steady_clock;
    EndWatch(Clock::time_point start, bool instant) : start_(start), instant_(instant) {}
    // Whether the tool in front is read again at this poll (every fourth one).
    bool reads_tool() const { return count_ % 4 == 0; }
    // One poll at `now`; `tool` only when it was read. True when the screenshot is over.
    bool poll(Clock::time_point now, std::optional<bool> tool, bool left_down, bool escape);
    double total_seconds(Clock::time_point now) const {
        return std::chrono::duration<double>(now - start_).count();
    }

  private:
    Clock::time_point start_;
    bool instant_;
    int phase_ = 0;
    std::optional<Clock::time_point> first_release_, end_mark_;
    bool tool_ = false;
    int count_ = 0;
};

// What the snipping-tool poll sees: the full-monitor tool windows and whether
// the foreground belongs to a tool.
struct ToolScan {
    std::set<platform::WindowHandle> full_screen;
    bool foreground_tool = false;
};
// Whether the new look starts a screenshot, after the previous one.
bool tool_scan_triggers(const ToolScan& previous, const ToolScan& now);

// Time for the end watcher and the poll: tests give a virtual one.
struct ShotClock {
    std::function<std::chrono::steady_clock::time_point()> now = [] {
        return std::chrono::steady_clock::now();
    };
    std::function<void(std::chrono::milliseconds)> sleep;  // empty: the thread sleeps
};

struct ShotParts {
    shell::Shell& shell;            // windows by label, on the main thread
    island::Glass& glass;           // the island and its glass windows
    platform::Backdrops& affinity;  // any window's display affinity
    platform::Input& input;
    platform::Desktop& desktop;
    platform::TopWindows& windows;
    CaptureFlags& flags = capture_flags();
    ShotClock wait_clock = {};  // the end watcher's
    ShotClock poll_clock = {};  // the snipping-tool poll's
};

// The machinery: the exclusion rule applied, the key thread and the tool poll
// while the glass is on, and one screenshot episode at a time.
class ScreenshotWatch {
  public:
    explicit ScreenshotWatch(ShotParts parts);
    // Stops the threads and waits (bounded) for them.
    ~ScreenshotWatch();
    ScreenshotWatch(const ScreenshotWatch&) = delete;
    ScreenshotWatch& operator=(const ScreenshotWatch&) = delete;

    // Computes the two decisions from the flags and applies them on the main
    // thread. Any thread; does not wait.
    void apply_capture_exclusion();
    // liquid_set_active: the flag, the exclusion, and the threads started or stopped.
    void set_active(bool on);
    // Puts the windows back into captures and starts the end watcher; nothing
    // while a screenshot is under way. Any thread.
    void begin_screenshot(std::string_view reason, bool instant);

    bool is_snipping_tool_process(std::uint32_t pid);
    bool foreground_is_snipping_tool();
    ToolScan scan_tools();

    // --- for tests -----------------------------------------------------------
    // Waits until no thread of the machinery runs (episodes included).
    bool wait_idle(std::chrono::milliseconds deadline);
    // Waits until no screenshot's thread runs (its watcher, its Esc lines).
    bool wait_screenshots(std::chrono::milliseconds deadline);
    // Key threads and polls running now.
    int key_threads() const;
    int polls() const;
    CaptureFlags& flags();

    struct State;

  private:
    std::shared_ptr<State> state_;
};

// liquid_set_active {on}. The row borrows the watch.
std::vector<core::CommandSpec> shot_command_rows(ScreenshotWatch& watch);

}  // namespace tovel::liquid
