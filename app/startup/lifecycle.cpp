#include "startup/lifecycle.h"

#include <algorithm>

#include "core/events.h"
#include "core/log.h"
#include "island/shortcuts.h"

namespace tovel::startup {

void on_second_launch(core::Host& host, const std::vector<std::string>& argv) {
    auto flag = std::ranges::find(argv, std::string_view("--shortcut"));
    if (flag != argv.end() && std::next(flag) != argv.end()) {
        const std::string& name = *std::next(flag);
        if (const island::ShortcutAction* action = island::find_shortcut_action(name); action && action->ported) {
            core::fire_shortcut(host, action->id);
            return;
        }
    }
    (void)core::emit_island_text(host, "tray", "open");
}

void handle_run_event(shell::RunEvent event, const std::function<void()>& hide_glass_windows) {
    if (hide_glass_windows) hide_glass_windows();
    if (event == shell::RunEvent::exit) core::write_last_log_line(kClosedLine);
}

}  // namespace tovel::startup
