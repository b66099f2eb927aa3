#include "island/tray.h"

#include "core/dispatch.h"
#include "core/events.h"
#include "core/text.h"
#include "island/locked_mode.h"

namespace tovel::island {

bool TrayState::set_pomodoro_status(std::string status) {
    std::lock_guard lock(mutex_);
    if (status == pomodoro_) return false;
    pomodoro_ = std::move(status);
    return true;
}

std::string TrayState::pomodoro_status() const {
    std::lock_guard lock(mutex_);
    return pomodoro_;
}

std::vector<shell::MenuItem> build_tray_menu(const TrayState& state) {
    auto item = [](std::string id, std::string_view english) { return shell::MenuItem{std::move(id), core::tr(english)}; };
    const shell::MenuItem separator{};
    if (locked_mode().load()) return {item("unlock", "Unlock"), separator, item("quit", "Quit")};

    std::vector<shell::MenuItem> menu = {item("open", "Open Tovel"), item("daily", "Daily summary"),
                                         item("recap", "Weekly recap"), separator};
    const std::string status = state.pomodoro_status();
    const shell::MenuItem stop = item("pomodoro:stop", "Stop Pomodoro");
    if (status == "running") {
        menu.insert(menu.end(), {item("pomodoro:pause", "Pause Pomodoro"), stop});
    } else if (status == "waiting") {
        menu.insert(menu.end(), {item("pomodoro:start", "Start the focus"), stop});
    } else if (status == "paused") {
        menu.insert(menu.end(), {item("pomodoro:resume", "Resume Pomodoro"), stop});
    } else if (status == "asking") {
        menu.insert(menu.end(), {item("pomodoro:open", "Focus done: break or more?"), stop});
    } else {
        menu.push_back(item("pomodoro:start", "Start Pomodoro"));
    }
    menu.insert(menu.end(), {separator, item("settings", "Settings\u2026"), item("updates", "Check for updates"),
                             item("pause", state.suspended() ? "Bring Tovel back" : "Suspend"), separator,
                             item("quit", "Quit")});
    return menu;
}

void rebuild_tray_menu(shell::Shell& shell, const TrayState& state) {
    if (!shell.tray_menu(kTrayId)) return;
    (void)shell.set_tray_menu(kTrayId, build_tray_menu(state));
}

void on_tray_menu_event(const TrayActions& actions, std::string_view id) {
    if (id == "quit") {
        actions.exit(0);
    } else if (id == "updates") {
        if (actions.check_for_update && actions.spawn) actions.spawn(actions.check_for_update);
    } else {
        (void)core::emit_island_text(actions.host, "tray", id);
    }
}

std::vector<core::CommandSpec> tray_commands(shell::Shell& shell, TrayState& state) {
    std::vector<core::CommandSpec> rows;
    rows.push_back({"pomodoro_tray", core::Runs::main, [&shell, &state](const core::Invocation& inv, core::Responder answer) {
                        auto status = core::arg<std::string>(inv, "status");
                        if (!status) return answer(std::unexpected(status.error()));
                        if (state.set_pomodoro_status(std::move(*status))) rebuild_tray_menu(shell, state);
                        answer(nullptr);
                    }});
    rows.push_back({"suspend_tray", core::Runs::main, [&shell, &state](const core::Invocation& inv, core::Responder answer) {
                        auto on = core::arg<bool>(inv, "on");
                        if (!on) return answer(std::unexpected(on.error()));
                        if (state.set_suspended(*on)) rebuild_tray_menu(shell, state);
                        answer(nullptr);
                    }});
    return rows;
}

}  // namespace tovel::island
