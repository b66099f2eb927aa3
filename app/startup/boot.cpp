#include "startup/boot.h"

#include <algorithm>

#include "agent/hook_install.h"
#include "agent/pipe_protocol.h"

namespace tovel::startup {

core::Json to_json(const IslandScreen& s) {
    core::Json out = core::Json::object();
    out["x"] = s.x;
    out["y"] = s.y;
    out["width"] = s.width;
    out["height"] = s.height;
    out["scale"] = s.scale;
    return out;
}

IslandScreen primary_island_screen(const std::vector<shell::Monitor>& monitors) {
    if (monitors.empty()) return {};
    auto it = std::ranges::find_if(monitors, &shell::Monitor::primary);
    const shell::Monitor& m = it != monitors.end() ? *it : monitors.front();
    const bool has_work_area = m.work_width != 0 && m.work_height != 0;
    const double scale = m.scale > 0 ? m.scale : 1;
    auto logical = [scale](int v) { return static_cast<double>(v) / scale; };
    if (has_work_area)
        return {logical(m.work_x), logical(m.work_y), logical(m.work_width), logical(m.work_height), scale};
    return {logical(m.x), logical(m.y), logical(m.width), logical(m.height), scale};
}

core::Json boot_reply(const BootSources& sources) {
    settings::Settings copy = sources.settings.snapshot();
    if (sources.hooks_installed) copy.hooksInstalled = sources.hooks_installed();
    const IslandScreen screen = sources.island_screen ? sources.island_screen(copy.screen) : IslandScreen{};
    core::Json reply = core::Json::object();
    reply["settings"] = settings::settings_to_value(copy);
    reply["screen"] = to_json(screen);
    reply["version"] = std::string(kVersion);
    reply["hookPath"] = pipe_protocol::utf8_lossy(hook_install::hook_exe_path().string());
    reply["cursorPoll"] = true;
    return reply;
}

core::CommandSpec boot_command(const BootSources& sources) {
    return {"boot", core::Runs::main,
            [&sources](const core::Invocation&, core::Responder answer) { answer(boot_reply(sources)); }};
}

}  // namespace tovel::startup
