#pragma once
// What tovel-hook makes of one run: the mode from its command line, the request
// line from the agent's input, and the decision or status text it prints.
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tovel::hook {

// Objects keep their keys sorted by byte order, at every depth.
using Json = nlohmann::json;

enum class Mode { event, question, consent, statusline };

struct Args {
    Mode mode = Mode::event;
    std::string agent;           // after --agent; empty: none
    std::string fallback_event;  // the first argument that is neither a flag nor empty
};

// The arguments after the program's name.
Args parse_args(std::span<const std::string> args);

// Standard input as the agent gave it, without a leading byte-order mark;
// nothing when it is empty.
std::optional<std::string> input_text(std::string bytes);

// A JSON value of at most 128 levels, or nothing.
std::optional<Json> parse(std::string_view text);

// The longest prefix of at most 2,000 bytes that ends on a character boundary,
// and "…", for a longer string; the string itself otherwise.
std::string cut_string(std::string_view text);
void cut_long_strings(Json& value);

struct EventLine {
    std::string line;  // compact JSON and a line feed
    std::string event;
};
// The request line of the event, question and consent modes.
std::optional<EventLine> build_event_line(std::string_view input, const Args& args);
// The line with `tovel_kind` set.
std::optional<std::string> with_kind(std::string_view line, std::string_view kind);

// The status-line text: "5h 43% · 7d 10%", else the model's display name, else "Claude".
std::string status_text(const Json& input);
// The status-line message for the pipe (its four keys).
std::string status_line_message(const Json& input);

// The decision objects the agent expects, one line of compact JSON each.
std::string permission_decision(bool allow);
std::string consent_denial();
std::string question_decision(const Json& answers, const Json& questions);

// Sends a line over the pipe; returns the reply when one is wanted and comes in time.
using Send = std::function<std::optional<std::string>(const std::string& line, bool want_reply,
                                                      std::chrono::seconds limit)>;
// Prints one line (without its line feed).
using Print = std::function<void(const std::string& line)>;

// One run of the program, whatever the mode; prints at most once.
void run(const Args& args, std::string input, const Send& send, const Print& print);

}  // namespace tovel::hook
