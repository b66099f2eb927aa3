#include "chat/openai_compat.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>
#include <utility>

#include "ai/local_ai.h"
#include "chat/attachment.h"
#include "chat/local_chat.h"
#include "core/base64.h"
#include "core/text.h"
#include "settings/settings.h"

namespace tovel::openai_compat {

namespace fs = std::filesystem;
using chat::ChatResult;
using core::Json;

namespace {

constexpr std::string_view kOpenAiExcluded[] = {
    "embed", "tts",   "whisper", "dall-e",  "audio",  "realtime", "moderat", "codex",
    "computer-use", "transcribe", "image", "sora", "babbage", "davinci", "instruct"};
constexpr std::string_view kGoogleExcluded[] = {"embed", "imagen", "veo", "aqa", "tts", "audio", "live"};

const CloudProvider kCloudProviders[] = {
    {"openai", "OpenAI", "https://api.openai.com/v1", "openai-api-key", "models", "gpt-4o", kOpenAiExcluded,
     "max_completion_tokens"},
    {"google", "Google AI", "https://generativelanguage.googleapis.com/v1beta/openai", "google-api-key", "models",
     "gemini-2.0-flash", kGoogleExcluded, "max_tokens"},
    {"openrouter", "OpenRouter", "https://openrouter.ai/api/v1", "openrouter-api-key", "models", "openrouter/auto",
     {}, "max_tokens"},
};

constexpr std::uint32_t kMaxTokens = 4096;
constexpr std::chrono::seconds kCloudLimit{90};
constexpr std::size_t kErrorBodyCap = 65'536;
constexpr std::size_t kAnswerCap = 8'388'608;

Json message(std::string_view role, Json content) {
    Json m = Json::object();
    m["role"] = role;
    m["content"] = std::move(content);
    return m;
}

std::string_view image_media_type(std::string_view ext) {
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "png") return "image/png";
    if (ext == "gif") return "image/gif";
    if (ext == "webp") return "image/webp";
    return {};
}

// The file's text prefix of a cloud question, and its image part when it is
// an image that can go.
std::string cloud_file_prefix(const chat::FileContext& context, const fs::path& file, Json& image) {
    const std::string name_prefix = "File: " + context.name + "\n\n";
    const std::string ext = chat::lower_extension(context.path);
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    if (ec) return name_prefix;
    if (auto media = image_media_type(ext); !media.empty()) {
        if (size <= chat::kMaxImageBytes) {
            if (auto bytes = chat::read_file_capped(file, chat::kMaxImageBytes)) {
                image = Json::object();
                image["type"] = "image_url";
                image["image_url"] = Json::object();
                image["image_url"]["url"] = "data:" + std::string(media) + ";base64," + core::encode_base64(*bytes);
            }
        }
        return name_prefix;
    }
    if (ext == "pdf") return name_prefix;
    if (size <= chat::kMaxTextBytes) {
        if (auto text = chat::read_text_file(file))
            return "File: " + context.name + "\nFile contents:\n" + *text + "\n\n";
    }
    return name_prefix;
}

asio::awaitable<ChatResult> ask_cloud(const CompatServices& services, const CloudProvider& provider,
                                      std::string model, chat::CompatQuestion q,
                                      std::optional<fs::path> file) {
    const std::pair<std::string_view, std::string_view> name{"name", provider.display_name};
    auto key = services.read_secret(provider.secret_name);
    if (!key) co_return std::unexpected(core::tr("{name} API key missing. Add it in Settings.", {name}));
    if (model.empty()) co_return std::unexpected(core::tr("Pick a {name} model above the chat box.", {name}));

    const HistoryView view = history_for(q.chat, provider.id);
    std::string prefix;
    Json image;
    if (q.context) {
        if (const auto* window = std::get_if<chat::WindowContext>(&*q.context)) {
            if (view.first) prefix = chat::context_line(*window) + "\n\n";
        } else if (const auto* f = std::get_if<chat::FileContext>(&*q.context)) {
            prefix = cloud_file_prefix(*f, *file, image);
        }
    }
    Json user;
    if (image.is_null()) {
        user = message("user", prefix + q.query);
    } else {
        Json text = Json::object();
        text["type"] = "text";
        text["text"] = prefix + q.query;
        user = message("user", Json::array({std::move(image), std::move(text)}));
    }

    Json body = Json::object();
    body["model"] = model;
    body["messages"] = Json::array();
    body["messages"].push_back(message("system", kSystemPrompt));
    for (const Json& m : view.messages) body["messages"].push_back(m);
    body["messages"].push_back(user);
    body[std::string(provider.max_tokens_field)] = kMaxTokens;

    auto url = endpoint_url(cloud_base_url(services, provider), "chat/completions");
    if (!url) co_return std::unexpected(url.error());
    core::http::Request request = http_client_for(*url, kCloudLimit).request("POST", url->href());
    request.bearer(*key).json(body);

    auto response = co_await services.http->send(std::move(request));
    if (!response)
        co_return std::unexpected(core::tr("Network error: {error}", {{"error", response.error().text}}));
    const int status = response->status();
    if (status < 200 || status > 299) {
        auto text = co_await core::http::read_body_capped(std::move(*response), kErrorBodyCap);
        co_return std::unexpected(status_message(provider, status, core::http::api_error_text(text.value_or(""))));
    }
    auto text = co_await core::http::read_body_capped(std::move(*response), kAnswerCap);
    if (!text) co_return std::unexpected(std::move(text.error()));
    auto parsed = core::parse_json(core::http::decode_utf8_lossy(*text));
    if (!parsed) co_return std::unexpected(core::tr("Bad API response: {error}", {{"error", parsed.error()}}));
    std::string answer = openai_answer_text(*parsed);
    if (answer.empty()) {
        if (auto why = json_text_at(*parsed, {"error", "message"}))
            co_return std::unexpected(std::string(provider.display_name) + ": " + *why);
        co_return std::unexpected(core::tr("No response text."));
    }
    record_turn(q.chat, view, std::move(user), message("assistant", answer), history_text(view.first, q.context, q.query),
                answer);
    chat::ChatReply reply;
    reply.text = std::move(answer);
    co_return reply;
}

asio::awaitable<ChatResult> ask_builtin(const CompatServices& services, chat::CompatQuestion q) {
    const std::shared_ptr<local_ai::LocalAi> ai = services.local_ai.lock();
    if (!ai) co_return std::unexpected(core::tr("This chat provider is not available yet."));
    const local_ai::CatalogueModel& row = local_ai::catalogue_model(q.settings.aiModel);
    auto lease = co_await local_ai::ensure_local_server(*ai, q.settings, row);
    if (!lease) co_return std::unexpected(std::move(lease.error()));
    LocalProvider provider{lease->connection.address, lease->connection.key, 1u, "tovel", "Tovel"};
    // The lease stays ours until the whole answer has streamed: the server is
    // in use all that time.
    ChatResult result = co_await local_chat::stream_local_chat(services, std::move(q.query), std::move(q.context),
                                                               q.host, q.chat, std::move(provider), row.name);
    lease->in_use.release();
    co_return result;
}

}  // namespace

const std::string_view kSystemPrompt =
    "You are Tovel, a personal AI assistant living at the top of the user's screen. You can help with absolutely "
    "anything \u2014 research, coding, recommendations, tasks, questions. You have no web access: say so when "
    "something needs current information. Respond in the user's language. Be thorough and complete \u2014 use as "
    "much detail as the task requires. Use light Markdown when it helps: short paragraphs, bullet lists, **bold**, "
    "`inline code` and fenced code blocks. Small tables are fine when they help compare things; avoid big headings: "
    "the chat window is small.";

std::span<const CloudProvider> cloud_providers() { return kCloudProviders; }

const CloudProvider* cloud_provider(std::string_view id) {
    for (const CloudProvider& p : kCloudProviders)
        if (p.id == id) return &p;
    return nullptr;
}

std::string chat_model_for(const std::map<std::string, std::string>& chat_models, std::string_view id) {
    if (auto it = chat_models.find(std::string(id)); it != chat_models.end()) {
        const std::string_view chosen = chat::trim_space(it->second);
        if (!chosen.empty()) return std::string(chosen);
    }
    if (const CloudProvider* p = cloud_provider(id)) return std::string(p->default_model);
    return {};
}

std::optional<LocalProvider> local_provider(const settings::Settings& settings, std::string_view id,
                                            const chat::ReadSecret& read_secret) {
    if (id == "ollama") return LocalProvider{settings.ollamaUrl, std::nullopt, std::nullopt, "ollama", "Ollama"};
    if (id == "lmstudio")
        return LocalProvider{settings.lmstudioUrl, std::nullopt, std::nullopt, "lmstudio", "LM Studio"};
    if (id == "custom") {
        std::optional<std::string> key;
        if (auto url = local_chat::check_server_address(settings.customUrl))
            key = local_chat::bound_key_for(*url, read_secret);
        return LocalProvider{settings.customUrl, std::move(key), std::nullopt, "custom", "OpenAI-compatible server"};
    }
    return std::nullopt;
}

core::http::Request ServerClient::request(std::string method, std::string url) const {
    core::http::Request r;
    r.method = std::move(method);
    r.url = std::move(url);
    r.timeout = limit;
    r.connect_timeout = connect;
    // The whole-request limit bounds every wait; a model may think quietly for long.
    r.idle_timeout = std::chrono::milliseconds(0);
    r.no_proxy = no_proxy;
    return r;
}

ServerClient http_client_for(const core::url::Url& url, std::chrono::seconds seconds) {
    return {seconds, std::min(seconds, std::chrono::seconds(10)), local_chat::is_loopback_host(url)};
}

std::string join_url(std::string_view base, std::string_view path) {
    while (base.ends_with('/')) base.remove_suffix(1);
    while (path.starts_with('/')) path.remove_prefix(1);
    return std::string(base) + "/" + std::string(path);
}

std::expected<core::url::Url, std::string> endpoint_url(std::string_view base, std::string_view path) {
    auto parsed = core::url::parse(base);
    if (!parsed) return std::unexpected(parsed.error());
    return core::url::parse(join_url(parsed->href(), path));
}

const Json* json_at(const Json& root, std::initializer_list<std::string_view> path) {
    const Json* v = &root;
    for (std::string_view token : path) {
        if (v->is_object()) {
            auto it = v->find(token);
            if (it == v->end()) return nullptr;
            v = &*it;
        } else if (v->is_array()) {
            std::size_t index = 0;
            auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), index);
            if (ec != std::errc() || end != token.data() + token.size() || index >= v->size()) return nullptr;
            v = &(*v)[index];
        } else {
            return nullptr;
        }
    }
    return v;
}

std::optional<std::string> json_text_at(const Json& root, std::initializer_list<std::string_view> path) {
    const Json* v = json_at(root, path);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::string openai_answer_text(const Json& completion) {
    auto text = json_text_at(completion, {"choices", "0", "message", "content"});
    return text ? std::string(chat::trim_space(*text)) : std::string();
}

HistoryView history_for(chat::Chat& chat, std::string_view id) {
    std::lock_guard lock(chat.mutex);
    if (chat.provider != id) {
        chat.messages = chat.plain;
        chat.provider = std::string(id);
    }
    return {chat.provider, chat.messages, chat.generation, chat.plain.empty()};
}

std::string history_text(bool first, const std::optional<chat::ChatContext>& context, std::string_view query) {
    if (context) {
        if (const auto* window = std::get_if<chat::WindowContext>(&*context)) {
            if (first) return chat::context_line(*window) + "\n\n" + std::string(query);
        } else if (const auto* file = std::get_if<chat::FileContext>(&*context)) {
            return "File: " + file->name + "\n\n" + std::string(query);
        }
    }
    return std::string(query);
}

void record_turn(chat::Chat& chat, const HistoryView& view, Json user, Json assistant, std::string plain_user,
                 std::string answer) {
    std::lock_guard lock(chat.mutex);
    if (chat.generation != view.generation || chat.provider != view.provider) return;
    chat.messages.push_back(std::move(user));
    chat.messages.push_back(std::move(assistant));
    chat.plain.push_back(message("user", std::move(plain_user)));
    chat.plain.push_back(message("assistant", std::move(answer)));
}

std::string status_message(const CloudProvider& provider, int status, std::string_view detail) {
    const std::string code = std::to_string(status);
    // The detail comes last: a placeholder inside it stays as it is.
    const core::TextPair pairs[] = {{"name", provider.display_name}, {"status", code}, {"detail", detail}};
    switch (status) {
        case 401:
        case 403:
            return core::tr("{name} rejected the API key ({status}). Check it in Settings.", pairs);
        case 402:
            return core::tr("{name}: not enough credits (402). {detail}", pairs);
        case 404:
            return core::tr("{name}: model not found (404). Pick another one above the chat box. {detail}", pairs);
        case 429:
            return core::tr("{name} rate limit reached (429): {detail}", pairs);
        default:
            return std::string(provider.display_name) + " " + code + ": " + std::string(detail);
    }
}

std::string cloud_base_url(const CompatServices& services, const CloudProvider& provider) {
    if (!services.cloud_origin) return std::string(provider.base_url);
    const std::string_view base = provider.base_url;
    const std::size_t host = base.find("://") + 3;
    const std::size_t path = base.find('/', host);
    return *services.cloud_origin + std::string(base.substr(path));
}

asio::awaitable<ChatResult> compat_chat(const CompatServices& services, chat::CompatQuestion q) {
    // The one rule for files on every path: only one dropped on the island.
    std::optional<fs::path> file;
    if (q.context) {
        if (const auto* f = std::get_if<chat::FileContext>(&*q.context)) {
            auto resolved = chat::inbox_file(*f);
            if (!resolved) co_return std::unexpected(std::move(resolved.error()));
            file = std::move(*resolved);
        }
    }
    const std::string provider = q.settings.chatProvider;
    if (provider == "tovel") co_return co_await ask_builtin(services, std::move(q));
    std::string model = chat_model_for(q.settings.chatModels, provider);
    if (const CloudProvider* cloud = cloud_provider(provider))
        co_return co_await ask_cloud(services, *cloud, std::move(model), std::move(q), std::move(file));
    if (auto local = local_provider(q.settings, provider, services.read_secret)) {
        co_return co_await local_chat::stream_local_chat(services, std::move(q.query), std::move(q.context), q.host,
                                                         q.chat, std::move(*local), std::move(model));
    }
    co_return std::unexpected("Unknown chat provider: " + provider);
}

namespace {

// The question's frame holds its own share of the services.
asio::awaitable<ChatResult> compat_chat_shared(std::shared_ptr<const CompatServices> services,
                                               chat::CompatQuestion q) {
    co_return co_await compat_chat(*services, std::move(q));
}

}  // namespace

chat::CompatChat make_compat_chat(std::shared_ptr<const CompatServices> services) {
    return [services = std::move(services)](chat::CompatQuestion q) { return compat_chat_shared(services, std::move(q)); };
}

}  // namespace tovel::openai_compat
