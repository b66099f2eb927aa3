#include "core/command.h"

namespace tovel::core {

namespace {
// A record separator first: no error text of the program starts with one.
constexpr std::string_view kPacked = "\x1etovel-error:";
}  // namespace

std::string packed_error(const CommandError& error) {
    Json body = Json::object();
    body["code"] = error.code;
    body["text"] = error.text;
    body["data"] = error.data.is_object() ? error.data : Json::object();
    return std::string(kPacked) + json_text(body);
}

std::optional<CommandError> unpack_error(std::string_view error) {
    if (!error.starts_with(kPacked)) return std::nullopt;
    auto body = parse_json(error.substr(kPacked.size()));
    if (!body || !body->is_object() || !(*body)["code"].is_string() || !(*body)["text"].is_string())
        return std::nullopt;
    CommandError out{(*body)["code"].get<std::string>(), (*body)["text"].get<std::string>()};
    if ((*body)["data"].is_object()) out.data = (*body)["data"];
    return out;
}

std::string error_text(std::string_view error) {
    if (auto packed = unpack_error(error)) return std::move(packed->text);
    return std::string(error);
}

std::string missing_arg_error(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_arg_error(std::string_view command, std::string_view key, std::string_view why) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
           std::string(why);
}

std::string describe_arg(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "boolean `" + v.dump() + "`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "integer `" + v.dump() + "`";
        case Json::value_t::number_float:
            return "floating point `" + v.dump() + "`";
        case Json::value_t::string:
            return "string " + v.dump();
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "a value";
    }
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
