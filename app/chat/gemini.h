#pragma once
// Gemini: the program's requests to the generateContent method (one model, a
// list of models within a time budget, structured answers) and the Gemini path
// of the chat with search grounding and its fallback models.
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "chat/common.h"

namespace tovel::gemini {

// The Gemini conversation: contents {role "user" or "model", parts}.
class GeminiChat : public chat::History {};

struct GeminiFailure {
    std::optional<std::uint16_t> status;  // the HTTP status; 504 for a time-out
    std::string text;                     // ready to show
    bool operator==(const GeminiFailure&) const = default;
};

using GeminiOutcome = std::expected<core::Json, GeminiFailure>;

// 500, 502, 503 and 504: the model is busy.
bool is_busy(const GeminiFailure& failure);

inline constexpr std::chrono::seconds kConnectLimit{15};
inline constexpr std::chrono::seconds kRequestLimit{60};
// What each model but the last of a timed list may take.
inline constexpr std::chrono::seconds kAttemptLimit{7};

// One request to one model; writes one log line
// "gemini <model> search=<true|false> -> <outcome> in <ms> ms".
asio::awaitable<GeminiOutcome> gemini_request(const chat::Services& services, std::string key,
                                              std::string model, core::Json body);

// The models in turn within `budget`, moving on while the service is busy;
// each but the last has `attempt_limit`.
asio::awaitable<GeminiOutcome> gemini_request_timed(
    const chat::Services& services, std::chrono::milliseconds budget,
    std::vector<std::string> models, std::string key, core::Json body,
    std::chrono::milliseconds attempt_limit = kAttemptLimit);

// A one-shot question answered with JSON of `schema`: the parsed answer, or
// {"texto": "", "comando": "nenhum"} when it does not parse; a failure's text.
asio::awaitable<std::expected<core::Json, std::string>> gemini_structured(
    const chat::Services& services, core::Json parts, std::vector<std::string> models,
    std::string instruction, core::Json schema);

// The texts of parts that are not thoughts.
std::vector<std::string> gemini_answer_text(const core::Json& parts);
// Every string `text` member, thoughts included.
std::vector<std::string> gemini_part_texts(const core::Json& items);

// The chat's fallback models, in order.
inline constexpr std::string_view kFallbackModels[] = {"gemini-3.7-flash", "gemini-3.5-flash-lite"};

// Set once Gemini has refused the search tool; never cleared during the run.
bool grounding_refused();
void clear_grounding_refused_for_test();

// One chat turn; the reply has no `via`. A failure leaves the history as it was.
asio::awaitable<chat::ChatResult> ask_gemini(const chat::Services& services, std::string query,
                                             std::optional<chat::ChatContext> context,
                                             GeminiChat& history, std::string model);

}  // namespace tovel::gemini
