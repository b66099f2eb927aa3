// Requests to the model server: one way in for every caller, and the
// schema-bound JSON answer of the default model.
#include "ai/local_ai.h"

#include "ai/text.h"
#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"
#include "settings/store.h"

namespace tovel::local_ai {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kNoAnswer = "Tovel's AI didn't answer. Try again.";
// Answers are small; this is the bound the program keeps for any model answer.
constexpr std::size_t kAnswerLimit = 8'388'608;
constexpr std::chrono::milliseconds kJsonLimit = 120s;

std::string refusal_message(const core::Json& body) {
    const core::Json* v = &body;
    for (const char* key : {"error", "message"}) {
        if (!v->is_object()) return "?";
        auto it = v->find(key);
        if (it == v->end()) return "?";
        v = &*it;
    }
    return v->is_string() ? v->get<std::string>() : "?";
}

core::Json message(std::string_view role, std::string content) {
    core::Json m = core::Json::object();
    m["role"] = role;
    m["content"] = std::move(content);
    return m;
}

}  // namespace

asio::awaitable<std::expected<core::Json, std::string>> local_ai_post(LocalAi& ai, std::chrono::milliseconds limit,
                                                                       LocalConnection connection, std::string path,
                                                                       core::Json body) {
    core::http::Request request = core::http::Request::post_json(connection.address + path, body);
    request.bearer(connection.key);
    request.no_proxy = true;
    request.connect_timeout = limit;
    request.timeout = limit;
    request.idle_timeout = std::chrono::milliseconds(0);
    auto sent = co_await ai.http_.send(std::move(request));
    if (!sent) co_return std::unexpected(core::tr(kNoAnswer));
    const int status = sent->status();
    auto text = co_await core::http::read_body_capped(std::move(*sent), kAnswerLimit);
    if (!text) co_return std::unexpected(core::tr(kNoAnswer));
    auto json = core::parse_json(*text);
    if (!json) co_return std::unexpected(core::tr(kNoAnswer));
    if (status >= 200 && status < 300) co_return std::move(*json);
    core::write_log("local ai: " + path + " refused: " + refusal_message(*json));
    co_return std::unexpected(core::tr(kNoAnswer));
}

asio::awaitable<std::expected<core::Json, std::string>> local_ai_json(LocalAi& ai, std::string user,
                                                                       std::string system, core::Json schema,
                                                                       std::uint32_t max_tokens) {
    // The default model whatever the user chose for chat: its server is the
    // one the other short requests keep warm.
    const settings::Settings copy = settings::settings_snapshot(ai.settings());
    auto lease = co_await ensure_local_server(ai, copy, default_model());
    if (!lease) co_return std::unexpected(lease.error());

    core::Json body = core::Json::object();
    body["messages"] = core::Json::array();
    body["messages"].push_back(message("system", std::move(system)));
    body["messages"].push_back(message("user", std::move(user)));
    body["temperature"] = 0.4;
    body["max_tokens"] = max_tokens;
    body["id_slot"] = 1;  // slot 0 keeps the command prompt
    core::Json format = core::Json::object();
    format["type"] = "json_schema";
    format["json_schema"] = core::Json::object();
    format["json_schema"]["name"] = "resposta";
    format["json_schema"]["schema"] = std::move(schema);
    body["response_format"] = std::move(format);

    auto answer = co_await local_ai_post(ai, kJsonLimit, lease->connection, "/v1/chat/completions", std::move(body));
    lease->in_use.release();
    if (!answer) co_return std::unexpected(answer.error());

    // "/choices/0/message/content", empty when missing.
    std::string content;
    const core::Json& reply = *answer;
    if (auto choices = reply.is_object() ? reply.find("choices") : reply.end();
        choices != reply.end() && choices->is_array() && !choices->empty() && (*choices)[0].is_object()) {
        const core::Json& first = (*choices)[0];
        if (auto m = first.find("message"); m != first.end() && m->is_object()) {
            if (auto c = m->find("content"); c != m->end() && c->is_string()) content = c->get<std::string>();
        }
    }
    auto parsed = core::parse_json(core::trim_white_space(content));
    if (!parsed) co_return std::unexpected(core::tr(kNoAnswer));
    co_return std::move(*parsed);
}

}  // namespace tovel::local_ai
