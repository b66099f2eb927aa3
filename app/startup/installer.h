#pragma once
// The setup program's hand-over file, "installer.json" in the data folder: the
// theme and the start-at-login choice made while installing.
#include "settings/settings.h"

namespace tovel::startup {

// Reads and deletes the file (a damaged one too), applies its `theme` when it
// is exactly "dark", "light" or "claude" and its `autostart` when it is a
// boolean, and saves the settings (a failure is logged as "could not save the
// installer's choices: ..."). True when the file was read and held JSON.
bool consume_installer_file(settings::Settings& settings);

}  // namespace tovel::startup
