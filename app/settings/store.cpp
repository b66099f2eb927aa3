#include "settings/store.h"

#include "core/log.h"
#include "platform/files.h"
#include "settings/file.h"

namespace tovel::settings {

std::error_code SettingsStore::write(const Change& change) {
    std::lock_guard lock(write_mutex_);
    if (change.generation <= written_) return {};
    const std::error_code ec = write_settings_file(change.record);
    if (!ec) written_ = change.generation;
    return ec;
}

std::error_code SettingsStore::save(const Change& change, core::Host* host) {
    const std::error_code ec = write(change);
    if (ec) core::write_log("could not save settings: " + platform::files::os_error_text(ec));
    if (host) (void)emit_settings_changed(*host, change.record);
    return ec;
}

std::expected<void, std::string> emit_settings_changed(core::Host& host, const Settings& record) {
    return host.emit("settings-changed", settings_to_value(record));
}

}  // namespace tovel::settings
