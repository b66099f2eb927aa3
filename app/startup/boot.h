#pragma once
// The boot command: what a page needs to draw itself before any event comes.
#include <functional>
#include <string_view>
#include <vector>

#include "core/command.h"
#include "core/json.h"
#include "settings/store.h"
#include "shell/shell.h"

namespace tovel::startup {

inline constexpr std::string_view kVersion = "1.0.33";

// The island's screen in logical pixels.
struct IslandScreen {
    double x = 0, y = 0, width = 1920, height = 1080, scale = 1;
};
core::Json to_json(const IslandScreen& screen);

// The primary monitor (else the first) as the island's screen: its work area
// when the shell knows one, divided by its scale; 0,0 1920x1080 at scale 1
// without monitors.
IslandScreen primary_island_screen(const std::vector<shell::Monitor>& monitors);

struct BootSources {
    const settings::SettingsStore& settings;
    // Whether the coding agent's settings file holds the hook at this moment;
    // unset: the stored value is answered.
    std::function<bool()> hooks_installed;
    std::function<IslandScreen(std::string_view screen_setting)> island_screen;
};

// {settings, screen, version, hookPath, cursorPoll}, in that order.
core::Json boot_reply(const BootSources& sources);

// The command row; `sources` must outlive the dispatcher.
core::CommandSpec boot_command(const BootSources& sources);

}  // namespace tovel::startup
