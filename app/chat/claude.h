#pragma once
// The Claude path of the chat: one question to Anthropic's Messages API with
// its server-side web search, the conversation kept in claude::Chat, the
// answer's cited pages as sources.
#include <asio/awaitable.hpp>
#include <optional>
#include <string>

#include "chat/common.h"

namespace tovel::claude {

// The Anthropic conversation: messages {role, content} in the Messages API's form.
class Chat : public chat::History {};

inline constexpr int kMaxTokens = 4096;
inline constexpr std::chrono::seconds kRequestLimit{90};

// The request body: model, max_tokens, system, tools, fallbacks, messages.
core::Json request_body(const std::string& model, core::Json messages);

// One question; the reply has no `via`. A failure leaves the history as it was,
// except an answer without text, which keeps both messages.
asio::awaitable<chat::ChatResult> ask_claude(const chat::Services& services, std::string query,
                                             std::optional<chat::ChatContext> context,
                                             Chat& history, std::string model);

}  // namespace tovel::claude
