#include "settings/store.h"

#include "core/log.h"
#include "platform/files.h"
#include "settings/file.h"

namespace tovel::settings {

std::error_code SettingsStore::write(const Change& change) {
    std::lock_guard lock(write_mutex_);
    return write_locked(change);
}

std::error_code SettingsStore::write_locked(const Change& change) {
    if (change.generation <= written_) return {};
    const std::error_code ec = write_settings_file(change.record);
    if (!ec) written_ = change.generation;
    return ec;
}

std::error_code SettingsStore::save(const Change& change, core::Host* host) {
    // Held through the announcement, so that two savers cannot send their
    // copies in the opposite order; the shell only queues the event.
    std::lock_guard lock(write_mutex_);
    const std::error_code ec = write_locked(change);
    if (ec) core::write_log("could not save settings: " + platform::files::os_error_text(ec));
    if (host && change.generation > announced_) {
        (void)emit_settings_changed(*host, change.record);
        announced_ = change.generation;
    }
    return ec;
}

void SettingsStore::announce(const Change& change, core::Host& host) {
    std::lock_guard lock(write_mutex_);
    if (change.generation <= announced_) return;
    (void)emit_settings_changed(host, change.record);
    announced_ = change.generation;
}

std::expected<void, std::string> emit_settings_changed(core::Host& host, const Settings& record) {
    return host.emit("settings-changed", settings_to_value(record));
}

}  // namespace tovel::settings
