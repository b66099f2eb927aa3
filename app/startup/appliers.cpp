#include "startup/appliers.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "ai/local_ai.h"
#include "core/events.h"
#include "core/log.h"
#include "core/autostart.h"
#include "island/placement.h"
#include "island/settings_window.h"
#include "island/shortcuts.h"
#include "island/tray.h"
#include "messaging/media.h"
#include "startup/app.h"
#include "startup/setup.h"

namespace tovel::startup {

void ProgramVoiceKeys::prestart_capture() {
    if (auto v = input.lock()) v->prestart_capture();
}

void ProgramVoiceKeys::stop_voice_capture() {
    if (auto v = input.lock()) v->stop_voice_capture();
}

void ProgramVoiceKeys::warm_local_ai() { local_ai::warm_local_ai(); }

void ProgramAppliers::register_shortcuts(const settings::BindingMap& shortcuts) {
    island::register_shortcuts(*app_.shortcut_context, shortcuts);
}

void ProgramAppliers::apply_whatsapp_setting(bool on) {
    if (!app_.whatsapp) return;
    // Saves are handled on the main thread, where windows are made.
    if (on && app_.window_app) ensure_whatsapp_window(app_.window_app->shell, app_);
    app_.whatsapp->apply_whatsapp_setting(on);
}

void ProgramAppliers::rebuild_tray_menu() { island::rebuild_tray_menu(app_.window_app->shell, *app_.tray); }

// A theme changed while the settings window is open reaches its frame at once.
void ProgramAppliers::style_settings_window(const settings::Settings& settings) {
    if (app_.settings_window) app_.settings_window->style_settings_window(settings);
}

void ProgramAppliers::set_settings_window_title(const std::string& title) {
    shell::Shell& shell = app_.window_app->shell;
    if (shell.has_window("settings")) (void)shell.set_title("settings", title);
}

void ProgramAppliers::apply_autostart(bool enabled) { core::apply_autostart(*app_.shared, enabled); }

void start_media_watch(App& app) {
    static std::atomic<bool> started{false};
    auto request = app.platform.media_manager;
    if (!request) return;
    core::Host& host = app.host;
    messaging::start_once(started, [request, &host] {
        messaging::WatchHooks hooks{
            [] {
                using namespace std::chrono;
                return static_cast<double>(
                    duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
            },
            [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
            [&host](const core::Json& payload) { (void)core::emit_island(host, "media", payload); },
            [](std::string_view line) { core::write_log(line); }};
        messaging::media_watch(request, messaging::media_slots(), std::move(hooks));
    });
}

void ProgramAppliers::start_media_watch() { startup::start_media_watch(app_); }

void ProgramAppliers::place_island(const settings::Settings& settings, bool collapsed) {
    island::place_island(*app_.window_app, settings, collapsed);
}

}  // namespace tovel::startup
