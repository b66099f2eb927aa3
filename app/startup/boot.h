#pragma once
// The boot command: what a page needs to draw itself before any event comes.
#include <functional>
#include <string_view>

#include "core/command.h"
#include "core/json.h"
#include "island/placement.h"
#include "settings/store.h"

namespace tovel::startup {

struct BootSources {
    const settings::SettingsStore& settings;
    // Whether the coding agent's settings file holds the hook at this moment;
    // unset: the stored value is answered.
    std::function<bool()> hooks_installed;
    std::function<island::IslandScreen(std::string_view screen_setting)> island_screen;
    // Told which window asked: a page asks once it listens to its events.
    std::function<void(std::string_view window)> booted = {};
};

// {settings, screen, version, hookPath, cursorPoll}, in that order; a test
// build adds skipGreeting: true when TOVEL_TEST_SKIP_GREETING is set.
core::Json boot_reply(const BootSources& sources);

// The command row; `sources` must outlive the dispatcher.
core::CommandSpec boot_command(const BootSources& sources);

}  // namespace tovel::startup
