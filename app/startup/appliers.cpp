#include "startup/appliers.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "ai/local_ai.h"
#include "core/events.h"
#include "core/log.h"
#include "core/store.h"
#include "core/autostart.h"
#include "feeds/github.h"
#include "island/placement.h"
#include "island/settings_window.h"
#include "island/shortcuts.h"
#include "island/tray.h"
#include "messaging/banners.h"
#include "messaging/media.h"
#include "messaging/notify.h"
#include "platform/files.h"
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
// The island's painting follows the style too.
void ProgramAppliers::style_settings_window(const settings::Settings& settings) {
    if (app_.settings_window) app_.settings_window->style_settings_window(settings);
    if (app_.window_app) island::paint_island_for(app_.window_app->shell, settings);
}

void ProgramAppliers::set_settings_window_title(const std::string& title) {
    shell::Shell& shell = app_.window_app->shell;
    if (shell.has_window("settings")) (void)shell.set_title("settings", title);
}

bool ProgramAppliers::drop_github_snapshots() { return feeds::drop_github_snapshots(); }

void ProgramAppliers::publish_github_state() { feeds::publish_github_state(app_.host); }

void ProgramAppliers::apply_autostart(bool enabled) { core::apply_autostart(*app_.shared, enabled); }

namespace {

messaging::WatchStop& media_stop() {
    static messaging::WatchStop stop;
    return stop;
}

}  // namespace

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
            // Nothing reaches the host once the program has begun to take it down.
            [&host](const core::Json& payload) {
                media_stop().send_unless_stopped(
                    [&] { (void)core::emit_island(host, "media", payload); });
            },
            [](std::string_view line) { core::write_log(line); }};
        messaging::media_watch(request, messaging::media_slots(), std::move(hooks), &media_stop());
    });
}

void stop_media_watch(std::chrono::milliseconds bound) {
    if (!media_stop().stop(bound)) core::write_log("media: the watcher was still busy at exit");
}

void ProgramAppliers::start_media_watch() { startup::start_media_watch(app_); }

void apply_banner_hiding(App& app, bool notifications, const settings::TextList& apps) {
    if (!app.platform.registry || !app.platform.app_icons) return;  // not attached yet
    core::Host& host = app.host;
    platform::ListenerRequest request = app.platform.notifications;
    platform::AppIcons& icons = *app.platform.app_icons;
    island::AppIconCache& cache = app.app_icon_cache;
    messaging::BannerParts parts{
        *app.platform.registry,
        core::local_dir() / "hidden-banners.json",
        [](const std::filesystem::path& file) -> std::optional<std::string> {
            std::error_code ec;
            return platform::files::read_all(file, ec);
        },
        [](const std::filesystem::path& file, std::string_view text) {
            return core::write_atomic(file, text);
        },
        [](std::string_view line) { core::write_log(line); },
        nullptr};
    // Without a platform listener (a test's program) the thread is not started.
    if (request) {
        parts.start_listener = [request, &host, &icons, &cache] {
            messaging::start_notify_thread([request, &host, &icons, &cache] {
                messaging::NotifyHooks hooks{
                    [&host](std::string_view event, const core::Json& payload) {
                        (void)core::emit_island(host, event, payload);
                    },
                    [](std::string_view line) { core::write_log(line); },
                    messaging::toast_icon(icons, cache)};
                messaging::notification_listener(
                    request, messaging::notify_switches(), std::move(hooks),
                    [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); });
            });
        };
    }
    messaging::apply_banner_hiding(messaging::notify_switches(), messaging::banner_store(), parts,
                                   notifications, apps);
}

void ProgramAppliers::apply_banner_hiding(bool notifications, const settings::TextList& apps) {
    startup::apply_banner_hiding(app_, notifications, apps);
}

void ProgramAppliers::place_island(const settings::Settings& settings, bool collapsed) {
    island::place_island(*app_.window_app, settings, collapsed);
}

}  // namespace tovel::startup
