#include "core/system.h"

#include "core/dispatch.h"
#include "core/log.h"
#include "core/shared.h"
#include "platform/power.h"

namespace tovel::core {

PowerStatus power_status(platform::Power& power) {
    auto s = power.status();
    if (!s || s->battery_percent > 100 || (s->battery_flag & platform::kNoSystemBattery) != 0)
        return {};
    return {s->ac_line == platform::kAcOnline ? AcPower::yes : AcPower::no, s->battery_percent};
}

Json battery_status(Shared& shared) {
    const PowerStatus s = power_status(shared.power);
    if (s.ac == AcPower::unknown) return nullptr;
    const bool on_ac = s.ac == AcPower::yes;
    const PowerSeen before =
        shared.last_power_state.exchange(on_ac ? PowerSeen::ac : PowerSeen::battery);
    if (on_ac && before == PowerSeen::battery) write_log("power: plugged in");
    if (!on_ac && before == PowerSeen::ac) write_log("power: on battery");
    return Json{{"percent", s.percent}, {"charging", on_ac}};
}

std::vector<CommandSpec> system_commands(Shared& shared) {
    std::vector<CommandSpec> rows;
    rows.push_back({"battery_status", Runs::main, [&shared](const Invocation&, Responder answer) {
                        answer(battery_status(shared));
                    }});
    rows.push_back({"set_paused", Runs::main, [&shared](const Invocation& inv, Responder answer) {
                        auto paused = arg<bool>(inv, "paused");
                        if (!paused) return answer(std::unexpected(paused.error()));
                        shared.background_paused.store(*paused);
                        answer(nullptr);
                    }});
    rows.push_back({"quit_app", Runs::main, [&shared](const Invocation&, Responder answer) {
                        answer(nullptr);
                        if (!shared.request_exit || !shared.request_exit(0)) shared.exit_now(0);
                    }});
    rows.push_back({"log_line", Runs::main, [](const Invocation& inv, Responder answer) {
                        auto message = arg<std::string>(inv, "message");
                        if (!message) return answer(std::unexpected(message.error()));
                        write_log("ui  " + *message);
                        answer(nullptr);
                    }});
    return rows;
}

}  // namespace tovel::core
