#pragma once
// PC actions: the table of the pc_* commands (how the pages call each, which
// gate guards it, where it runs, the feature it belongs to), the two gates,
// the rule that picks the AI of the PC-action turns and whether it runs on
// this PC, and what the commands' handlers share.
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "chat/common.h"
#include "core/command.h"
#include "settings/settings.h"

namespace tovel::openai_compat {
struct CompatServices;
}
namespace tovel::settings {
class SettingsStore;
}

namespace tovel::pc {

// "soft" wrappers give the page null on any failure; "strict" ones throw the text.
enum class Wrapper { soft, strict };

enum class Gate {
    none,
    actions,  // require_pc_actions
    screen,   // require_screen_permission
    ask,      // pc_ask checks the switch itself (a text-only turn may run without it)
};

struct PcCommand {
    std::string_view name;
    std::string_view wrapper;  // the pages' name for it
    Wrapper kind;
    Gate gate;
    core::Runs runs;
    std::string_view family;  // the feature it belongs to: "files", "windows", ...
};

// All 45, in the pages' wrapper order.
std::span<const PcCommand> pc_commands();
// The row of exactly that name, or none.
const PcCommand* pc_command(std::string_view name);

// The command row of a table entry with its handler: it runs where the table
// says. Each PC feature registers its rows through this.
core::CommandSpec command_row(std::string_view name, core::Handler handler);

// tr("Turn on Ações no PC in Settings first.")
std::string actions_off_text();

// The pcActions switch, read under the settings lock: on, a copy of pcFolders
// (the folders the file commands may touch besides the user's own); off, the
// switch's message.
std::expected<settings::TextList, std::string> require_pc_actions(
    const settings::SettingsStore& settings);

// The switch first; then, for an AI that does not run on this PC, the user's
// leave to send it screen captures (pcScreenCloud).
std::expected<void, std::string> require_screen_permission(const settings::SettingsStore& settings,
                                                           const chat::ReadSecret& read_secret);

// The provider of the PC-action turns: the OpenAI-compatible ids and the
// built-in model as chosen; otherwise Claude or Gemini by the keys stored now.
std::string pc_chat_provider(const settings::Settings& settings,
                             const chat::ReadSecret& read_secret);

// The built-in model, and a local server whose address names this computer by
// "127.0.0.1", "localhost" or "::1" exactly; every other provider is online.
bool chat_provider_is_local(const settings::Settings& settings, std::string_view provider,
                            const chat::ReadSecret& read_secret);

// What the PC commands reach the settings, the credentials and the services
// through.
struct PcServices {
    std::shared_ptr<settings::SettingsStore> settings;
    std::shared_ptr<const chat::Services> chat;  // keys, HTTP client, Anthropic and Gemini hosts
    std::shared_ptr<const openai_compat::CompatServices> compat;  // cloud rows, the built-in model
    std::string youtube;  // YouTube's origin (scheme and host), without a trailing "/"
};

// The gate of the table's row for that command: nothing, or the text that
// answers the command. The pcFolders copy for gate A, empty for the others.
std::expected<settings::TextList, std::string> pass_gate(const PcServices& services,
                                                         std::string_view command);

}  // namespace tovel::pc
