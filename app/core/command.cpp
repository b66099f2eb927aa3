#include "core/command.h"

namespace tovel::core {

std::string missing_arg_error(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_arg_error(std::string_view command, std::string_view key, std::string_view why) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
           std::string(why);
}

}  // namespace tovel::core
