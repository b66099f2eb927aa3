#pragma once
// The glass backdrop windows: one borderless, click-through window per glass
// slot that never takes activation and shows, under an owner window, the
// blurred desktop clipped to rounded rectangles. Each window lives on a thread
// of its own, which runs the window's loop and the tasks queued to it.
//
// The composition model is the one the glass code speaks in: a root holding a
// pool of sprite visuals, each painted with the one backdrop brush of its
// thread and clipped to a rounded rectangle. Status codes carry the Windows
// HRESULT values.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/capture.h"
#include "platform/desktop.h"

namespace tovel::platform {

using HResult = std::uint32_t;
inline constexpr HResult kOk = 0x00000000;
inline constexpr HResult kFail = 0x80004005;         // E_FAIL
inline constexpr HResult kOutOfMemory = 0x8007000E;  // E_OUTOFMEMORY
inline constexpr HResult kNoInterface = 0x80004002;  // E_NOINTERFACE

// A window's display affinity, with the Windows values.
inline constexpr std::uint32_t WDA_NONE = 0x00;
inline constexpr std::uint32_t WDA_EXCLUDEFROMCAPTURE = 0x11;

// A 4 × 4 transform, row-vector convention, row by row (M11, M12, ... M44).
using Matrix4x4 = std::array<float, 16>;
inline constexpr Matrix4x4 kIdentity4x4{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// One visual of the pool: its size, its transform into the window, its rounded
// clip and whether it is shown.
struct SpriteVisual {
    float width = 0, height = 0;
    Matrix4x4 transform = kIdentity4x4;
    float clip_width = 0, clip_height = 0;
    float clip_radius = 0;
    bool visible = false;
    bool operator==(const SpriteVisual&) const = default;
};

// What a window paints in its clips: the frost alone, or the blurred picture
// of what lies under it (the program's own windows left out) with the frost
// over it.
enum class BackdropBrush { frost, picture };
struct BrushState {
    BackdropBrush brush = BackdropBrush::frost;
    std::uint64_t pictures = 0;  // blurred pictures taken and painted so far
};
// The picture's blur: a Gaussian of this standard deviation, physical pixels.
inline constexpr double kBackdropBlurSigma = 12;
// The frost over it (and alone): white at this opacity.
inline constexpr double kBackdropFrostAlpha = 0.22;

// The glass window of one slot with its composition. Made on the slot's
// thread and used on that thread only.
class BackdropWindow {
  public:
    virtual ~BackdropWindow() = default;
    virtual WindowHandle handle() const = 0;
    // A new visual painted with the thread's brush and clipped to a rounded
    // rectangle, put at the top of the root's children; its index is the
    // number of visuals made before it.
    virtual std::expected<std::size_t, HResult> add_visual() = 0;
    virtual std::expected<void, HResult> update_visual(std::size_t index, const SpriteVisual& visual) = 0;
    // Places the window at (x, y) with that size (physical screen pixels),
    // directly below `owner`, and shows it without activating it.
    virtual bool show_below(WindowHandle owner, int x, int y, std::uint32_t width, std::uint32_t height) = 0;
    virtual void hide() = 0;
    // Timer 1: the loop's timer procedure runs on this thread every period
    // until stop_timer (starting it again restarts the period).
    virtual void start_timer(std::chrono::milliseconds period) = 0;
    virtual void stop_timer() = 0;
    // The owner window exists, is visible and is not minimised.
    virtual bool owner_shown(WindowHandle owner) = 0;
    virtual BrushState brush() const { return {}; }
};

// The queue of a slot's thread: tasks run there, one at a time, in order.
// Any thread may use it.
class BackdropQueue {
  public:
    virtual ~BackdropQueue() = default;
    // False when the task cannot be queued (the loop has ended).
    virtual bool try_enqueue(std::function<void()> task) = 0;
    // Ends the loop's run; later tasks are refused.
    virtual void quit() = 0;
};

// What the slot's thread runs once its window is set up.
class BackdropLoop {
  public:
    virtual ~BackdropLoop() = default;
    virtual BackdropWindow& window() = 0;
    virtual std::shared_ptr<BackdropQueue> queue() = 0;
    // Runs queued tasks, the timer and the window's own messages until quit.
    virtual void run() = 0;
};

class Backdrops {
  public:
    virtual ~Backdrops() = default;
    // On the calling thread, which becomes the slot's: the window (hidden,
    // 1 × 1 at 0, 0, click-through, never activated), its composition root and
    // the one backdrop brush. `on_timer` is the window's timer procedure. A
    // failure carries the status of the call that failed (kOk when a call
    // succeeded without giving an object).
    virtual std::expected<std::unique_ptr<BackdropLoop>, HResult> create(std::size_t slot,
                                                                         std::function<void()> on_timer) = 0;
    // Keeps a window of the program out of screen captures, or lets it back in.
    // Any thread.
    virtual bool set_capture_excluded(WindowHandle window, bool on) = 0;
    // WDA_EXCLUDEFROMCAPTURE while the window is kept out, else WDA_NONE. Any thread.
    virtual std::uint32_t display_affinity(WindowHandle window) = 0;
};

// The glass windows of this machine: override-redirect windows with an alpha
// channel on a display connection of each slot thread's own. Windows kept out
// of captures are marked in `excluded`, which the screen reader shares.
//
// Under a compositing manager that does not blur behind windows itself, each
// window paints the picture under it, read without the program's windows and
// blurred on the X server, and paints it again when something under it
// changes, at most at `refresh_at`'s rate for the window's centre (Hz; 0 when
// unknown, then 60). Elsewhere it paints the frost alone and tells `log` why.
std::unique_ptr<Backdrops> system_backdrops(std::string display = {},
                                            std::shared_ptr<CaptureExclusions> excluded = nullptr,
                                            std::function<double(int x, int y)> refresh_at = {},
                                            std::function<void(const std::string&)> log = {});

}  // namespace tovel::platform
