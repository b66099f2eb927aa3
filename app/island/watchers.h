#pragma once
// Two watchers of the desktop around the island, each on a thread of its own
// for the whole run: "tovel-fullscreen" notices another program filling the
// island's monitor ("fullscreen" to the island; the companion steps aside),
// "tovel-session-lock" notices the user's session being locked and unlocked
// ("session-locked" to every window).
#include <atomic>
#include <chrono>
#include <memory>
#include <string_view>

#include "island/window_state.h"
#include "platform/session.h"

namespace tovel::island {

inline constexpr std::chrono::milliseconds kFullscreenPeriod{1000};
inline constexpr std::chrono::milliseconds kSessionPeriod{1500};

// The full-screen watcher's current answer; process-wide.
std::atomic<bool>& fullscreen_active();

// Whether the foreground window `f` fills the island's monitor as a
// full-screen program does.
bool fills_island_monitor(platform::Desktop& desktop, platform::Session& session,
                          platform::WindowHandle island, platform::WindowHandle f);

class FullscreenWatch {
  public:
    FullscreenWatch(WindowApp app, platform::Session& session) : app_(app), session_(session) {}
    // The thread's loop: a pass every second, the wait first.
    void run(Pacer& pacer);
    void pass();

  private:
    void companion(bool full);

    WindowApp app_;
    platform::Session& session_;
    bool previous_ = false;
    // Read and written on the main thread only.
    std::shared_ptr<bool> hid_companion_ = std::make_shared<bool>(false);
};

enum class SessionLockState { locked, unlocked, undetermined };
std::string_view to_string(SessionLockState state);
SessionLockState session_lock_state(platform::Session& session);

class SessionLockWatch {
  public:
    SessionLockWatch(shell::Shell& shell, platform::Session& session)
        : shell_(shell), session_(session) {}
    // The thread's loop: the first reading, then a pass every 1.5 s.
    void run(Pacer& pacer);
    void begin();
    void pass();

  private:
    shell::Shell& shell_;
    platform::Session& session_;
    SessionLockState previous_ = SessionLockState::undetermined;
};

std::expected<std::unique_ptr<WindowThread>, std::string> start_fullscreen_watch(
    const WindowApp& app, platform::Session& session);
std::expected<std::unique_ptr<WindowThread>, std::string> start_session_lock_watch(
    shell::Shell& shell, platform::Session& session);

}  // namespace tovel::island
