#include "pc/places.h"

#include <string>
#include <utility>

#include "ai/local_ai.h"
#include "chat/openai_compat.h"
#include "core/http.h"
#include "pc/paths.h"
#include "platform/env.h"
#include "settings/store.h"

namespace tovel::pc {

namespace {

// A folder whose name is not UTF-8 is still shown, with U+FFFD in place of
// the bad bytes, rather than failing the whole answer.
std::string lossy(const std::string& path) { return core::http::decode_utf8_lossy(path); }

std::string model_of(const settings::Settings& s, const std::string& provider) {
    if (provider == "tovel") return "";
    if (provider == "claude") return s.model;
    if (provider == "gemini") return s.geminiModel;
    return openai_compat::chat_model_for(s.chatModels, provider);
}

}  // namespace

core::Json pc_places(const PcServices& services) {
    const settings::Settings copy = services.settings->snapshot();
    const auto& read_secret = services.chat->read_secret;

    core::Json folders = core::Json::array();
    for (const auto& [key, path] : known_user_folders())
        folders.push_back(core::Json::array({key, lossy(path.string())}));
    core::Json roots = core::Json::array();
    for (const std::string& root : allowed_roots(copy.pcFolders)) roots.push_back(lossy(root));

    const std::string provider = pc_chat_provider(copy, read_secret);
    std::string screen = "try";
    bool thousandths = false;
    if (provider == "tovel") {
        const local_ai::CatalogueModel& row = local_ai::catalogue_model(copy.aiModel);
        screen = row.screen ? "yes" : "no";
        thousandths = row.thousandth_coords;
    } else if (provider == "claude" || provider == "gemini" || provider == "openai") {
        screen = "yes";
    }

    core::Json out = core::Json::object();
    out["profile"] = lossy(platform::env_var("USERPROFILE").value_or(""));
    out["folders"] = std::move(folders);
    out["roots"] = std::move(roots);
    out["provider"] = provider;
    out["model"] = model_of(copy, provider);
    out["screen"] = std::move(screen);
    out["cloud"] = !chat_provider_is_local(copy, provider, read_secret);
    out["coords"] = thousandths ? "thousandths" : "pixels";
    return out;
}

std::vector<core::CommandSpec> places_command_rows(std::shared_ptr<const PcServices> services) {
    std::vector<core::CommandSpec> rows;
    rows.push_back(
        command_row("pc_places", [services](const core::Invocation&, core::Responder respond) {
            respond(pc_places(*services));
        }));
    return rows;
}

}  // namespace tovel::pc
