#pragma once
// Glass backdrop windows that record what the glass code does with them: per
// slot the window's visuals in their order, its place and visibility, the
// timer and the calls it took, with failures a test can inject. The loops run
// on the slot threads as the real ones do; timer ticks come when a test asks.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/backdrop.h"

namespace tovel::platform::fake {

struct BackdropRecord {
    WindowHandle handle = 0;
    int brushes = 0;                     // backdrop brushes made on the thread
    std::vector<SpriteVisual> visuals;   // the pool, bottom to top
    int composition_calls = 0;           // visuals made and updated
    bool shown = false;
    WindowHandle below = 0;              // the owner it was last placed under
    int x = 0, y = 0;
    std::uint32_t width = 1, height = 1;
    int shows = 0, hides = 0;
    bool timer = false;
    std::chrono::milliseconds timer_period{0};
};

class FakeBackdrops : public Backdrops {
  public:
    FakeBackdrops() = default;
    ~FakeBackdrops() override;

    std::expected<std::unique_ptr<BackdropLoop>, HResult> create(std::size_t slot,
                                                                 std::function<void()> on_timer) override;
    bool set_capture_excluded(WindowHandle window, bool on) override;
    std::uint32_t display_affinity(WindowHandle window) override;

    // --- what happened ------------------------------------------------------
    std::optional<BackdropRecord> record(std::size_t slot) const;
    int setups(std::size_t slot) const;          // create calls for the slot
    std::vector<std::size_t> visible_visuals(std::size_t slot) const;
    std::optional<bool> capture_excluded(WindowHandle window) const;
    // Waits until the slot's loop has nothing queued and runs nothing.
    bool wait_idle(std::size_t slot, std::chrono::milliseconds deadline) const;

    // --- what a test makes happen -------------------------------------------
    // The next set-up of the slot fails with this status.
    void fail_setup(std::size_t slot, HResult status);
    // Set-ups of the slot wait until release_setups (or their own deadline).
    void hold_setups(std::size_t slot);
    void release_setups();
    // The slot's queue refuses tasks while this is on.
    void refuse_enqueue(std::size_t slot, bool refuse);
    // The slot's loop leaves its tasks queued while this is on.
    void hold_tasks(std::size_t slot, bool hold);
    std::size_t queued(std::size_t slot) const;
    // After `calls` more successful composition calls, each one fails.
    void fail_composition_after(std::size_t slot, int calls, HResult status);
    void set_owner_shown(WindowHandle owner, bool shown);
    // Affinity changes fail (and change nothing) while this is on.
    void fail_capture_exclusion(bool fail);
    // One tick of the slot's timer, when it runs, delivered on the slot's thread.
    bool tick(std::size_t slot);

    // A held set-up gives up after this, so a forgotten release ends the test.
    static constexpr std::chrono::seconds kHoldBound{10};

  private:
    friend class FakeBackdropLoop;
    struct SlotState {
        BackdropRecord record;
        std::function<void()> on_timer;
        std::deque<std::function<void()>> tasks;
        bool running_task = false;
        bool quit = false;
        bool loop_alive = false;
        bool refuse = false;
        bool hold_tasks = false;
        std::optional<HResult> fail_setup;
        bool hold = false;
        int setups = 0;
        std::optional<std::pair<int, HResult>> fail_after;
    };

    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::map<std::size_t, SlotState> slots_;
    std::map<WindowHandle, bool> owners_shown_;
    std::map<WindowHandle, bool> excluded_;
    bool fail_exclusion_ = false;
    WindowHandle next_handle_ = 0x9000;
};

}  // namespace tovel::platform::fake
