#pragma once
// The liquid glass of the pages as the native side knows it so far: the
// settings page's word that its own glass cannot be drawn, so the native glass
// backdrop stands in under the settings window.
#include <atomic>
#include <vector>

#include "core/command.h"

namespace tovel::island {
class SettingsWindow;
}
namespace tovel::settings {
class SettingsStore;
}

namespace tovel::liquid {

// Off at start; on while the settings page's liquid glass cannot run. Any thread.
std::atomic<bool>& settings_glass_fallback();

// liquid_settings_fallback {on}: stores the flag and styles the settings
// window again with a copy of the settings. The row borrows both.
std::vector<core::CommandSpec> command_rows(island::SettingsWindow& window, settings::SettingsStore& settings);

}  // namespace tovel::liquid
