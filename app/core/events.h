#pragma once
// Events addressed to the island window, and shortcut actions sent there.
#include <expected>
#include <string>
#include <string_view>

#include "core/json.h"

namespace tovel::core {

class Host;

inline constexpr std::string_view kIslandLabel = "island";

// Sends the event to the label "island" (and to listeners for any target). A
// missing island window is no error; a bad event name or a failed delivery is
// the shell's error.
std::expected<void, std::string> emit_island(Host& host, std::string_view event,
                                             const Json& payload);
// The text form: the page receives the text as a JSON string.
std::expected<void, std::string> emit_island_text(Host& host, std::string_view event,
                                                  std::string_view text);

// Logs "shortcut <action>", then sends the event "shortcut" with the action's
// name to the island; the sending's result is dropped.
void fire_shortcut(Host& host, std::string_view action);

}  // namespace tovel::core
