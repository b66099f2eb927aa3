#pragma once
// Reply suggestions and summaries of a WhatsApp chat by the built-in local
// model: nothing of the conversation leaves the PC.
#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"
#include "core/json.h"

namespace tovel::local_ai {
class LocalAi;
}

namespace tovel::whatsapp {

// The newest part of a conversation the model reads, in characters.
inline constexpr std::size_t kConvoChars = 12'000;
inline constexpr std::uint32_t kSuggestTokens = 200;
inline constexpr std::uint32_t kSummaryTokens = 600;
inline constexpr std::size_t kReplyChars = 120;

std::string_view suggest_prompt();
std::string_view summary_prompt();
core::Json suggest_schema();
core::Json summary_schema();

// The last 12,000 characters (Unicode scalar values): the newest messages stay.
std::string keep_last_chars(std::string_view convo);
// The first three texts of the answer's "respostas", each trimmed and cut to
// 120 characters; those not texts or then empty are skipped.
std::vector<std::string> first_replies(const core::Json& answer);

// "noAi" without the model server or the default model; "noAnswer" without a
// usable text; else the local model's own error text.
asio::awaitable<core::Reply> wa_suggest(std::shared_ptr<local_ai::LocalAi> ai, std::string convo);
asio::awaitable<core::Reply> wa_summary(std::shared_ptr<local_ai::LocalAi> ai, std::string convo);

// The rows of wa_suggest and wa_summary.
std::vector<core::CommandSpec> suggest_command_rows(std::shared_ptr<local_ai::LocalAi> ai);

}  // namespace tovel::whatsapp
