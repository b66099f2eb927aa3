#pragma once
// The steps of save_settings that other features own, as this build has them:
// shortcuts, the tray menu, the settings window's title and look, start at
// login, the island's place, the media watch and the banner restore with the
// notification listener.
#include <chrono>
#include <memory>

#include "island/voice_keys.h"
#include "settings/save.h"
#include "voice/voice.h"

namespace tovel::startup {

class App;

// The hold-to-talk keys start the program's microphone early and warm the
// local model.
class ProgramVoiceKeys : public island::VoiceKeys {
  public:
    void prestart_capture() override;
    void stop_voice_capture() override;
    void warm_local_ai() override;

    std::weak_ptr<voice::Voice> input;  // joins once the program has built it
};

// Starts the now-playing watch once per process, when the platform has media sessions.
void start_media_watch(App& app);
// Ends the media watcher before the host goes, waiting at most `bound`; a
// watcher still busy then sends nothing more.
void stop_media_watch(std::chrono::milliseconds bound = std::chrono::seconds(1));

// Publishes the notification settings, puts back the recorded banner values
// (once per process) and starts the notification listener once.
void apply_banner_hiding(App& app, bool notifications, const settings::TextList& apps);

class ProgramAppliers : public settings::SettingsAppliers {
  public:
    explicit ProgramAppliers(App& app) : app_(app) {}

    void register_shortcuts(const settings::BindingMap& shortcuts) override;
    void apply_whatsapp_setting(bool on) override;
    void style_settings_window(const settings::Settings& settings) override;
    void rebuild_tray_menu() override;
    void set_settings_window_title(const std::string& title) override;
    bool drop_github_snapshots() override;
    void publish_github_state() override;
    void start_media_watch() override;
    void apply_banner_hiding(bool notifications, const settings::TextList& apps) override;
    void apply_autostart(bool enabled) override;
    void place_island(const settings::Settings& settings, bool collapsed) override;

  private:
    App& app_;
};

}  // namespace tovel::startup
