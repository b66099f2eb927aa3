#pragma once
// What travels on the command channel between a page and a native handler.
#include <expected>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"

namespace tovel::core {

// A handler's answer: a JSON value resolves the page's promise, a text rejects it.
using Reply = std::expected<Json, std::string>;

// One call from a page.
struct Invocation {
    std::string command;       // exact, case-sensitive name
    Json args = Json::object();
    std::string window_label;  // the label of the calling window
    // The two raw-body commands receive bytes and the request headers.
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Called exactly once with the answer, from any thread.
using Responder = std::function<void(Reply)>;

// The shell's argument error texts, which name the key and the command.
std::string missing_arg_error(std::string_view command, std::string_view key);
std::string invalid_arg_error(std::string_view command, std::string_view key, std::string_view why);

}  // namespace tovel::core
