#include "glass/liquid.h"

#include "core/dispatch.h"
#include "island/settings_window.h"
#include "settings/store.h"

namespace tovel::liquid {

std::atomic<bool>& settings_glass_fallback() {
    static std::atomic<bool> flag{false};
    return flag;
}

std::vector<core::CommandSpec> command_rows(island::SettingsWindow& window, settings::SettingsStore& settings) {
    std::vector<core::CommandSpec> rows;
    rows.push_back({"liquid_settings_fallback", core::Runs::main,
                    [&window, &settings](const core::Invocation& inv, core::Responder answer) {
                        auto on = core::arg<bool>(inv, "on");
                        if (!on) return answer(std::unexpected(on.error()));
                        settings_glass_fallback() = *on;
                        window.style_settings_window(settings.snapshot());
                        answer(nullptr);
                    }});
    return rows;
}

}  // namespace tovel::liquid
