#include "pc/volume.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/dispatch.h"
#include "pc/pool_work.h"

namespace tovel::pc {

std::expected<long long, std::string> pc_volume(platform::Volume& volume, std::optional<double> set,
                                                std::optional<double> change,
                                                std::optional<bool> mute) {
    auto output = volume.default_output();
    if (!output) return std::unexpected(std::move(output.error()));
    platform::VolumeOutput& out = **output;
    auto level = out.level();
    if (!level) return std::unexpected(std::move(level.error()));
    if (set || change) {
        const double target = set ? *set : *change + static_cast<double>(*level) * 100;
        // NaN counts as the bottom.
        const double clamped = std::isnan(target) ? 0 : std::clamp(target, 0.0, 100.0);
        if (auto done = out.set_level(static_cast<float>(clamped / 100)); !done)
            return std::unexpected(std::move(done.error()));
        if (!mute)
            (void)out.set_mute(false);  // a change of level unmutes; its failure is no matter
        else if (auto done = out.set_mute(*mute); !done)
            return std::unexpected(std::move(done.error()));
    } else if (mute) {
        if (auto done = out.set_mute(*mute); !done) return std::unexpected(std::move(done.error()));
    }
    auto after = out.level();
    if (!after) return std::unexpected(std::move(after.error()));
    return std::llround(static_cast<double>(*after) * 100);
}

std::vector<core::CommandSpec> volume_command_rows(platform::Volume& volume,
                                                   std::shared_ptr<const PcServices> services,
                                                   asio::thread_pool& blocking) {
    std::vector<core::CommandSpec> rows;
    rows.push_back(command_row(
        "pc_volume",
        [&volume, services, &blocking](const core::Invocation& inv, core::Responder respond) {
            auto set = core::arg<std::optional<double>>(inv, "set");
            if (!set) return respond(std::unexpected(set.error()));
            auto change = core::arg<std::optional<double>>(inv, "change");
            if (!change) return respond(std::unexpected(change.error()));
            auto mute = core::arg<std::optional<bool>>(inv, "mute");
            if (!mute) return respond(std::unexpected(mute.error()));
            if (auto gate = pass_gate(*services, inv.command); !gate)
                return respond(std::unexpected(std::move(gate.error())));
            post_reply_work(blocking, inv.command, std::move(respond),
                            [&volume, set = *set, change = *change, mute = *mute]() -> core::Reply {
                                auto level = pc_volume(volume, set, change, mute);
                                if (!level) return std::unexpected(std::move(level.error()));
                                return core::Json(static_cast<std::int64_t>(*level));
                            });
        }));
    return rows;
}

}  // namespace tovel::pc
