#pragma once
// Local OpenAI-compatible servers: the address the user types in one normal
// form, the one key bound to the custom server's address, a question streamed
// as server-sent events with the text so far shown on the island, and the
// model lists behind the chat settings.
#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "chat/chat.h"
#include "chat/common.h"
#include "chat/openai_compat.h"
#include "core/command.h"
#include "core/json.h"
#include "core/url.h"

namespace tovel::settings {
class SettingsStore;
}

namespace tovel::local_chat {

// Bounds of one streamed answer.
inline constexpr std::size_t kMaxLineBytes = 1'048'576;
inline constexpr std::size_t kMaxAnswerBytes = 4'194'304;
inline constexpr std::uint64_t kDeltaPaceMs = 66;
// What a local server's file block may take.
inline constexpr std::size_t kLocalFileReadBytes = 96'000;
inline constexpr std::size_t kLocalFileChars = 24'000;

// Stores a credential entry; an empty value deletes it. The store's failure text.
using WriteSecret = std::function<std::expected<void, std::string>(std::string_view name, std::string_view value)>;

inline constexpr std::string_view kBoundKeyEntry = "openai-compatible-key";

// ---- Addresses and the bound key

// The typed address in its normal form: http(s), no user name or password, a
// server on this computer as 127.0.0.1, the path without a trailing "/",
// "/api" or "/v1", no query or fragment. Otherwise the text to show.
std::expected<core::url::Url, std::string> check_server_address(std::string_view typed);
// Whether the address's host is this computer.
bool is_loopback_host(const core::url::Url& url);
// A key may go to this address: over https, or to this computer.
bool key_allowed(const core::url::Url& url);
// The address's text with every trailing "/" removed.
std::string without_trailing_slash(const core::url::Url& url);
// The custom server's stored key when it was bound to exactly this address
// and may go there; none on every problem.
std::optional<std::string> bound_key_for(const core::url::Url& url, const chat::ReadSecret& read_secret);
// Binds the key to the address (local_set_key): nothing, or the text to show.
std::expected<void, std::string> local_set_key(std::string_view typed_url, std::string_view key,
                                               const WriteSecret& write_secret);

// ---- Streaming

// The provider's address checked, or why it cannot be asked.
std::expected<core::url::Url, std::string> local_server_url(const openai_compat::LocalProvider& provider);
std::string unreachable_message(const core::url::Url& url);

struct ServerError {
    std::string message;
};
using SseEvent = std::variant<std::monostate, std::string, ServerError>;
// One line of the event stream: a piece of the answer (possibly empty), the
// server's error message, or nothing.
SseEvent parse_sse_line(std::string_view line);
// The text without its closed reasoning blocks (and without what stands
// before a closing tag that has no opening one), trimmed.
std::string strip_think(std::string_view text);
// What the island shows while the answer streams: reasoning still open is hidden.
std::string visible_text(std::string_view text);

// The file block of a question to a local server (read from the inbox file).
std::string local_file_block(const chat::FileContext& context, const std::filesystem::path& file);

// One question streamed from a local server; `chat-delta` carries the text so
// far to the island at most every 66 ms on the services' clock, and once more
// at the end.
asio::awaitable<chat::ChatResult> stream_local_chat(const openai_compat::CompatServices& services,
                                                    std::string query, std::optional<chat::ChatContext> context,
                                                    core::Host& host, chat::Chat& chat,
                                                    openai_compat::LocalProvider provider, std::string model);

// ---- Model lists

struct ModelEntry {
    std::string id;
    std::string label;
    std::int64_t created = 0;
    bool free = false;
};
std::optional<ModelEntry> parse_model_entry(const openai_compat::CloudProvider& provider, const core::Json& element);
// [{"id", "label"}], filtered and in the provider's order.
core::Json cloud_model_list(const openai_compat::CloudProvider& provider, const core::Json& response);
bool is_chat_model_name(std::string_view id);
asio::awaitable<std::expected<std::vector<std::string>, std::string>> local_model_list(
    const openai_compat::CompatServices& services, const core::url::Url& url, std::optional<std::string> key);

asio::awaitable<std::expected<core::Json, std::string>> chat_models(const openai_compat::CompatServices& services,
                                                                    settings::Settings settings, std::string provider);
asio::awaitable<std::expected<core::Json, std::string>> local_connect(const openai_compat::CompatServices& services,
                                                                      std::string provider, std::string url);

// local_set_key on the main thread; chat_models and local_connect as tasks on `io`.
std::vector<core::CommandSpec> command_rows(std::shared_ptr<settings::SettingsStore> settings,
                                            std::shared_ptr<const openai_compat::CompatServices> services,
                                            WriteSecret write_secret, asio::io_context::executor_type io);

}  // namespace tovel::local_chat
