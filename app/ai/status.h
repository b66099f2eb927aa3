#pragma once
// The local AI's state as the pages see it: one record for the command
// ai_status and the event ai-status, the models list, and whether now is a
// quiet moment for optional work with the local model.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/command.h"
#include "core/json.h"

namespace tovel::platform {
class Idle;
class Power;
}  // namespace tovel::platform

namespace tovel::local_ai {

class Downloads;

struct AiStatus {
    bool supported = true;
    bool ready = false;  // the server and the default model are in place
    bool downloading = false;
    std::string phase;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::optional<std::string> error;
    bool running = false;  // a server is held, or a start holds the lock
    bool loading = false;
    std::uint64_t bytes = 0;  // the default setup on the disk
    std::uint64_t need = 0;   // still to download for it
    bool partial = false;
    bool metered = false;
    bool enough_memory = true;
    std::uint64_t memory = 0;
    std::string model;
    std::optional<std::string> device;
    // Why this build cannot download the local AI; nothing when it can.
    std::optional<std::string> cannot_download;
};
core::Json to_json(const AiStatus& status);

// Never fails: what cannot be read counts as absent, 0 or not metered.
AiStatus build_ai_status(Downloads& downloads);

// The catalogue for the settings page, each model with its fit on this PC.
// May run the device probe (blocking) the first time after the server is in place.
core::Json ai_models(Downloads& downloads);

// True only when the local AI is in place, the user has left the PC alone
// for two minutes, no full-screen program is in front and the PC is not on
// battery.
bool ai_quiet(platform::Idle& idle, platform::Power& power, bool fullscreen);

struct CommandParts {
    std::shared_ptr<Downloads> downloads;
    platform::Idle& idle;
    platform::Power& power;
    const std::atomic<bool>& fullscreen;  // the full-screen watcher's flag
};
// ai_status, ai_models, ai_quiet, ai_download, ai_download_model, ai_cancel,
// ai_remove and ai_remove_model.
std::vector<core::CommandSpec> command_rows(CommandParts parts);

}  // namespace tovel::local_ai
