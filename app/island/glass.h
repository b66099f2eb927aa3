#pragma once
// The glass backdrop under the island and the settings window: the shapes a
// page wants blurred, their native form, and the two glass slots (0 the
// island, 1 the settings window), each with a thread "glass-N" of its own that
// keeps one backdrop window directly below its owner.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/command.h"
#include "core/json.h"
#include "island/topmost.h"
#include "platform/backdrop.h"
#include "shell/shell.h"

namespace tovel::island {

inline constexpr std::size_t kIslandGlassSlot = 0;
inline constexpr std::size_t kSettingsGlassSlot = 1;
// While its window is shown the slot looks this often whether the owner is still there.
inline constexpr std::chrono::milliseconds kGlassOwnerCheck{250};
// How long a first request waits for the slot's thread to set itself up.
inline constexpr std::chrono::seconds kGlassStartBound{2};

// One area to blur, in the owner's logical pixels, as the page measured it.
struct GlassShape {
    double x = 0, y = 0, w = 0, h = 0;
    std::array<double, 4> radii{};                  // top-left, top-right, bottom-right, bottom-left
    std::array<double, 6> m{1, 0, 0, 1, 0, 0};      // x' = a·x + c·y + e, y' = b·x + d·y + f
    std::array<double, 2> origin{0, 0};             // relative to the box's top-left corner
    bool operator==(const GlassShape&) const = default;
};

// From an object (x, y, w, h, radii required; m, origin optional; other keys
// ignored) or an array of 5 to 7 elements in that order. The error names what
// is wrong ("missing field `w`", "invalid length 8, expected ..."). A key given
// twice is an error when `duplicates` (from the parse of the text) says so;
// the pages' calls come from script objects, which cannot repeat a key.
std::expected<GlassShape, std::string> read_glass_shape(const core::Json& value,
                                                        const core::DuplicateKeySet* duplicates = nullptr);
std::expected<std::vector<GlassShape>, std::string> read_glass_shapes(
    const core::Json& value, const core::DuplicateKeySet* duplicates = nullptr);
core::Json to_json(const GlassShape& shape);

// The largest a transform may scale a shape by.
inline constexpr double kGlassMaxScale = 16;
// Why a shape cannot be drawn: a value that is not finite, a place, size,
// radius or offset beyond `span` logical pixels (the largest side of the
// monitors) or a scale beyond kGlassMaxScale. Nothing when it can.
std::optional<std::string> glass_shape_refusal(const GlassShape& shape, double span);
// The largest side of the monitors in logical pixels; a wide default when none is known.
double glass_span(std::span<const shell::Monitor> monitors);

// Native form: M11, M12, M21, M22, M31, M32 (into the owner's client area in
// physical pixels), then width, height and one corner radius in logical pixels.
struct BlurShape {
    std::array<float, 9> v{};
    bool operator==(const BlurShape&) const = default;
};
BlurShape to_blur_shape(const GlassShape& shape, double scale);

// The owner window as the glass needs it, read on the main thread.
struct GlassOwner {
    platform::WindowHandle handle = 0;
    int x = 0, y = 0;                 // client area, physical screen pixels
    std::uint32_t width = 0, height = 0;
    double scale = 1;
};

// The owner as the shell reports it: its handle, its client area and its
// scale (0 × 0 at 0, 0 and 1.0 when those cannot be read); nothing without a
// handle. Main thread.
std::optional<GlassOwner> glass_owner(shell::Shell& shell, std::string_view label);

class Glass {
  public:
    struct Options {
        std::chrono::milliseconds start_bound = kGlassStartBound;
    };
    explicit Glass(platform::Backdrops& backdrops) : Glass(backdrops, Options{}) {}
    Glass(platform::Backdrops& backdrops, Options options);
    // Ends the slot threads (the program's run keeps them to its end).
    ~Glass();
    Glass(const Glass&) = delete;
    Glass& operator=(const Glass&) = delete;

    // Hands the shapes to the slot's thread: true when they were handed over
    // (also when a queued job will take them), false when the owner has no
    // handle, the thread cannot start or set itself up, or the job cannot be
    // queued. Main thread or any other.
    bool apply_glass_shapes(std::size_t slot, const GlassOwner& owner, std::span<const GlassShape> shapes);
    // Empties each running slot's list and hides its window; a slot busy at
    // that moment is skipped.
    void hide_glass_windows();
    // The window (when it has a handle) and every running slot's glass window,
    // in or out of screen captures; a busy slot is skipped. Glass windows made
    // afterwards follow the last call.
    void set_capture_excluded(std::optional<platform::WindowHandle> window, bool on);
    // What the topmost keeper needs of the slot.
    GlassStackSlot stack_slot(std::size_t slot);

  private:
    struct Pending {
        std::optional<std::vector<BlurShape>> shapes;
        int x = 0, y = 0;
        std::uint32_t width = 0, height = 0;
        platform::WindowHandle owner = 0;
    };
    // Touched by the slot's thread only.
    struct ThreadState {
        std::size_t pool = 0;
        std::vector<BlurShape> last;
        int x = 0, y = 0;
        std::uint32_t width = 0, height = 0;
        platform::WindowHandle owner = 0;
    };
    struct Started {
        std::shared_ptr<platform::BackdropQueue> queue;
        platform::WindowHandle window = 0;
    };
    struct Slot {
        std::size_t number = 0;
        std::mutex mutex;
        std::shared_ptr<platform::BackdropQueue> queue;
        platform::WindowHandle window = 0;
        std::thread thread;
        std::optional<std::future<std::optional<Started>>> starting;
        std::mutex pending_mutex;
        Pending pending;
        std::atomic<platform::WindowHandle> owner{0};
        std::atomic<bool> job{false};
        ThreadState state;
        platform::BackdropWindow* backdrop = nullptr;  // the slot thread's
    };

    bool ensure_thread(Slot& slot);
    bool start_thread(Slot& slot);
    void thread_body(Slot& slot, std::promise<std::optional<Started>> started);
    void run_job(Slot& slot);
    void on_timer(Slot& slot);
    void forget(Slot& slot);

    platform::Backdrops& backdrops_;
    Options options_;
    // The last set_capture_excluded: glass windows made later follow it.
    std::atomic<bool> excluded_{false};
    std::array<Slot, 2> slots_;
};

// set_glass_under: the island page's shapes for slot 0. The row borrows both.
std::vector<core::CommandSpec> glass_command_rows(Glass& glass, shell::Shell& shell);

}  // namespace tovel::island
