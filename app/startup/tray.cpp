#include "startup/tray.h"

#include <string>

#include "core/events.h"
#include "core/text.h"

namespace tovel::startup {

std::vector<shell::MenuItem> build_tray_menu() {
    const bool en = core::english_ui();
    auto item = [en](std::string id, const char* english, const char* portuguese) {
        return shell::MenuItem{std::move(id), en ? english : portuguese};
    };
    const shell::MenuItem separator{};
    return {
        item("open", "Open Tovel", "Abrir o Tovel"),
        item("daily", "Daily summary", "Resumo do dia"),
        {"recap", core::tr("Weekly recap")},
        separator,
        item("pomodoro:start", "Start Pomodoro", "Iniciar Pomodoro"),
        separator,
        item("settings", "Settings\u2026", "Configura\u00e7\u00f5es\u2026"),
        item("pause", "Suspend", "Suspender"),
        separator,
        item("quit", "Quit", "Sair"),
    };
}

void on_tray_menu_item(core::Host& host, const std::function<void(int)>& exit, std::string_view id) {
    if (id == "quit") {
        exit(0);
        return;
    }
    (void)core::emit_island_text(host, "tray", id);
}

}  // namespace tovel::startup
