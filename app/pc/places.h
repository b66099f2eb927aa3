#pragma once
// What the PC-action pages learn before they plan: where the user's folders
// are, which folders the file commands may touch, and which AI answers the
// turns, whether it runs here, can look at the screen and how it gives points.
#include <memory>
#include <vector>

#include "core/command.h"
#include "core/json.h"
#include "pc/pc.h"

namespace tovel::pc {

// {profile, folders, roots, provider, model, screen, cloud, coords}, in that
// order; read afresh on every call.
core::Json pc_places(const PcServices& services);

// pc_places on the main thread; no gate, so the pages can ask while PC
// actions are off.
std::vector<core::CommandSpec> places_command_rows(std::shared_ptr<const PcServices> services);

}  // namespace tovel::pc
