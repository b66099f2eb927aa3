#include "core/command.h"

namespace tovel::core {

std::string missing_arg_error(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_arg_error(std::string_view command, std::string_view key, std::string_view why) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
           std::string(why);
}

bool may_call(Callers callers, std::string_view window_label) {
    unsigned window = 0;
    if (window_label == "island")
        window = static_cast<unsigned>(Callers::island);
    else if (window_label == "settings")
        window = static_cast<unsigned>(Callers::settings);
    if (callers == Callers::own) return true;
    return (static_cast<unsigned>(callers) & window) != 0;
}

std::string caller_refused_error(std::string_view command, std::string_view window_label) {
    return "command " + std::string(command) + " is not open to the window " +
           (window_label.empty() ? std::string("without a label") : std::string(window_label));
}

}  // namespace tovel::core
