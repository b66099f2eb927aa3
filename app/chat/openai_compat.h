#pragma once
// The chat through services and servers that speak the OpenAI chat-completions
// protocol: three cloud providers asked with one plain request, the local
// servers the user connects and the built-in model, both asked with a streamed
// request (chat/local_chat.h). Also the small pieces other features share:
// the model chosen for a provider, the provider tables, the request limits of
// one server, address joining and the answer text of a completion.
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chat/chat.h"
#include "chat/common.h"
#include "core/http.h"
#include "core/json.h"
#include "core/url.h"

namespace tovel::local_ai {
class Clock;
class LocalAi;
}  // namespace tovel::local_ai

namespace tovel::openai_compat {

struct CloudProvider {
    std::string_view id;            // as in chatProvider and the keys of chatModels
    std::string_view display_name;  // {name} of the messages
    std::string_view base_url;      // https, the provider's public API host and a fixed path
    std::string_view secret_name;
    std::string_view models_path;   // joined to base_url
    std::string_view default_model;
    std::span<const std::string_view> excluded_words;  // lower case; such models are not offered
    std::string_view max_tokens_field;
};

// "openai", "google" and "openrouter", in this order.
std::span<const CloudProvider> cloud_providers();
// The row of exactly that id, or none.
const CloudProvider* cloud_provider(std::string_view id);

// How to reach one local server for one request.
struct LocalProvider {
    std::string address;  // as the settings hold it, not yet checked
    std::optional<std::string> key;
    std::optional<std::uint32_t> slot;  // sent as id_slot
    std::string id;                     // "ollama", "lmstudio", "custom", "tovel"
    std::string display_name;           // English; shown through tr
};

// The provider's entry of chatModels, trimmed, when it is not blank; else the
// cloud provider's default model; else the empty text (no model chosen).
std::string chat_model_for(const std::map<std::string, std::string>& chat_models, std::string_view id);

// "ollama", "lmstudio" and "custom" from the settings; the custom server's
// key is the one bound to its address. None for any other id.
std::optional<LocalProvider> local_provider(const settings::Settings& settings, std::string_view id,
                                            const chat::ReadSecret& read_secret);

// The limits of requests to one server. A server on this computer is reached
// straight, never through a proxy.
struct ServerClient {
    std::chrono::seconds limit;    // the whole request
    std::chrono::seconds connect;  // the smaller of `limit` and 10 s
    bool no_proxy = false;
    core::http::Request request(std::string method, std::string url) const;
};
ServerClient http_client_for(const core::url::Url& url, std::chrono::seconds seconds);

// `base` without its trailing "/", one "/", and `path` without its leading "/".
std::string join_url(std::string_view base, std::string_view path);
// The base read as an absolute address, joined with the path and read again.
std::expected<core::url::Url, std::string> endpoint_url(std::string_view base, std::string_view path);

// The value at the path of member names and array indexes, or null.
const core::Json* json_at(const core::Json& root, std::initializer_list<std::string_view> path);
// The text at that path, when there is one.
std::optional<std::string> json_text_at(const core::Json& root, std::initializer_list<std::string_view> path);

// "/choices/0/message/content", trimmed; empty when missing or not a text.
std::string openai_answer_text(const core::Json& completion);

// What a request sees of chat::Chat: copies taken under its lock.
struct HistoryView {
    std::optional<std::string> provider;
    std::vector<core::Json> messages;
    std::uint64_t generation = 0;
    bool first = false;  // nothing said yet in this conversation
};

// The view for a provider; another provider's messages first give way to the
// plain conversation, so that it continues without their attachments.
HistoryView history_for(chat::Chat& chat, std::string_view id);
// The question as the plain conversation keeps it.
std::string history_text(bool first, const std::optional<chat::ChatContext>& context, std::string_view query);
// Records an answered question, unless the chat was reset, resumed or switched
// to another provider while it ran.
void record_turn(chat::Chat& chat, const HistoryView& view, core::Json user, core::Json assistant,
                 std::string plain_user, std::string answer);

// The text of a cloud provider's refusal with that HTTP status.
std::string status_message(const CloudProvider& provider, int status, std::string_view detail);

// The assistant's system prompt of these providers.
extern const std::string_view kSystemPrompt;

// What these paths go out through.
struct CompatServices {
    chat::ReadSecret read_secret;
    std::shared_ptr<core::http::Client> http;
    std::weak_ptr<local_ai::LocalAi> local_ai;  // the built-in model's server, owned by the program
    std::shared_ptr<local_ai::Clock> clock;       // paces the streamed pieces
    // When set, replaces the scheme and host of the cloud providers' addresses.
    std::optional<std::string> cloud_origin;
};

// The address of a cloud provider's API, with cloud_origin applied.
std::string cloud_base_url(const CompatServices& services, const CloudProvider& provider);

// One question through the built-in model, a cloud provider or a local server.
asio::awaitable<chat::ChatResult> compat_chat(const CompatServices& services, chat::CompatQuestion question);

// The chat core's seam, filled.
chat::CompatChat make_compat_chat(std::shared_ptr<const CompatServices> services);

}  // namespace tovel::openai_compat
