#include "startup/installer.h"

#include "core/json.h"
#include "core/log.h"
#include "platform/files.h"
#include "settings/file.h"

namespace tovel::startup {

namespace files = platform::files;

bool consume_installer_file(settings::Settings& settings) {
    const auto path = core::data_dir() / "installer.json";
    std::error_code ec;
    auto bytes = files::read_all(path, ec);
    if (!bytes) return false;
    // Gone before it is looked at, so a damaged file does not come back every start.
    (void)files::remove(path);
    auto value = core::parse_json(*bytes);
    if (!value) return false;
    if (value->is_object()) {
        if (auto it = value->find("theme"); it != value->end() && it->is_string()) {
            const auto& theme = it->get_ref<const std::string&>();
            if (theme == "dark" || theme == "light" || theme == "claude") settings.theme = theme;
        }
        if (auto it = value->find("autostart"); it != value->end() && it->is_boolean()) {
            settings.autostart = it->get<bool>();
        }
    }
    if (auto failed = settings::write_settings_file(settings)) {
        core::write_log("could not save the installer's choices: " + files::os_error_text(failed));
    }
    return true;
}

}  // namespace tovel::startup
