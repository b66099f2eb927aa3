#include "chat/claude.h"

#include <filesystem>
#include <utility>

#include "chat/attachment.h"
#include "core/base64.h"
#include "core/content_blocks.h"
#include "core/text.h"

namespace tovel::claude {

namespace fs = std::filesystem;
using chat::ChatResult;
using core::Json;

namespace {

Json text_block(std::string text) {
    Json block = Json::object();
    block["type"] = "text";
    block["text"] = std::move(text);
    return block;
}

Json base64_block(std::string_view type, std::string_view media_type, std::string_view bytes) {
    Json source = Json::object();
    source["type"] = "base64";
    source["media_type"] = media_type;
    source["data"] = core::encode_base64(bytes);
    Json block = Json::object();
    block["type"] = type;
    block["source"] = std::move(source);
    return block;
}

std::string_view image_type(std::string_view ext) {
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "png") return "image/png";
    if (ext == "gif") return "image/gif";
    if (ext == "webp") return "image/webp";
    return {};
}

// The blocks of a file in the inbox: its content when it can go, then its name.
void add_file_blocks(Json& blocks, const fs::path& file, const chat::FileContext& context) {
    const std::string ext = chat::lower_extension(context.path);
    if (auto media = image_type(ext); !media.empty()) {
        if (auto bytes = chat::read_file_capped(file, chat::kMaxImageBytes))
            blocks.push_back(base64_block("image", media, *bytes));
    } else if (ext == "pdf") {
        const std::size_t cap = chat::max_bytes_for_base64(chat::kAnthropicRequestBytes);
        if (auto bytes = chat::read_file_capped(file, cap))
            blocks.push_back(base64_block("document", "application/pdf", *bytes));
    } else if (auto text = chat::read_text_file(file)) {
        blocks.push_back(text_block("File contents:\n" + *text));
    }
    blocks.push_back(text_block("File: " + context.name));
}

// The body's error → message, when the body is an object with an object `error`.
std::optional<std::string> error_message(const std::string& text) {
    auto parsed = core::parse_json(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto error = parsed->find("error");
    if (error == parsed->end() || !error->is_object()) return std::nullopt;
    auto message = error->find("message");
    if (message == error->end() || !message->is_string()) return std::nullopt;
    return message->get<std::string>();
}

std::vector<chat::Source> cited_sources(const Json& content) {
    std::vector<chat::Source> sources;
    for (const Json& block : content) {
        if (!block.is_object()) continue;
        auto citations = block.find("citations");
        if (citations == block.end() || !citations->is_array()) continue;
        for (const Json& c : *citations) {
            if (!c.is_object()) continue;
            auto url = c.find("url");
            if (url == c.end() || !url->is_string()) continue;
            auto title = c.find("title");
            std::string address = url->get<std::string>();
            sources.push_back(
                {title != c.end() && title->is_string() ? title->get<std::string>() : address,
                 address});
        }
    }
    return chat::dedupe_sources(std::move(sources));
}

bool searched_web(const Json& content) {
    for (const Json& block : content) {
        if (block.is_object() && block.value("type", Json()) == "web_search_tool_result")
            return true;
    }
    return false;
}

}  // namespace

Json request_body(const std::string& model, Json messages) {
    Json tool = Json::object();
    tool["type"] = "web_search_20260209";
    tool["name"] = "web_search";
    tool["max_uses"] = 5;
    Json body = Json::object();
    body["model"] = model;
    body["max_tokens"] = kMaxTokens;
    body["system"] = chat::kChatSystemPrompt;
    body["tools"] = Json::array({std::move(tool)});
    body["fallbacks"] = "default";
    body["messages"] = std::move(messages);
    return body;
}

asio::awaitable<ChatResult> ask_claude(const chat::Services& services, std::string query,
                                       std::optional<chat::ChatContext> context, Chat& history,
                                       std::string model) {
    auto key = services.read_secret("anthropic-api-key");
    if (!key) co_return std::unexpected(chat::missing_key_text());

    Json blocks = Json::array();
    if (context) {
        if (const auto* window = std::get_if<chat::WindowContext>(&*context)) {
            if (history_is_empty(history))
                blocks.push_back(text_block(chat::context_line(*window)));
        } else if (const auto* file = std::get_if<chat::FileContext>(&*context)) {
            auto path = chat::inbox_file(*file);
            if (!path) co_return std::unexpected(std::move(path.error()));
            add_file_blocks(blocks, *path, *file);
        }
    }
    blocks.push_back(text_block(std::move(query)));
    Json user = Json::object();
    user["role"] = "user";
    user["content"] = std::move(blocks);
    history_push(history, std::move(user));

    core::http::Request request;
    request.method = "POST";
    request.url = services.endpoints.anthropic + "/v1/messages";
    request.header("x-api-key", *key)
        .header("anthropic-version", "2023-06-01")
        .header("anthropic-beta", "server-side-fallback-2026-07-01")
        .header("content-type", "application/json");
    request.body = request_body(model, history_messages(history))
                       .dump(-1, ' ', false, Json::error_handler_t::replace);
    // One limit for the whole exchange: the service says nothing until its answer is whole.
    request.connect_timeout = kRequestLimit;
    request.timeout = kRequestLimit;
    request.idle_timeout = std::chrono::milliseconds(0);

    auto fail = [&history](std::string text) -> ChatResult {
        history_pop(history);
        return std::unexpected(std::move(text));
    };

    auto response = co_await services.http->send(std::move(request));
    if (!response) co_return fail(chat::network_error_text(response.error().text));
    const int status = response->status();
    auto bytes = co_await chat::read_whole_body(std::move(*response));
    if (!bytes) co_return fail(std::move(bytes.error().text));
    const std::string text = core::http::decode_utf8_lossy(*bytes);

    if (status < 200 || status > 299) {
        std::string message = error_message(text).value_or(chat::first_chars(text, 200));
        co_return fail(chat::api_status_error_text("Claude", status, message));
    }
    auto answer = core::parse_json(text);
    if (!answer) co_return fail(chat::bad_response_text(answer.error()));
    if (!answer->is_object()) co_return fail(chat::unexpected_response_text());
    if (auto stop = answer->find("stop_reason"); stop != answer->end() && *stop == "refusal") {
        auto details = answer->find("stop_details");
        if (details != answer->end() && details->is_object()) {
            auto explanation = details->find("explanation");
            if (explanation != details->end() && explanation->is_string())
                co_return fail(explanation->get<std::string>());
        }
        co_return fail(core::tr("Claude declined this one."));
    }
    auto content = answer->find("content");
    if (content == answer->end() || !content->is_array())
        co_return fail(chat::unexpected_response_text());

    Json assistant = Json::object();
    assistant["role"] = "assistant";
    assistant["content"] = *content;
    history_push(history, std::move(assistant));

    std::string joined;
    const std::vector<std::string> texts = core::text_blocks(*content);
    for (std::size_t i = 0; i < texts.size(); ++i) joined += (i ? "\n" : "") + texts[i];
    chat::ChatReply reply;
    reply.text = std::string(chat::trim_space(joined));
    // An answer without text keeps both messages: the turn happened.
    if (reply.text.empty()) co_return std::unexpected(chat::no_response_text());
    reply.searched = searched_web(*content);
    reply.sources = cited_sources(*content);
    co_return reply;
}

}  // namespace tovel::claude
