#include "settings/save.h"

#include <algorithm>
#include <iostream>
#include <optional>

#include "core/dispatch.h"
#include "core/log.h"
#include "core/shared.h"
#include "core/text.h"
#include "platform/files.h"
#include "settings/command_arg.h"
#include "settings/store.h"

namespace tovel::settings {

SettingsChanges settings_changes(const Settings& o, const Settings& n) {
    return {
        .placement = o.screen != n.screen || o.dockEdge != n.dockEdge || o.dockPos != n.dockPos,
        .autostart = o.autostart != n.autostart,
        .language = o.language != n.language,
        .shortcuts = o.shortcuts != n.shortcuts,
        .whatsapp = o.whatsapp != n.whatsapp,
    };
}

void keep_native_keys(Settings& record, const Settings& stored) {
    record.desktopTovel = stored.desktopTovel;
    record.mailAccounts = stored.mailAccounts;
    record.calendarAccount = stored.calendarAccount;
    record.financeBanks = stored.financeBanks;
    record.spotify = stored.spotify;
}

namespace {

// The keys a page changed since its copy was taken; nothing when the page
// sent its whole record to be taken as it is.
std::expected<std::optional<std::vector<std::string>>, std::string> changed_keys(
    const core::Invocation& call) {
    auto given = core::arg<std::optional<core::Json>>(call, "changed");
    if (!given) return std::unexpected(std::move(given.error()));
    if (!*given) return std::optional<std::vector<std::string>>{};
    std::vector<std::string> keys;
    const bool texts =
        (*given)->is_array() &&
        std::ranges::all_of(**given, [](const core::Json& k) { return k.is_string(); });
    if (!texts)
        return std::unexpected(
            core::invalid_arg_error(call.command, "changed", "expected a sequence of texts"));
    for (const auto& k : **given) keys.push_back(k.get<std::string>());
    return keys;
}

// The stored record with the page's values of the keys it changed put over it.
Settings merge_changed(const Settings& current, const Settings& page, const core::Json& sent,
                       const std::vector<std::string>& keys) {
    core::Json merged = settings_to_value(current);
    for (const std::string& key : keys) {
        if (auto it = sent.find(key); it != sent.end()) merged[key] = *it;
    }
    // Each value read on its own already, so the mix reads too; were it not
    // to, the page's record is the one it asked for.
    auto record = settings_from_json_value(merged);
    return record ? std::move(*record) : page;
}

}  // namespace

core::Reply save_settings(const SaveSettings& save, const core::Invocation& call) {
    auto read = settings_from_command_arg(call);
    if (!read) return std::unexpected(std::move(read.error()));
    auto keys = changed_keys(call);
    if (!keys) return std::unexpected(std::move(keys.error()));
    SettingsAppliers& apply = save.appliers;

    // The flows that own the kept keys save them under the same lock, so their
    // values win over the page's older copy. A page that names the keys it
    // changed leaves every other key as the store has it, so two pages' saves
    // (or a shortcut's change between them) do not undo each other.
    SettingsChanges changes;
    auto stored = save.store.change_written([&](Settings& current) {
        Settings merged =
            *keys ? merge_changed(current, *read, call.args.at("settings"), **keys) : *read;
        keep_native_keys(merged, current);
        changes = settings_changes(current, merged);
        current = std::move(merged);
    });
    // A change that could not be written is not kept: the page shows it was
    // not saved, and the program goes on as the file says.
    if (!stored) {
        const std::string failure = platform::files::os_error_text(stored.error());
        (save.errors ? *save.errors : std::cerr)
            << "[tovel] could not save settings: " << failure << "\n";
        core::write_log("could not save settings: " + failure);
        return std::unexpected(failure);
    }
    const Settings& record = stored->record;

    if (changes.shortcuts) apply.register_shortcuts(record.shortcuts);
    if (changes.whatsapp) apply.apply_whatsapp_setting(record.whatsapp);
    apply.style_settings_window(record);
    if (changes.language) {
        core::set_english_ui(record.language == "en");
        apply.rebuild_tray_menu();
        apply.set_settings_window_title(core::tr("Settings \u2014 Tovel"));
    }
    if (std::ranges::find(record.activeIntegrations, "integration_github") ==
        record.activeIntegrations.end()) {
        if (apply.drop_github_snapshots()) apply.publish_github_state();
    }
    if (record.mediaPlayer) apply.start_media_watch();
    apply.apply_banner_hiding(record.notifications, record.notificationApps);
    if (changes.autostart) apply.apply_autostart(record.autostart);
    if (changes.placement) apply.place_island(record, save.island.collapsed.load());
    save.store.announce(*stored, save.host);
    return nullptr;
}

std::vector<core::CommandSpec> save_commands(const SaveSettings& save) {
    std::vector<core::CommandSpec> rows;
    rows.push_back({"save_settings", core::Runs::main, [save](const core::Invocation& inv, core::Responder answer) {
                        answer(save_settings(save, inv));
                    }});
    return rows;
}

}  // namespace tovel::settings
