#include "settings/save.h"

#include <algorithm>
#include <iostream>
#include <optional>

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

core::Reply save_settings(const SaveSettings& save, const core::Invocation& call) {
    auto read = settings_from_command_arg(call);
    if (!read) return std::unexpected(std::move(read.error()));
    const Settings& page = *read;
    SettingsAppliers& apply = save.appliers;

    // The flows that own the kept keys save them under the same lock, so their
    // values win over the page's older copy.
    SettingsChanges changes;
    const SettingsStore::Change stored = save.store.change([&](Settings& current) {
        changes = settings_changes(current, page);
        Settings merged = page;
        keep_native_keys(merged, current);
        current = std::move(merged);
    });

    if (changes.shortcuts) apply.register_shortcuts(page.shortcuts);
    if (changes.whatsapp) apply.apply_whatsapp_setting(page.whatsapp);
    apply.style_settings_window(page);
    if (changes.language) {
        core::set_english_ui(page.language == "en");
        apply.rebuild_tray_menu();
        apply.set_settings_window_title(core::tr("Settings \u2014 Tovel"));
    }
    if (std::ranges::find(page.activeIntegrations, "integration_github") == page.activeIntegrations.end()) {
        if (apply.drop_github_snapshots()) apply.publish_github_state();
    }
    if (page.mediaPlayer) apply.start_media_watch();
    apply.apply_banner_hiding(page.notifications, page.notificationApps);

    // A failed write is told to the page too: otherwise the change would be
    // gone at the next start without a word.
    std::optional<std::string> failure;
    if (const std::error_code ec = save.store.write(stored)) {
        failure = platform::files::os_error_text(ec);
        (save.errors ? *save.errors : std::cerr) << "[tovel] could not save settings: " << *failure << "\n";
        core::write_log("could not save settings: " + *failure);
    }
    if (changes.autostart) apply.apply_autostart(page.autostart);
    if (changes.placement) apply.place_island(page, save.island.collapsed.load());
    save.store.announce(stored, save.host);
    if (failure) return std::unexpected(*failure);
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
