#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "chat/gemini.h"
#include "core/log.h"
#include "core/text.h"

namespace tovel::gemini {

using core::Json;
using Clock = std::chrono::steady_clock;

namespace {

std::string took_too_long_text() { return core::tr("Gemini took too long to answer. Try again."); }

std::string transport_error_text(const core::http::Error& error) {
    return error.kind == core::http::Error::Kind::timeout ? std::string("timed out") : error.text;
}

std::string message_of(const std::string& text) {
    if (auto parsed = core::parse_json(text)) {
        const Json* v = &*parsed;
        for (const char* key : {"error", "message"}) {
            if (!v->is_object() || !v->contains(key)) return chat::first_chars(text, 200);
            v = &(*v)[key];
        }
        if (v->is_string()) return v->get<std::string>();
    }
    return chat::first_chars(text, 200);
}

// The request's outcome; `dropped` tells a request whose waiter went away.
asio::awaitable<GeminiOutcome> exchange(const chat::Services& services, core::http::Request request,
                                        bool& dropped) {
    auto response = co_await services.http->send(std::move(request));
    if (!response) {
        dropped = response.error().kind == core::http::Error::Kind::cancelled;
        std::optional<std::uint16_t> status;
        if (response.error().kind == core::http::Error::Kind::timeout) status = 504;
        co_return std::unexpected(GeminiFailure{
            status, chat::network_error_text(transport_error_text(response.error()))});
    }
    const int code = response->status();
    auto bytes = co_await chat::read_whole_body(std::move(*response));
    if (!bytes) {
        dropped = bytes.error().kind == core::http::Error::Kind::cancelled;
        std::optional<std::uint16_t> status;
        if (bytes.error().kind == core::http::Error::Kind::timeout) status = 504;
        co_return std::unexpected(
            GeminiFailure{status, chat::network_error_text(transport_error_text(bytes.error()))});
    }
    const std::string text = core::http::decode_utf8_lossy(*bytes);
    if (code < 200 || code > 299) {
        co_return std::unexpected(
            GeminiFailure{static_cast<std::uint16_t>(code),
                          chat::api_status_error_text("Gemini", code, message_of(text))});
    }
    auto parsed = core::parse_json(text);
    if (!parsed)
        co_return std::unexpected(
            GeminiFailure{std::nullopt, chat::bad_response_text(parsed.error())});
    co_return std::move(*parsed);
}

std::string strip_fences(std::string_view text) {
    text = chat::trim_space(text);
    while (text.starts_with("```json")) text.remove_prefix(7);
    while (text.starts_with("```")) text.remove_prefix(3);
    while (text.ends_with("```")) text.remove_suffix(3);
    return std::string(chat::trim_space(text));
}

}  // namespace

bool is_busy(const GeminiFailure& f) {
    return f.status &&
           (*f.status == 500 || *f.status == 502 || *f.status == 503 || *f.status == 504);
}

asio::awaitable<GeminiOutcome> gemini_request(const chat::Services& services, std::string key,
                                              std::string model, Json body) {
    const auto start = Clock::now();
    const bool search = body.is_object() && body.contains("tools");
    core::http::Request request;
    request.method = "POST";
    request.url = services.endpoints.gemini + "/" + model + ":generateContent";
    request.header("x-goog-api-key", std::move(key)).header("content-type", "application/json");
    request.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    request.connect_timeout = kConnectLimit;
    request.timeout = kRequestLimit;
    request.idle_timeout = std::chrono::milliseconds(0);  // nothing comes until the answer is whole

    bool dropped = false;
    GeminiOutcome outcome = co_await exchange(services, std::move(request), dropped);
    // A request its caller dropped is logged by the caller.
    if (dropped) co_return outcome;
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    std::string result = outcome                  ? "200"
                         : outcome.error().status ? std::to_string(*outcome.error().status)
                                                  : outcome.error().text;
    core::write_log("gemini " + model + " search=" + (search ? "true" : "false") + " -> " + result +
                    " in " + std::to_string(ms) + " ms");
    co_return outcome;
}

asio::awaitable<GeminiOutcome> gemini_request_timed(const chat::Services& services,
                                                    std::chrono::milliseconds budget,
                                                    std::vector<std::string> models,
                                                    std::string key, Json body,
                                                    std::chrono::milliseconds attempt_limit) {
    using namespace asio::experimental::awaitable_operators;
    const auto deadline = Clock::now() + budget;
    std::optional<GeminiFailure> last;
    for (std::size_t i = 0; i < models.size(); ++i) {
        const auto now = Clock::now();
        if (now >= deadline) break;
        auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        if (i + 1 < models.size()) limit = std::min(limit, attempt_limit);
        if (i > 0) core::write_log("gemini: model busy, trying " + models[i]);

        asio::steady_timer timer(co_await asio::this_coro::executor, limit);
        auto raced = co_await (gemini_request(services, key, models[i], body) ||
                               timer.async_wait(asio::use_awaitable));
        GeminiOutcome outcome;
        if (raced.index() == 1) {
            core::write_log(
                "gemini " + models[i] + " -> no answer within " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
                " s");
            outcome = std::unexpected(GeminiFailure{504, took_too_long_text()});
        } else {
            outcome = std::move(std::get<0>(raced));
        }
        if (outcome) co_return outcome;
        if (!is_busy(outcome.error())) co_return outcome;
        last = std::move(outcome.error());
    }
    if (!last) co_return std::unexpected(GeminiFailure{std::nullopt, ""});
    if (last->status == 504 && Clock::now() >= deadline) last->text = took_too_long_text();
    co_return std::unexpected(std::move(*last));
}

asio::awaitable<std::expected<Json, std::string>> gemini_structured(const chat::Services& services,
                                                                    Json parts,
                                                                    std::vector<std::string> models,
                                                                    std::string instruction,
                                                                    Json schema) {
    auto key = services.read_secret("gemini-api-key");
    if (!key) co_return std::unexpected(chat::missing_key_text());

    Json instruction_part = Json::object();
    instruction_part["text"] = std::move(instruction);
    Json system = Json::object();
    system["parts"] = Json::array({std::move(instruction_part)});
    Json turn = Json::object();
    turn["role"] = "user";
    turn["parts"] = std::move(parts);
    Json thinking = Json::object();
    thinking["thinkingLevel"] = "low";
    Json config = Json::object();
    config["temperature"] = 0;
    config["responseMimeType"] = "application/json";
    config["responseSchema"] = std::move(schema);
    config["thinkingConfig"] = std::move(thinking);
    config["maxOutputTokens"] = 1024;
    Json body = Json::object();
    body["systemInstruction"] = std::move(system);
    body["contents"] = Json::array({std::move(turn)});
    body["generationConfig"] = std::move(config);

    auto outcome = co_await gemini_request_timed(
        services, std::chrono::seconds(15), std::move(models), std::move(*key), std::move(body));
    if (!outcome) co_return std::unexpected(std::move(outcome.error().text));

    std::string text;
    const Json* answer_parts = nullptr;
    try {
        answer_parts = &outcome->at(Json::json_pointer("/candidates/0/content/parts"));
    } catch (const Json::exception&) {
    }
    if (answer_parts && answer_parts->is_array()) {
        for (const std::string& t : gemini_answer_text(*answer_parts)) text += t;
    }
    auto parsed = core::parse_json(strip_fences(text));
    if (!parsed) co_return Json{{"texto", ""}, {"comando", "nenhum"}};
    co_return std::move(*parsed);
}

std::vector<std::string> gemini_answer_text(const Json& parts) {
    std::vector<std::string> texts;
    if (!parts.is_array()) return texts;
    for (const Json& part : parts) {
        if (!part.is_object()) continue;
        if (auto thought = part.find("thought"); thought != part.end() && *thought == true)
            continue;
        if (auto t = part.find("text"); t != part.end() && t->is_string())
            texts.push_back(t->get<std::string>());
    }
    return texts;
}

std::vector<std::string> gemini_part_texts(const Json& items) {
    std::vector<std::string> texts;
    if (!items.is_array()) return texts;
    for (const Json& item : items) {
        if (!item.is_object()) continue;
        if (auto t = item.find("text"); t != item.end() && t->is_string())
            texts.push_back(t->get<std::string>());
    }
    return texts;
}

}  // namespace tovel::gemini
