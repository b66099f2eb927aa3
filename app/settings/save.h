#pragma once
// save_settings: the one command through which a page replaces the settings.
// It stores the page's record (keeping five keys that native flows own),
// brings the running program in line with what changed, writes settings.json
// and announces the record to every window.
#include <iosfwd>
#include <vector>

#include "core/command.h"
#include "settings/settings.h"

namespace tovel::core {
class Host;
struct IslandState;
}  // namespace tovel::core

namespace tovel::settings {

class SettingsStore;

// What changed between the stored record and the page's.
struct SettingsChanges {
    bool placement = false;  // screen, dockEdge or dockPos
    bool autostart = false;
    bool language = false;   // byte for byte
    bool shortcuts = false;  // the maps, compared in key order
    bool whatsapp = false;
    bool operator==(const SettingsChanges&) const = default;
};
SettingsChanges settings_changes(const Settings& old_record, const Settings& new_record);

// Puts the natively owned keys of `stored` (desktopTovel, mailAccounts,
// calendarAccount, financeBanks, spotify) into `record`.
void keep_native_keys(Settings& record, const Settings& stored);

// The steps of a save that other features own. Each reports its own failures;
// none can fail the save.
class SettingsAppliers {
  public:
    virtual ~SettingsAppliers() = default;
    virtual void register_shortcuts(const BindingMap& shortcuts) = 0;
    virtual void apply_whatsapp_setting(bool on) = 0;
    virtual void style_settings_window(const Settings& settings) = 0;
    virtual void rebuild_tray_menu() = 0;
    // The title of the window labelled "settings", when it exists.
    virtual void set_settings_window_title(const std::string& title) = 0;
    // Drops the cached pull-request snapshot and contribution activity of the
    // GitHub state; true when either was there.
    virtual bool drop_github_snapshots() = 0;
    virtual void publish_github_state() = 0;
    virtual void start_media_watch() = 0;
    virtual void apply_banner_hiding(bool notifications, const TextList& apps) = 0;
    virtual void apply_autostart(bool enabled) = 0;
    virtual void place_island(const Settings& settings, bool collapsed) = 0;
};

struct SaveSettings {
    SettingsStore& store;
    core::Host& host;
    core::IslandState& island;
    SettingsAppliers& appliers;
    std::ostream* errors = nullptr;  // the standard error stream when none
};

// Runs the whole save for one call and answers it: null, the argument's
// error, or the text of a settings.json write that failed (the record then
// stays as it was: nothing is applied or announced, and the failure is
// logged). With `changed` (the keys the page changed since its copy was
// taken) only those keys are taken from the page's record; without it the
// whole record is. Main thread.
core::Reply save_settings(const SaveSettings& save, const core::Invocation& call);

// The save_settings row; it borrows what `save` names.
std::vector<core::CommandSpec> save_commands(const SaveSettings& save);

}  // namespace tovel::settings
