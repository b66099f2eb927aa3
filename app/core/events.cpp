#include "core/events.h"

#include "core/host.h"
#include "core/log.h"

namespace tovel::core {

std::expected<void, std::string> emit_island(Host& host, std::string_view event,
                                             const Json& payload) {
    return host.emit_to(kIslandLabel, event, payload);
}

std::expected<void, std::string> emit_island_text(Host& host, std::string_view event,
                                                  std::string_view text) {
    return emit_island(host, event, Json(std::string(text)));
}

void fire_shortcut(Host& host, std::string_view action) {
    write_log("shortcut " + std::string(action));
    (void)emit_island_text(host, "shortcut", action);
}

}  // namespace tovel::core
