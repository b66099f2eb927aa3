#include "island/watchers.h"

#include <utility>

#include "core/events.h"
#include "core/log.h"
#include "settings/store.h"

namespace tovel::island {

std::atomic<bool>& fullscreen_active() {
    static std::atomic<bool> active{false};
    return active;
}

bool fills_island_monitor(platform::Desktop& desktop, platform::Session& session,
                          platform::WindowHandle island, platform::WindowHandle f) {
    if (desktop.window_process_id(f) == desktop.current_process_id()) return false;
    const std::string cls = desktop.window_class_name(f);
    if (cls == platform::kDesktopClass || cls == platform::kDesktopWorkerClass ||
        cls == platform::kTaskbarClass || cls == platform::kSecondaryTaskbarClass)
        return false;
    auto monitor = desktop.monitor_of_window(f);
    if (!monitor || monitor != desktop.monitor_of_window(island)) return false;
    auto r = desktop.window_rect(f);
    if (!r) return false;
    if (!(r->left <= monitor->x && r->top <= monitor->y &&
          r->right >= monitor->x + monitor->width && r->bottom >= monitor->y + monitor->height))
        return false;
    if ((desktop.window_style(f) & platform::WS_CAPTION) != platform::WS_CAPTION ||
        !desktop.window_maximized(f))
        return true;
    auto state = session.notification_state();
    return state && (*state == platform::NotificationState::busy ||
                     *state == platform::NotificationState::running_d3d_full_screen ||
                     *state == platform::NotificationState::presentation_mode);
}

void FullscreenWatch::run(Pacer& pacer) {
    while (pacer.sleep_for(kFullscreenPeriod)) pass();
}

void FullscreenWatch::pass() {
    shell::Shell& shell = app_.shell;
    if (!shell.has_window(kIslandLabel)) return;
    platform::Desktop& d = app_.desktop;
    bool full = false;
    auto island = window_hwnd(shell, kIslandLabel);
    platform::WindowHandle f = d.foreground_window();
    if (island && f != 0 && d.window_visible(f) && !d.window_minimized(f))
        full = fills_island_monitor(d, session_, *island, f);
    if (full == previous_) return;
    fullscreen_active() = full;
    previous_ = full;
    core::write_log(full ? "fullscreen: on" : "fullscreen: off");
    (void)core::emit_island(shell, "fullscreen", full);
    companion(full);
}

void FullscreenWatch::companion(bool full) {
    shell::Shell& shell = app_.shell;
    if (!shell.has_window(kCompanionLabel)) return;
    if (full) {
        if (app_.settings &&
            !app_.settings->read([](const settings::Settings& s) { return s.hideFullscreen; }))
            return;
        // Remembered where it is hidden, on the main thread: a slow main thread
        // still hides it after any wait here would have given up.
        post_to_main(shell, [&shell, hid = hid_companion_] {
            auto info = shell.window_info(kCompanionLabel);
            if (!info || !info->visible) return;
            (void)shell.hide(kCompanionLabel);
            *hid = true;
        });
    } else {
        post_to_main(shell, [&shell, hid = hid_companion_] {
            if (std::exchange(*hid, false)) (void)shell.show(kCompanionLabel);
        });
    }
}

std::string_view to_string(SessionLockState state) {
    switch (state) {
        case SessionLockState::locked:
            return "locked";
        case SessionLockState::unlocked:
            return "unlocked";
        case SessionLockState::undetermined:
            break;
    }
    return "undetermined";
}

SessionLockState session_lock_state(platform::Session& session) {
    auto info = session.session_info();
    if (!info || info->size <= 231 || info->level != 1) return SessionLockState::undetermined;
    if (info->session_flags == platform::WTS_SESSIONSTATE_LOCK) return SessionLockState::locked;
    if (info->session_flags == platform::WTS_SESSIONSTATE_UNLOCK) return SessionLockState::unlocked;
    return SessionLockState::undetermined;
}

void SessionLockWatch::run(Pacer& pacer) {
    begin();
    while (pacer.sleep_for(kSessionPeriod)) pass();
}

void SessionLockWatch::begin() {
    previous_ = session_lock_state(session_);
    core::write_log("session: watching (locked now: " + std::string(to_string(previous_)) + ")");
}

void SessionLockWatch::pass() {
    SessionLockState s = session_lock_state(session_);
    if (s == SessionLockState::undetermined || s == previous_) return;
    previous_ = s;
    core::write_log(s == SessionLockState::locked ? "session: locked" : "session: unlocked");
    if (shell_.has_window(kIslandLabel))
        (void)shell_.emit("session-locked", s == SessionLockState::locked);
}

std::expected<std::unique_ptr<WindowThread>, std::string> start_fullscreen_watch(
    const WindowApp& app, platform::Session& session) {
    return WindowThread::start(
        "fullscreen", [app, &session](Pacer& pacer) { FullscreenWatch(app, session).run(pacer); });
}

std::expected<std::unique_ptr<WindowThread>, std::string> start_session_lock_watch(
    shell::Shell& shell, platform::Session& session) {
    return WindowThread::start("session-lock", [&shell, &session](Pacer& pacer) {
        SessionLockWatch(shell, session).run(pacer);
    });
}

}  // namespace tovel::island
