#pragma once
// What travels on the command channel between a page and a native handler.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace tovel::core {

// A handler's answer: a JSON value resolves the page's promise, a text rejects it.
using Reply = std::expected<Json, std::string>;

// An error that carries more than its text: a short code and data for the
// page, such as the undo records of what a failed command had already done.
// It travels as a Reply's error in a packed text that the pages' bridge
// unpacks (the thrown Error gets the text as its message, `code`, and each
// key of `data`); `error_text` gives every other reader the text alone.
struct CommandError {
    std::string code;
    std::string text;
    Json data = Json::object();
};
std::string packed_error(const CommandError& error);
// The error a packed text holds; none for a plain text.
std::optional<CommandError> unpack_error(std::string_view error);
// The text of an error answer, packed or plain.
std::string error_text(std::string_view error);

// One call from a page.
struct Invocation {
    std::string command;       // exact, case-sensitive name
    Json args = Json::object();
    std::string window_label;  // the label of the calling window
    // The two raw-body commands receive bytes and the request headers; `raw`
    // tells such a call (whose body may be empty) from one with JSON arguments.
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool raw = false;
};

// Called exactly once with the answer, from any thread.
using Responder = std::function<void(Reply)>;

// Where a command's handler runs: on the main thread, or as a task on the
// asynchronous runtime (its blocking parts then go to the blocking pool).
enum class Runs { main, task };

// The windows whose pages may call a command. Remote windows have no channel
// at all; among the own windows a command that acts on one window, or belongs
// to one page's feature, answers only that window's page.
enum class Callers : unsigned {
    island = 1,           // the island window
    settings = 2,         // the settings window
    island_settings = 3,  // either of the two
    own = 0xFFFFFFFF,     // any own page
};

// Whether the page of the window with that label may call a command open to `callers`.
bool may_call(Callers callers, std::string_view window_label);

// The answer to a page that may not call the command.
std::string caller_refused_error(std::string_view command, std::string_view window_label);

// A handler answers through the responder exactly once; it may keep it and
// answer later from another thread.
using Handler = std::function<void(const Invocation&, Responder)>;

// One row of the command table. Each feature hands its rows to the dispatcher.
struct CommandSpec {
    std::string name;
    Runs runs;
    Handler handler;
    // Taken from the command catalog by the dispatcher; a row the catalog does
    // not know (a test's) is open to any own page.
    Callers callers = Callers::own;
};

// The shell's argument error texts, which name the key and the command.
std::string missing_arg_error(std::string_view command, std::string_view key);
std::string invalid_arg_error(std::string_view command, std::string_view key, std::string_view why);

// How those texts name the value that was given: "integer `3`", "string \"a\"", "map".
std::string describe_arg(const Json& v);

}  // namespace tovel::core
