#include "chat/gemini.h"

#include <atomic>
#include <filesystem>
#include <utility>

#include "chat/attachment.h"
#include "core/base64.h"
#include "core/log.h"
#include "core/text.h"

namespace tovel::gemini {

namespace fs = std::filesystem;
using chat::ChatResult;
using core::Json;

namespace {

std::atomic<bool> g_grounding_refused{false};

constexpr std::string_view kNoSearchNote =
    "Web search is not available right now: answer from what you know, and say so when something "
    "may be out of date.";

Json text_part(std::string text) {
    Json part = Json::object();
    part["text"] = std::move(text);
    return part;
}

Json inline_part(std::string_view mime_type, std::string_view bytes) {
    Json data = Json::object();
    data["mimeType"] = mime_type;
    data["data"] = core::encode_base64(bytes);
    Json part = Json::object();
    part["inlineData"] = std::move(data);
    return part;
}

void add_file_parts(Json& parts, const fs::path& file, const chat::FileContext& context) {
    const std::string ext = chat::lower_extension(context.path);
    std::string_view image;
    if (ext == "jpg" || ext == "jpeg")
        image = "image/jpeg";
    else if (ext == "png")
        image = "image/png";
    else if (ext == "webp")
        image = "image/webp";
    if (!image.empty()) {
        if (auto bytes = chat::read_file_capped(file, chat::kMaxImageBytes))
            parts.push_back(inline_part(image, *bytes));
    } else if (ext == "pdf") {
        const std::size_t cap = chat::max_bytes_for_base64(chat::kGeminiInlineBytes);
        if (auto bytes = chat::read_file_capped(file, cap))
            parts.push_back(inline_part("application/pdf", *bytes));
    } else if (ext != "gif") {
        if (auto text = chat::read_text_file(file))
            parts.push_back(text_part("File contents:\n" + *text));
    }
    parts.push_back(text_part("File: " + context.name));
}

bool valid_model_id(std::string_view id) {
    if (id.empty()) return false;
    for (char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

Json body(const Json& contents, bool search) {
    std::string instruction(chat::kChatSystemPrompt);
    if (!search) instruction += "\n" + std::string(kNoSearchNote);
    Json system = Json::object();
    system["parts"] = Json::array({text_part(std::move(instruction))});
    Json b = Json::object();
    b["systemInstruction"] = std::move(system);
    b["contents"] = contents;
    if (search) {
        Json tool = Json::object();
        tool["googleSearch"] = Json::object();
        b["tools"] = Json::array({std::move(tool)});
    }
    return b;
}

const Json* member(const Json* v, const char* key) {
    if (v == nullptr || !v->is_object()) return nullptr;
    auto it = v->find(key);
    return it == v->end() ? nullptr : &*it;
}

bool declined_for(const Json* reason) {
    if (reason == nullptr || !reason->is_string()) return false;
    for (const char* r : {"SAFETY", "PROHIBITED_CONTENT", "BLOCKLIST", "SPII", "RECITATION"}) {
        if (*reason == r) return true;
    }
    return false;
}

std::vector<chat::Source> grounding_sources(const Json& candidate) {
    std::vector<chat::Source> sources;
    const Json* chunks = member(member(&candidate, "groundingMetadata"), "groundingChunks");
    if (chunks == nullptr || !chunks->is_array()) return sources;
    for (const Json& chunk : *chunks) {
        const Json* web = member(&chunk, "web");
        const Json* uri = member(web, "uri");
        if (uri == nullptr || !uri->is_string()) continue;
        const Json* title = member(web, "title");
        std::string url = uri->get<std::string>();
        sources.push_back({title && title->is_string() ? title->get<std::string>() : url, url});
    }
    return chat::dedupe_sources(std::move(sources));
}

bool searched_web(const Json& candidate) {
    const Json* metadata = member(&candidate, "groundingMetadata");
    const Json* chunks = member(metadata, "groundingChunks");
    return (chunks && chunks->is_array() && !chunks->empty()) ||
           member(metadata, "webSearchQueries") != nullptr;
}

// One model's answer: with search unless Gemini refused it, then without.
asio::awaitable<GeminiOutcome> ask_model(const chat::Services& services, const std::string& key,
                                         const std::string& model, const Json& contents) {
    if (grounding_refused())
        co_return co_await gemini_request(services, key, model, body(contents, false));
    GeminiOutcome outcome = co_await gemini_request(services, key, model, body(contents, true));
    if (outcome || outcome.error().status != 429) co_return outcome;
    outcome = co_await gemini_request(services, key, model, body(contents, false));
    if (!outcome && outcome.error().status == 429)
        co_return outcome;  // a plain rate limit, not the search tool
    if (!g_grounding_refused.exchange(true)) {
        core::write_log("gemini: search grounding refused (429), chatting without it");
    }
    co_return outcome;
}

}  // namespace

bool grounding_refused() { return g_grounding_refused.load(); }

void clear_grounding_refused_for_test() { g_grounding_refused = false; }

asio::awaitable<ChatResult> ask_gemini(const chat::Services& services, std::string query,
                                       std::optional<chat::ChatContext> context,
                                       GeminiChat& history, std::string model) {
    auto key = services.read_secret("gemini-api-key");
    if (!key) co_return std::unexpected(chat::missing_key_text());
    if (!valid_model_id(model)) co_return std::unexpected(chat::unexpected_response_text());

    Json parts = Json::array();
    if (context) {
        if (const auto* window = std::get_if<chat::WindowContext>(&*context)) {
            if (history_is_empty(history)) parts.push_back(text_part(chat::context_line(*window)));
        } else if (const auto* file = std::get_if<chat::FileContext>(&*context)) {
            auto path = chat::inbox_file(*file);
            if (!path) co_return std::unexpected(std::move(path.error()));
            add_file_parts(parts, *path, *file);
        }
    }
    parts.push_back(text_part(std::move(query)));
    Json user = Json::object();
    user["role"] = "user";
    user["parts"] = std::move(parts);
    history_push(history, std::move(user));
    const Json contents = history_messages(history);

    std::vector<std::string> models{model};
    for (std::string_view fallback : kFallbackModels) {
        if (fallback != model) models.emplace_back(fallback);
    }
    GeminiOutcome outcome;
    std::string answered;
    for (std::size_t i = 0; i < models.size(); ++i) {
        if (i > 0) core::write_log("gemini: model busy, trying " + models[i]);
        outcome = co_await ask_model(services, *key, models[i], contents);
        answered = models[i];
        if (!outcome && is_busy(outcome.error()) && i + 1 < models.size()) continue;
        break;
    }

    auto fail = [&history](std::string text) -> ChatResult {
        history_pop(history);
        return std::unexpected(std::move(text));
    };
    if (!outcome) co_return fail(std::move(outcome.error().text));
    const Json& answer = *outcome;
    if (member(member(&answer, "promptFeedback"), "blockReason") != nullptr) {
        co_return fail(core::tr("Gemini declined this one."));
    }
    const Json* candidates = member(&answer, "candidates");
    const Json* candidate =
        candidates && candidates->is_array() && !candidates->empty() ? &(*candidates)[0] : nullptr;
    const Json* content = member(candidate, "content");
    std::string joined;
    if (const Json* answer_parts = member(content, "parts");
        answer_parts && answer_parts->is_array()) {
        for (const std::string& t : gemini_answer_text(*answer_parts)) joined += t;
    }
    chat::ChatReply reply;
    reply.text = std::string(chat::trim_space(joined));
    if (reply.text.empty()) {
        if (declined_for(member(candidate, "finishReason")))
            co_return fail(core::tr("Gemini declined this one."));
        if (content == nullptr) co_return fail(chat::unexpected_response_text());
        co_return fail(chat::no_response_text());
    }

    Json stored = *content;
    stored["role"] = "model";
    // The next turn goes to the asked model again; a stand-in model's signatures are not its own.
    if (answered != model) {
        for (Json& part : stored["parts"]) {
            if (part.is_object()) part.erase("thoughtSignature");
        }
    }
    history_push(history, std::move(stored));
    reply.searched = searched_web(*candidate);
    reply.sources = grounding_sources(*candidate);
    co_return reply;
}

}  // namespace tovel::gemini
