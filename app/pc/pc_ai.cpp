#include "pc/pc_ai.h"

#include <chrono>
#include <utility>

#include "ai/local_ai.h"
#include "chat/gemini.h"
#include "chat/local_chat.h"
#include "chat/openai_compat.h"
#include "core/log.h"
#include "core/text.h"
#include "settings/store.h"

namespace tovel::pc {

using core::Json;
using Answer = std::expected<std::string, std::string>;

namespace {

constexpr std::chrono::seconds kBuiltinLimit{300};
constexpr std::chrono::seconds kClaudeLimit{120};
constexpr std::chrono::seconds kGeminiLimit{90};
constexpr std::chrono::seconds kCloudLimit{120};
constexpr std::chrono::seconds kLocalLimit{300};
constexpr double kTemperature = 0.2;

std::string_view json_kind(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "a boolean";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            return "a number";
        case Json::value_t::string:
            return "a string";
        case Json::value_t::array:
            return "a sequence";
        case Json::value_t::object:
            return "a map";
        default:
            return "a value";
    }
}

std::expected<std::string, std::string> text_member(const Json& m, const char* name) {
    auto it = m.find(name);
    if (it == m.end()) return std::unexpected(std::string("missing field `") + name + "`");
    if (!it->is_string())
        return std::unexpected("invalid type: " + std::string(json_kind(*it)) +
                               ", expected a string for `" + name + "`");
    return it->get<std::string>();
}

std::expected<Msg, std::string> msg_from(const Json& m) {
    if (!m.is_object())
        return std::unexpected("invalid type: " + std::string(json_kind(m)) +
                               ", expected a message object");
    auto role = text_member(m, "role");
    if (!role) return std::unexpected(role.error());
    auto text = text_member(m, "text");
    if (!text) return std::unexpected(text.error());
    Msg msg{std::move(*role), std::move(*text), std::nullopt};
    if (auto it = m.find("image"); it != m.end() && !it->is_null()) {
        if (!it->is_string())
            return std::unexpected("invalid type: " + std::string(json_kind(*it)) +
                                   ", expected a string for `image`");
        msg.image = it->get<std::string>();
    }
    return msg;
}

bool from_model(const Msg& m) { return m.role == "assistant"; }

Json object_of(std::initializer_list<std::pair<const char*, Json>> members) {
    Json o = Json::object();
    for (const auto& [k, v] : members) o[k] = v;
    return o;
}

Json json_object_format() { return object_of({{"type", "json_object"}}); }

bool any_image(const std::vector<Msg>& messages) {
    for (const Msg& m : messages)
        if (m.image) return true;
    return false;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) out += p;
    return out;
}

core::http::Request post(const core::url::Url& url, std::chrono::seconds limit, const Json& body) {
    core::http::Request r = openai_compat::http_client_for(url, limit).request("POST", url.href());
    r.json(body);
    return r;
}

asio::awaitable<Answer> ask_builtin(const PcServices& services, const std::string& system,
                                    const std::vector<Msg>& messages,
                                    const settings::Settings& settings, bool text_only) {
    const std::shared_ptr<local_ai::LocalAi> ai =
        services.compat ? services.compat->local_ai.lock() : nullptr;
    if (!ai) co_return std::unexpected(core::tr("This chat provider is not available yet."));
    // A turn without a picture needs no eyes: the light default model answers it.
    const local_ai::CatalogueModel& row =
        text_only ? local_ai::default_model() : local_ai::catalogue_model(settings.aiModel);
    auto lease = co_await local_ai::ensure_local_server(*ai, settings, row);
    if (!lease) co_return std::unexpected(std::move(lease.error()));
    auto url =
        core::url::parse(openai_compat::join_url(lease->connection.address, "v1/chat/completions"));
    if (!url) co_return std::unexpected(url.error());
    Json body = Json::object();
    body["messages"] = build_chat_messages(system, messages);
    body["temperature"] = kTemperature;
    body["max_tokens"] = kModelMaxTokens;
    body["id_slot"] = 1;
    body["response_format"] = json_object_format();
    core::http::Request request = post(*url, kBuiltinLimit, body);
    request.no_proxy = true;
    request.bearer(lease->connection.key);
    // The server stays in use until the whole answer is in.
    auto reply = co_await send_model_request(*services.chat->http, std::move(request), "Tovel");
    lease->in_use.release();
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    co_return openai_compat::openai_answer_text(*reply);
}

asio::awaitable<Answer> ask_claude(const PcServices& services, const std::string& system,
                                   const std::vector<Msg>& messages,
                                   const settings::Settings& settings) {
    auto key = services.chat->read_secret("anthropic-api-key");
    if (!key)
        co_return std::unexpected(
            core::tr("Add an API key for the chat in Settings → Chat first."));
    auto url = openai_compat::endpoint_url(services.chat->endpoints.anthropic, "v1/messages");
    if (!url) co_return std::unexpected(url.error());
    Json body = Json::object();
    body["model"] = settings.model;
    body["max_tokens"] = kModelMaxTokens;
    body["system"] = system;
    body["messages"] = anthropic_messages(messages);
    core::http::Request request = post(*url, kClaudeLimit, body);
    request.header("x-api-key", *key).header("anthropic-version", "2023-06-01");
    auto reply = co_await send_model_request(*services.chat->http, std::move(request), "Claude");
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    auto content = reply->find("content");
    if (content == reply->end()) co_return std::string();
    co_return joined(gemini::gemini_part_texts(*content));
}

asio::awaitable<Answer> ask_gemini(const PcServices& services, const std::string& system,
                                   const std::vector<Msg>& messages,
                                   const settings::Settings& settings) {
    auto key = services.chat->read_secret("gemini-api-key");
    if (!key)
        co_return std::unexpected(
            core::tr("Add an API key for the chat in Settings → Chat first."));
    auto url = core::url::parse(services.chat->endpoints.gemini + "/" + settings.geminiModel +
                                ":generateContent");
    if (!url) co_return std::unexpected(url.error());
    Json body = Json::object();
    body["systemInstruction"] =
        object_of({{"parts", Json::array({object_of({{"text", system}})})}});
    body["contents"] = gemini_contents(messages);
    body["generationConfig"] = object_of({{"responseMimeType", "application/json"},
                                          {"maxOutputTokens", kModelMaxTokens},
                                          {"temperature", kTemperature}});
    core::http::Request request = post(*url, kGeminiLimit, body);
    request.header("x-goog-api-key", *key);
    auto reply = co_await send_model_request(*services.chat->http, std::move(request), "Gemini");
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    const Json* parts = openai_compat::json_at(*reply, {"candidates", "0", "content", "parts"});
    if (parts == nullptr) co_return std::string();
    co_return joined(gemini::gemini_part_texts(*parts));
}

asio::awaitable<Answer> ask_compatible(const PcServices& services, const std::string& provider,
                                       const std::string& system, const std::vector<Msg>& messages,
                                       const settings::Settings& settings) {
    const std::string model = openai_compat::chat_model_for(settings.chatModels, provider);
    if (model.empty())
        co_return std::unexpected(core::tr("Pick a model above the chat box first."));
    const chat::ReadSecret& read_secret = services.chat->read_secret;

    if (const openai_compat::CloudProvider* row = openai_compat::cloud_provider(provider)) {
        auto key = read_secret(row->secret_name);
        if (!key)
            co_return std::unexpected(core::tr("{name} API key missing. Add it in Settings.",
                                               {{"name", row->display_name}}));
        const std::string base = services.compat
                                     ? openai_compat::cloud_base_url(*services.compat, *row)
                                     : std::string(row->base_url);
        auto url = openai_compat::endpoint_url(base, "chat/completions");
        if (!url) co_return std::unexpected(url.error());
        Json body = Json::object();
        body["model"] = model;
        body["messages"] = build_chat_messages(system, messages);
        body[std::string(row->max_tokens_field)] = kModelMaxTokens;
        // OpenRouter passes the format on to models that may refuse it.
        if (provider == "openai") body["response_format"] = json_object_format();
        core::http::Request request = post(*url, kCloudLimit, body);
        request.bearer(*key);
        auto reply = co_await send_model_request(*services.chat->http, std::move(request),
                                                 std::string(row->display_name));
        if (!reply) co_return std::unexpected(std::move(reply.error()));
        co_return openai_compat::openai_answer_text(*reply);
    }

    auto local = openai_compat::local_provider(settings, provider, read_secret);
    if (!local) co_return std::unexpected("Unknown chat provider: " + provider);
    if (chat::trim_space(local->address).empty()) {
        const std::string name = core::tr(local->display_name);
        co_return std::unexpected(
            core::tr("Connect {name} in Settings → Local models first.", {{"name", name}}));
    }
    auto checked = local_chat::check_server_address(local->address);
    if (!checked) co_return std::unexpected(std::move(checked.error()));
    auto url = core::url::parse(openai_compat::join_url(checked->href(), "v1/chat/completions"));
    if (!url) co_return std::unexpected(url.error());
    Json body = Json::object();
    body["model"] = model;
    body["messages"] = build_chat_messages(system, messages);
    body["max_tokens"] = kModelMaxTokens;
    body["stream"] = false;
    body["temperature"] = kTemperature;
    core::http::Request request = post(*url, kLocalLimit, body);
    const bool has_key = local->key && !local->key->empty();
    request.bearer(has_key ? *local->key : "ollama");
    auto reply =
        co_await send_model_request(*services.chat->http, std::move(request), local->display_name);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    co_return openai_compat::openai_answer_text(*reply);
}

}  // namespace

std::expected<std::vector<Msg>, std::string> read_messages(const core::Invocation& inv,
                                                           std::string_view key) {
    const Json* list = nullptr;
    if (inv.args.is_object()) {
        if (auto it = inv.args.find(key); it != inv.args.end()) list = &*it;
    }
    if (list == nullptr) return std::unexpected(core::missing_arg_error(inv.command, key));
    if (!list->is_array())
        return std::unexpected(core::invalid_arg_error(
            inv.command, key,
            "invalid type: " + std::string(json_kind(*list)) + ", expected a sequence"));
    std::vector<Msg> out;
    out.reserve(list->size());
    for (const Json& m : *list) {
        auto msg = msg_from(m);
        if (!msg) return std::unexpected(core::invalid_arg_error(inv.command, key, msg.error()));
        out.push_back(std::move(*msg));
    }
    return out;
}

Json build_chat_messages(std::string_view system, const std::vector<Msg>& messages) {
    Json list = Json::array();
    list.push_back(object_of({{"role", "system"}, {"content", system}}));
    for (const Msg& m : messages) {
        Json content;
        if (!m.image) {
            content = m.text;
        } else {
            content = Json::array(
                {object_of({{"type", "text"}, {"text", m.text}}),
                 object_of(
                     {{"type", "image_url"},
                      {"image_url", object_of({{"url", "data:image/png;base64," + *m.image}})}})});
        }
        list.push_back(object_of(
            {{"role", from_model(m) ? "assistant" : "user"}, {"content", std::move(content)}}));
    }
    return list;
}

Json anthropic_messages(const std::vector<Msg>& messages) {
    Json list = Json::array();
    for (const Msg& m : messages) {
        Json content;
        if (!m.image) {
            content = m.text;
        } else {
            Json source =
                object_of({{"type", "base64"}, {"media_type", "image/png"}, {"data", *m.image}});
            content = Json::array({object_of({{"type", "image"}, {"source", std::move(source)}}),
                                   object_of({{"type", "text"}, {"text", m.text}})});
        }
        list.push_back(object_of(
            {{"role", from_model(m) ? "assistant" : "user"}, {"content", std::move(content)}}));
    }
    return list;
}

Json gemini_contents(const std::vector<Msg>& messages) {
    Json list = Json::array();
    for (const Msg& m : messages) {
        Json parts = Json::array();
        if (m.image)
            parts.push_back(object_of(
                {{"inlineData", object_of({{"mimeType", "image/png"}, {"data", *m.image}})}}));
        parts.push_back(object_of({{"text", m.text}}));
        list.push_back(
            object_of({{"role", from_model(m) ? "model" : "user"}, {"parts", std::move(parts)}}));
    }
    return list;
}

std::string status_with_reason(int status) {
    static constexpr std::pair<int, std::string_view> kReasons[] = {
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {425, "Too Early"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {100, "Continue"},
        {101, "Switching Protocols"},
    };
    std::string text = std::to_string(status);
    for (const auto& [code, reason] : kReasons)
        if (code == status) return text + " " + std::string(reason);
    return text;
}

asio::awaitable<std::expected<Json, std::string>> send_model_request(core::http::Client& http,
                                                                     core::http::Request request,
                                                                     std::string label) {
    auto response = co_await http.send(std::move(request));
    if (!response) co_return std::unexpected(chat::network_error_text(response.error().text));
    const int status = response->status();
    auto body = co_await core::http::read_body_capped(std::move(*response), kModelBodyLimit);
    if (!body) co_return std::unexpected(std::move(body.error()));
    if (status < 200 || status > 299)
        co_return std::unexpected(label + " " + status_with_reason(status) + ": " +
                                  core::http::api_error_text(*body));
    auto parsed = core::parse_json(core::http::decode_utf8_lossy(*body));
    if (!parsed) co_return std::unexpected(chat::bad_response_text(parsed.error()));
    co_return std::move(*parsed);
}

asio::awaitable<Answer> pc_ask_turn(const PcServices& services, std::string system,
                                    std::vector<Msg> messages, settings::Settings settings,
                                    bool text_only) {
    const std::string provider = pc_chat_provider(settings, services.chat->read_secret);
    Answer answer;
    if (provider == "tovel")
        answer = co_await ask_builtin(services, system, messages, settings, text_only);
    else if (provider == "claude")
        answer = co_await ask_claude(services, system, messages, settings);
    else if (provider == "gemini")
        answer = co_await ask_gemini(services, system, messages, settings);
    else
        answer = co_await ask_compatible(services, provider, system, messages, settings);
    if (!answer) co_return answer;
    co_return std::string(chat::trim_space(*answer));
}

asio::awaitable<Answer> pc_ask(const PcServices& services, std::string system,
                               std::vector<Msg> messages, bool tovel_only) {
    settings::Settings settings = services.settings->snapshot();
    const bool text_only = !any_image(messages);
    // The assistant's own commands may ask a text-only turn while PC actions are off.
    if (!(tovel_only && text_only) && !settings.pcActions)
        co_return std::unexpected(actions_off_text());
    const std::string provider = pc_chat_provider(settings, services.chat->read_secret);
    const auto start = std::chrono::steady_clock::now();
    Answer answer = co_await pc_ask_turn(services, std::move(system), std::move(messages),
                                         std::move(settings), text_only);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    core::write_log("pc plan via " + provider + ": " + (answer ? "ok" : "failed") + " in " +
                    std::to_string(ms) + " ms");
    co_return answer;
}

}  // namespace tovel::pc
