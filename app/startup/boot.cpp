#include "startup/boot.h"

#include <cstdlib>

#include "agent/hook_install.h"
#include "agent/pipe_protocol.h"
#include "island/config.h"
#include "platform/env.h"

namespace tovel::startup {

core::Json boot_reply(const BootSources& sources) {
    settings::Settings copy = sources.settings.snapshot();
    if (sources.hooks_installed) copy.hooksInstalled = sources.hooks_installed();
    const island::IslandScreen screen = sources.island_screen ? sources.island_screen(copy.screen) : island::IslandScreen{};
    core::Json reply = core::Json::object();
    reply["settings"] = settings::settings_to_value(copy);
    reply["screen"] = island::to_json(screen);
    reply["version"] = std::string(island::kVersion);
    reply["hookPath"] = pipe_protocol::utf8_lossy(hook_install::hook_exe_path().string());
    reply["cursorPoll"] = true;
#ifdef TOVEL_TEST_BUILD
    // The idle benchmark plays a long rest on a faster schedule.
    if (auto speed = platform::raw_env_var("TOVEL_TEST_IDLE_SPEED"))
        if (double k = std::atof(speed->c_str()); k >= 1) reply["idleSpeed"] = k;
    // Tests that are not about the launch greeting start without it.
    if (platform::raw_env_var("TOVEL_TEST_SKIP_GREETING")) reply["skipGreeting"] = true;
#endif
    return reply;
}

core::CommandSpec boot_command(const BootSources& sources) {
    return {"boot", core::Runs::main,
            [&sources](const core::Invocation& inv, core::Responder answer) {
                if (sources.booted) sources.booted(inv.window_label);
                answer(boot_reply(sources));
            }};
}

}  // namespace tovel::startup
