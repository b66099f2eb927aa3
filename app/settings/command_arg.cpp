#include "settings/command_arg.h"

namespace tovel::settings {

std::expected<Settings, std::string> settings_from_command_arg(const core::Invocation& call) {
    constexpr std::string_view kKey = "settings";
    const auto it = call.args.is_object() ? call.args.find(kKey) : call.args.end();
    if (it == call.args.end()) return std::unexpected(core::missing_arg_error(call.command, kKey));
    auto record = settings_from_json_value(*it);
    if (!record) {
        return std::unexpected(core::invalid_arg_error(call.command, kKey, record.error()));
    }
    return record;
}

}  // namespace tovel::settings
