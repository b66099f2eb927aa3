#pragma once
// The one model turn behind the pages' PC-action loop: a system prompt and
// the whole conversation so far (texts, each with at most one screen capture)
// sent to the AI chosen for the chat, asking for a JSON answer where the
// service allows it. Nothing is kept between turns.
#include <asio/awaitable.hpp>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"
#include "core/http.h"
#include "core/json.h"
#include "pc/pc.h"
#include "settings/settings.h"

namespace tovel::pc {

// Answers are read into memory up to this many bytes.
inline constexpr std::size_t kModelBodyLimit = 8'388'608;
inline constexpr int kModelMaxTokens = 2048;

// One element of `messages`.
struct Msg {
    std::string role;  // "assistant" for the model's own; any other is the user
    std::string text;
    std::optional<std::string> image;  // a PNG as base64, no data-URL prefix
};

// The command's `messages`: a list of objects with string `role` and `text`
// and an optional string (or null) `image`; otherwise the shell's argument error.
std::expected<std::vector<Msg>, std::string> read_messages(const core::Invocation& inv,
                                                           std::string_view key);

// OpenAI style, the system prompt first (also the built-in model's).
core::Json build_chat_messages(std::string_view system, const std::vector<Msg>& messages);
// Anthropic's `messages` (the image block before the text).
core::Json anthropic_messages(const std::vector<Msg>& messages);
// Gemini's `contents` (the image part before the text).
core::Json gemini_contents(const std::vector<Msg>& messages);

// "429 Too Many Requests" and the like; the bare code for one without a phrase.
std::string status_with_reason(int status);

// Sends the request and reads the reply, capped: the parsed JSON of a 2xx
// reply, else the text that answers the page ("{label} {code} {reason}:
// {detail}" for a refusal).
asio::awaitable<std::expected<core::Json, std::string>> send_model_request(
    core::http::Client& http, core::http::Request request, std::string label);

// The turn itself, after pc_ask's checks; the trimmed answer.
asio::awaitable<std::expected<std::string, std::string>> pc_ask_turn(const PcServices& services,
                                                                     std::string system,
                                                                     std::vector<Msg> messages,
                                                                     settings::Settings settings,
                                                                     bool text_only);

// pc_ask: the switch (unless `tovel_only` and no image), the turn and its log line.
asio::awaitable<std::expected<std::string, std::string>> pc_ask(const PcServices& services,
                                                                std::string system,
                                                                std::vector<Msg> messages,
                                                                bool tovel_only);

}  // namespace tovel::pc
