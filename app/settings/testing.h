#pragma once
// A settings store's appliers that apply nothing, for tests and benchmarks
// that drive saving without the program around them.
#include <string>

#include "settings/save.h"

namespace tovel::settings {

class NoAppliers : public SettingsAppliers {
  public:
    void register_shortcuts(const BindingMap&) override {}
    void apply_whatsapp_setting(bool) override {}
    void style_settings_window(const Settings&) override {}
    void rebuild_tray_menu() override {}
    void set_settings_window_title(const std::string&) override {}
    bool drop_github_snapshots() override { return false; }
    void publish_github_state() override {}
    void start_media_watch() override {}
    void apply_banner_hiding(bool, const TextList&) override {}
    void apply_autostart(bool) override {}
    void place_island(const Settings&, bool) override {}
};

}  // namespace tovel::settings
