#pragma once
// The tray icon's menu and what its items do.
#include <functional>
#include <string_view>
#include <vector>

#include "core/host.h"
#include "shell/shell.h"

namespace tovel::startup {

inline constexpr std::string_view kTrayId = "tovel";

// The menu in the interface language: the island's places, the Pomodoro item,
// settings, suspend and quit.
std::vector<shell::MenuItem> build_tray_menu();

// "quit" ends the event loop with exit code 0; every other item goes to the
// island page as the event "tray" with the item's id.
void on_tray_menu_item(core::Host& host, const std::function<void(int)>& exit, std::string_view id);

}  // namespace tovel::startup
