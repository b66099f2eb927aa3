#include "pc/pc.h"

#include <utility>

#include "chat/local_chat.h"
#include "chat/openai_compat.h"
#include "core/text.h"
#include "core/url.h"
#include "settings/store.h"

namespace tovel::pc {

namespace {

using core::Runs;
constexpr Wrapper soft = Wrapper::soft;
constexpr Wrapper strict = Wrapper::strict;
constexpr Gate none = Gate::none;
constexpr Gate A = Gate::actions;
constexpr Gate S = Gate::screen;

constexpr PcCommand kCommands[] = {
    {"pc_places", "pcPlaces", soft, none, Runs::main, "places"},
    {"pc_list", "pcList", strict, A, Runs::task, "files"},
    {"pc_find", "pcFind", strict, A, Runs::task, "files"},
    {"pc_make_folder", "pcMakeFolder", strict, A, Runs::task, "files"},
    {"pc_transfer", "pcTransfer", strict, A, Runs::task, "files"},
    {"pc_rename", "pcRename", strict, A, Runs::task, "files"},
    {"pc_trash", "pcTrash", strict, A, Runs::task, "files"},
    {"pc_undo", "pcUndo", strict, none, Runs::task, "undo"},
    {"pc_downloaded", "pcDownloaded", soft, none, Runs::main, "paths"},
    {"pc_apps", "pcApps", strict, none, Runs::task, "apps"},
    {"pc_open_app", "pcOpenApp", strict, A, Runs::task, "apps"},
    {"pc_resolve", "pcResolve", soft, none, Runs::main, "paths"},
    {"pc_place", "pcPlace", soft, none, Runs::main, "input-watch"},
    {"pc_restore_place", "pcRestorePlace", soft, none, Runs::main, "input-watch"},
    {"pc_idle_ms", "pcIdleMs", soft, none, Runs::main, "input-watch"},
    {"pc_open_path", "pcOpenPath", strict, A, Runs::task, "apps"},
    {"pc_write_file", "pcWriteFile", strict, A, Runs::task, "documents"},
    {"pc_open_web", "pcOpenWeb", strict, A, Runs::task, "apps"},
    {"pc_windows", "pcWindows", strict, none, Runs::main, "windows"},
    {"pc_window", "pcWindow", strict, A, Runs::task, "windows"},
    {"pc_mark_front", "pcMarkFront", soft, none, Runs::main, "input-watch"},
    {"pc_type", "pcType", strict, A, Runs::task, "keyboard"},
    {"pc_post_text", "pcPostText", strict, A, Runs::task, "clipboard"},
    {"pc_paste_text", "pcPasteText", strict, A, Runs::task, "clipboard"},
    {"pc_ctrl", "pcCtrl", strict, A, Runs::task, "keyboard"},
    {"pc_uia_read", "pcUiaRead", strict, A, Runs::task, "accessibility"},
    {"pc_uia_act", "pcUiaAct", strict, A, Runs::task, "accessibility"},
    {"pc_uia_type", "pcUiaType", strict, A, Runs::task, "accessibility"},
    {"pc_clipboard", "pcClipboard", strict, A, Runs::main, "clipboard"},
    {"pc_read_page", "pcReadPage", strict, A, Runs::task, "web"},
    {"pc_youtube", "pcYoutube", strict, none, Runs::task, "web"},
    {"pc_volume", "pcVolume", strict, A, Runs::task, "volume"},
    {"pc_screenshot", "pcScreenshot", strict, A, Runs::task, "capture"},
    {"pc_watch_escape", "pcWatchEscape", soft, none, Runs::main, "tasks"},
    {"pc_history_load", "pcHistoryLoad", soft, none, Runs::main, "tasks"},
    {"pc_history_save", "pcHistorySave", soft, none, Runs::main, "tasks"},
    {"pc_ask", "pcAsk", strict, Gate::ask, Runs::task, "model"},
    {"pc_shot", "pcShot", strict, S, Runs::task, "capture"},
    {"pc_click", "pcClick", strict, S, Runs::task, "mouse"},
    {"pc_scroll", "pcScroll", strict, S, Runs::task, "mouse"},
    // Pressing keys sends no picture anywhere: the switch is enough.
    {"pc_keys", "pcKeys", strict, A, Runs::task, "keyboard"},
    {"pc_input_mark", "pcInputMark", soft, none, Runs::main, "input-watch"},
    {"pc_user_input", "pcUserInput", soft, none, Runs::main, "input-watch"},
    {"pc_hide_from_capture", "pcHideFromCapture", soft, none, Runs::main, "banner"},
    {"pc_banner", "pcBanner", soft, none, Runs::task, "banner"},
};

bool key_stored(const chat::ReadSecret& read_secret, std::string_view name) {
    return read_secret && read_secret(name).has_value();
}

// The host of a local server's address as typed: the server check puts every
// loopback host as 127.0.0.1, which would make 127.0.0.2 this PC too.
std::optional<std::string> typed_host(std::string_view address) {
    std::string text(chat::trim_space(address));
    if (text.find("://") == std::string::npos) text = "http://" + text;
    auto url = core::url::parse(text);
    if (!url || !url->host) return std::nullopt;
    return url->hostname();
}

}  // namespace

std::span<const PcCommand> pc_commands() { return kCommands; }

const PcCommand* pc_command(std::string_view name) {
    for (const PcCommand& c : kCommands)
        if (c.name == name) return &c;
    return nullptr;
}

core::CommandSpec command_row(std::string_view name, core::Handler handler) {
    const PcCommand* command = pc_command(name);
    return {std::string(name), command ? command->runs : Runs::task, std::move(handler)};
}

std::string actions_off_text() { return core::tr("Turn on Ações no PC in Settings first."); }

std::expected<settings::TextList, std::string> require_pc_actions(
    const settings::SettingsStore& settings) {
    auto folders =
        settings.read([](const settings::Settings& s) -> std::optional<settings::TextList> {
            if (!s.pcActions) return std::nullopt;
            return s.pcFolders;
        });
    if (!folders) return std::unexpected(actions_off_text());
    return std::move(*folders);
}

std::expected<void, std::string> require_screen_permission(const settings::SettingsStore& settings,
                                                           const chat::ReadSecret& read_secret) {
    if (auto on = require_pc_actions(settings); !on) return std::unexpected(std::move(on.error()));
    const settings::Settings copy = settings.snapshot();
    if (copy.pcScreenCloud) return {};
    if (chat_provider_is_local(copy, pc_chat_provider(copy, read_secret), read_secret)) return {};
    return std::unexpected(
        core::tr("Allow screen captures for online AIs in Settings → Ações no PC first."));
}

std::string pc_chat_provider(const settings::Settings& settings,
                             const chat::ReadSecret& read_secret) {
    const std::string& chosen = settings.chatProvider;
    for (std::string_view kept : {"tovel", "openai", "ollama", "custom", "lmstudio", "openrouter"})
        if (chosen == kept) return chosen;
    const bool anthropic = key_stored(read_secret, "anthropic-api-key");
    const bool gemini = key_stored(read_secret, "gemini-api-key");
    if (chosen == "gemini") return anthropic && !gemini ? "claude" : "gemini";
    return !anthropic && gemini ? "gemini" : "claude";
}

bool chat_provider_is_local(const settings::Settings& settings, std::string_view provider,
                            const chat::ReadSecret& read_secret) {
    if (provider == "tovel") return true;
    if (provider != "ollama" && provider != "lmstudio" && provider != "custom") return false;
    auto local = openai_compat::local_provider(settings, provider, read_secret);
    if (!local || !local_chat::check_server_address(local->address)) return false;
    const auto host = typed_host(local->address);
    return host &&
           (*host == "127.0.0.1" || *host == "localhost" || *host == "::1" || *host == "[::1]");
}

std::expected<settings::TextList, std::string> pass_gate(const PcServices& services,
                                                         std::string_view command) {
    const PcCommand* row = pc_command(command);
    const Gate gate = row ? row->gate : Gate::actions;  // a name outside the table stays shut
    switch (gate) {
        case Gate::actions:
            return require_pc_actions(*services.settings);
        case Gate::screen:
            if (auto ok = require_screen_permission(*services.settings, services.chat->read_secret);
                !ok)
                return std::unexpected(std::move(ok.error()));
            return settings::TextList{};
        case Gate::ask:
        case Gate::none:
            return settings::TextList{};
    }
    return settings::TextList{};
}

}  // namespace tovel::pc
