#pragma once
// What the chat's provider paths share: the context a question is about, the
// reply, the conversation histories, the services a request goes out through,
// the error texts of failed API calls and the chat system prompt.
#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/command.h"
#include "core/http.h"
#include "core/json.h"

namespace tovel::chat {

// A file on this PC: its display name and its full path.
struct FileContext {
    std::string name;
    std::string path;
};

// A window of another program; `url` is the page address of a browser.
struct WindowContext {
    std::string app_name;
    std::string title;
    std::optional<std::string> url;
};

using ChatContext = std::variant<FileContext, WindowContext>;

// The command argument `key`: absent or null is no context; an object tagged by
// `kind` ("file" or "window") with its required string members, else the
// shell's argument error.
std::expected<std::optional<ChatContext>, std::string> read_chat_context(
    const core::Invocation& inv, std::string_view key);

// "Context — App: {}, Window: {}", and ", URL: {}" when the window has one.
std::string context_line(const WindowContext& window);

struct Source {
    std::string title;
    std::string url;
    bool operator==(const Source&) const = default;
};

inline constexpr std::size_t kMaxSources = 6;

// The first entry of each address in the order given, none with an empty
// address, at most six.
std::vector<Source> dedupe_sources(std::vector<Source> sources);

struct ChatReply {
    std::string text;
    std::optional<std::string> via;  // "Gemini" when it stood in for the built-in model
    bool searched = false;
    std::vector<Source> sources;
};

// {text, via (only when set), searched, sources}.
core::Json to_json(const ChatReply& reply);

using ChatResult = std::expected<ChatReply, std::string>;

// A conversation kept as JSON messages under its own mutex; each operation
// holds the lock for its own duration only, never across a request.
class History {
  public:
    History() = default;
    History(const History&) = delete;
    History& operator=(const History&) = delete;

  private:
    friend bool history_is_empty(const History&);
    friend void history_push(History&, core::Json);
    friend core::Json history_messages(const History&);
    friend void history_pop(History&);
    friend void history_clear(History&);
    friend void history_replace(History&, std::vector<core::Json>);

    mutable std::mutex mutex_;
    std::vector<core::Json> messages_;
};

bool history_is_empty(const History& history);
void history_push(History& history, core::Json message);
// A copy of the whole list as one JSON array.
core::Json history_messages(const History& history);
// Removes the last message; nothing on an empty list.
void history_pop(History& history);
void history_clear(History& history);
void history_replace(History& history, std::vector<core::Json> messages);

// The conversation of the OpenAI-compatible and local providers.
struct Chat {
    std::mutex mutex;
    std::vector<core::Json> messages;  // as sent, attachments included
    std::vector<core::Json> plain;     // {role, content} with text only
    std::optional<std::string> provider;
    std::uint64_t generation = 0;
};

// The stored text of a credential entry; nothing when it is missing or empty.
using ReadSecret = std::function<std::optional<std::string>(std::string_view name)>;

// The services' base addresses: Anthropic's API host, and Gemini's models
// address (ending in "/v1beta/models").
struct Endpoints {
    std::string anthropic = "https://api.anthropic.com";
    std::string gemini = "https://generativelanguage.googleapis.com/v1beta/models";
};

// The public addresses; a test build also reads TOVEL_TEST_ANTHROPIC_URL and
// TOVEL_TEST_GEMINI_URL, so that process tests can point it at loopback servers.
Endpoints endpoints_from_env();

// What a chat request goes out through.
struct Services {
    ReadSecret read_secret;
    Endpoints endpoints;
    std::shared_ptr<core::http::Client> http;
};

// The English/Portuguese texts of failed API calls, by the interface language.
std::string network_error_text(std::string_view error);
std::string api_status_error_text(std::string_view service, int status, std::string_view message);
std::string bad_response_text(std::string_view error);
std::string missing_key_text();
std::string unexpected_response_text();
std::string no_response_text();

// The system prompt of the Anthropic chat and the Gemini chat's system instruction.
extern const std::string_view kChatSystemPrompt;

// The whole body of an answer (the services' answers are single JSON documents).
asio::awaitable<std::expected<std::string, core::http::Error>> read_whole_body(
    core::http::Response response);

// Removes Unicode white space at both ends.
std::string_view trim_space(std::string_view text);
// The first `count` characters (Unicode scalar values) of valid UTF-8 text.
std::string first_chars(std::string_view text, std::size_t count);
// The first 200 characters of an error body, decoded with invalid UTF-8 replaced.
std::string body_start(std::string_view body);

// Logs and answers the error of a command whose task ended by an exception,
// worded as the dispatcher words a handler's.
void answer_task_failure(std::string_view command, std::exception_ptr error,
                         const core::Responder& respond);

}  // namespace tovel::chat
