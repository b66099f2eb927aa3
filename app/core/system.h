#pragma once
// Small system commands: the battery state, the pause of background work,
// quitting and the pages' log lines.
#include <cstdint>
#include <vector>

#include "core/command.h"
#include "core/json.h"

namespace tovel::platform {
class Power;
}

namespace tovel::core {

struct Shared;

enum class AcPower { yes, no, unknown };

struct PowerStatus {
    AcPower ac = AcPower::unknown;
    std::uint8_t percent = 255;
};

// Unknown when the system cannot be asked, has no system battery or does not
// know the percent.
PowerStatus power_status(platform::Power& power);

// {percent, charging} or null; logs "power: plugged in" / "power: on battery"
// when the source changes (never at the first reading).
Json battery_status(Shared& shared);

// battery_status, set_paused, quit_app and log_line.
std::vector<CommandSpec> system_commands(Shared& shared);

}  // namespace tovel::core
