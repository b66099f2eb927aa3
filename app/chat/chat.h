#pragma once
// The island's assistant chat: the route of a question to its provider, the
// three conversations kept for the run, the saved chats, the chat's title and
// whether it can search the web; and the chat's command rows.
#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/claude.h"
#include "chat/common.h"
#include "chat/gemini.h"
#include "core/command.h"
#include "core/host.h"
#include "settings/settings.h"

namespace tovel::settings {
class SettingsStore;
}

namespace tovel::chat {

// The three conversations, each created empty and kept for the whole run.
struct Histories {
    std::shared_ptr<claude::Chat> claude = std::make_shared<claude::Chat>();
    std::shared_ptr<gemini::GeminiChat> gemini = std::make_shared<gemini::GeminiChat>();
    std::shared_ptr<Chat> other = std::make_shared<Chat>();
};

// A question for the OpenAI-compatible and local providers, the built-in model included.
struct CompatQuestion {
    std::string query;
    std::optional<ChatContext> context;
    core::Host& host;  // for the streamed pieces of local answers
    Chat& chat;
    settings::Settings settings;
};
using CompatChat = std::function<asio::awaitable<ChatResult>(CompatQuestion question)>;

// Until the OpenAI-compatible providers are built: every such question fails.
CompatChat unavailable_compat_chat();

// "tovel", "openai", "ollama", "custom", "lmstudio" and "openrouter", exactly.
bool is_openai_compatible_provider(std::string_view provider);

// Everything a chat question needs besides its own arguments.
struct ChatDeps {
    std::shared_ptr<Services> services;
    CompatChat compat_chat;
    core::Host& host;
};

// Routes one question: the built-in model (Gemini standing in when it fails and
// a Gemini key is stored), an OpenAI-compatible provider, Gemini or Claude.
asio::awaitable<ChatResult> ask_chat(const ChatDeps& deps, std::string query,
                                     std::optional<ChatContext> context,
                                     settings::Settings settings, Histories histories);

// The first line of a title answer, cleaned of quotes, marks and a "Title:"
// prefix, at most 60 characters.
std::string clean_title(std::string_view answer);

// The title question for a conversation's first question and answer.
std::string title_request(std::string_view question, std::string_view answer);

// Whether the chosen provider's route can search the web now.
bool can_search(std::string_view provider, const ReadSecret& read_secret);

// Keeps the alternating user/assistant turns that a resumed chat continues from.
struct PlainTurn {
    std::string role;
    std::string content;
    bool operator==(const PlainTurn&) const = default;
};
std::vector<PlainTurn> normalise_turns(const std::vector<PlainTurn>& turns);

void reset_histories(const Histories& histories);
void resume_histories(const Histories& histories, const std::vector<PlainTurn>& turns);

// chats.json in the roaming data folder.
core::Json load_chats();
std::optional<std::string> save_chats(const core::Json& data);

// chat_send and chat_title run as tasks on `io`; the others on the main thread.
std::vector<core::CommandSpec> command_rows(std::shared_ptr<settings::SettingsStore> settings,
                                            Histories histories,
                                            std::shared_ptr<const ChatDeps> deps,
                                            asio::io_context::executor_type io);

}  // namespace tovel::chat
