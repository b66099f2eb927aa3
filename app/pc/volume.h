#pragma once
// pc_volume: the default output's level set, raised or lowered and its mute,
// always answered with the level after the change in whole percent.
#include <asio/thread_pool.hpp>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/command.h"
#include "pc/pc.h"
#include "platform/volume.h"

namespace tovel::pc {

// `set` wins over `change` (points added to the level); either unmutes unless
// `mute` says otherwise. The first failing call's error ends it.
std::expected<long long, std::string> pc_volume(platform::Volume& volume, std::optional<double> set,
                                                std::optional<double> change,
                                                std::optional<bool> mute);

// The volume lives as long as the rows.
std::vector<core::CommandSpec> volume_command_rows(platform::Volume& volume,
                                                   std::shared_ptr<const PcServices> services,
                                                   asio::thread_pool& blocking);

}  // namespace tovel::pc
