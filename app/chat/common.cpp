#include "chat/common.h"

#include <unordered_set>
#include <utility>

#include "core/http.h"
#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"
#include "platform/env.h"

namespace tovel::chat {

using core::Json;

namespace {

// A required string member, or why it is not one.
std::expected<std::string, std::string> string_member(const Json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end()) return std::unexpected(std::string("missing field `") + name + "`");
    if (!it->is_string())
        return std::unexpected("invalid type: " + core::describe_arg(*it) + ", expected a string");
    return it->get<std::string>();
}

std::expected<ChatContext, std::string> context_from(const Json& v) {
    if (!v.is_object())
        return std::unexpected("invalid type: " + core::describe_arg(v) +
                               ", expected a context object");
    auto kind = v.find("kind");
    if (kind == v.end()) return std::unexpected(std::string("missing field `kind`"));
    if (*kind == "file") {
        auto name = string_member(v, "name");
        if (!name) return std::unexpected(name.error());
        auto path = string_member(v, "path");
        if (!path) return std::unexpected(path.error());
        return FileContext{std::move(*name), std::move(*path)};
    }
    if (*kind == "window") {
        auto app = string_member(v, "app_name");
        if (!app) return std::unexpected(app.error());
        auto title = string_member(v, "title");
        if (!title) return std::unexpected(title.error());
        WindowContext w{std::move(*app), std::move(*title), std::nullopt};
        if (auto url = v.find("url"); url != v.end() && !url->is_null()) {
            if (!url->is_string())
                return std::unexpected("invalid type: " + core::describe_arg(*url) +
                                       ", expected a string");
            w.url = url->get<std::string>();
        }
        return w;
    }
    return std::unexpected(
        "unknown variant " +
        (kind->is_string() ? "`" + kind->get<std::string>() + "`" : core::describe_arg(*kind)) +
        ", expected `file` or `window`");
}

}  // namespace

std::expected<std::optional<ChatContext>, std::string> read_chat_context(
    const core::Invocation& inv, std::string_view key) {
    const Json* v = nullptr;
    if (inv.args.is_object()) {
        if (auto it = inv.args.find(key); it != inv.args.end()) v = &*it;
    }
    if (v == nullptr || v->is_null()) return std::optional<ChatContext>();
    auto context = context_from(*v);
    if (!context)
        return std::unexpected(core::invalid_arg_error(inv.command, key, context.error()));
    return std::optional<ChatContext>(std::move(*context));
}

std::string context_line(const WindowContext& window) {
    std::string line = "Context \u2014 App: " + window.app_name + ", Window: " + window.title;
    if (window.url) line += ", URL: " + *window.url;
    return line;
}

std::vector<Source> dedupe_sources(std::vector<Source> sources) {
    std::vector<Source> kept;
    std::unordered_set<std::string> seen;
    for (auto& s : sources) {
        if (kept.size() == kMaxSources) break;
        if (s.url.empty() || !seen.insert(s.url).second) continue;
        kept.push_back(std::move(s));
    }
    return kept;
}

Json to_json(const ChatReply& reply) {
    Json j = Json::object();
    j["text"] = reply.text;
    if (reply.via) j["via"] = *reply.via;
    j["searched"] = reply.searched;
    j["sources"] = Json::array();
    for (const Source& s : reply.sources) {
        Json source = Json::object();
        source["title"] = s.title;
        source["url"] = s.url;
        j["sources"].push_back(std::move(source));
    }
    return j;
}

bool history_is_empty(const History& h) {
    std::lock_guard lock(h.mutex_);
    return h.messages_.empty();
}

void history_push(History& h, Json message) {
    std::lock_guard lock(h.mutex_);
    h.messages_.push_back(std::move(message));
}

Json history_messages(const History& h) {
    std::lock_guard lock(h.mutex_);
    Json list = Json::array();
    for (const Json& m : h.messages_) list.push_back(m);
    return list;
}

void history_pop(History& h) {
    std::lock_guard lock(h.mutex_);
    if (!h.messages_.empty()) h.messages_.pop_back();
}

void history_clear(History& h) {
    std::lock_guard lock(h.mutex_);
    h.messages_.clear();
}

void history_replace(History& h, std::vector<Json> messages) {
    std::lock_guard lock(h.mutex_);
    h.messages_ = std::move(messages);
}

Endpoints endpoints_from_env() {
    Endpoints e;
#ifdef TOVEL_TEST_BUILD
    if (auto url = platform::raw_env_var("TOVEL_TEST_ANTHROPIC_URL"); url && !url->empty())
        e.anthropic = *url;
    if (auto url = platform::raw_env_var("TOVEL_TEST_GEMINI_URL"); url && !url->empty())
        e.gemini = *url;
#endif
    return e;
}

std::string network_error_text(std::string_view error) {
    return core::tr("Network error: {error}", {{"error", error}});
}

std::string api_status_error_text(std::string_view service, int status, std::string_view message) {
    const std::string code = std::to_string(status);
    // The message comes last: a placeholder inside it stays as it is.
    return core::tr("{name} API {status}: {detail}",
                    {{"name", service}, {"status", code}, {"detail", message}});
}

std::string bad_response_text(std::string_view error) {
    return core::tr("Bad API response: {error}", {{"error", error}});
}

std::string missing_key_text() { return core::tr("API key missing. Open settings."); }

std::string unexpected_response_text() { return core::tr("Unexpected API response."); }

std::string no_response_text() { return core::tr("No response text."); }

const std::string_view kChatSystemPrompt =
    "You are Tovel, a personal AI assistant living at the top of the user's screen. You have web "
    "search "
    "access and can help with absolutely anything \u2014 research, coding, finding places, "
    "recommendations, "
    "tasks, questions. Respond in the user's language. Be thorough and complete \u2014 use as much "
    "detail as "
    "the task requires. Use light Markdown when it helps: short paragraphs, bullet lists, "
    "**bold**, `inline "
    "code` and fenced code blocks. Small tables are fine when they help compare things; avoid big "
    "headings: "
    "the chat window is small.";

asio::awaitable<std::expected<std::string, core::http::Error>> read_whole_body(
    core::http::Response response) {
    std::string body;
    for (;;) {
        auto chunk = co_await response.next_chunk();
        if (!chunk) co_return std::unexpected(std::move(chunk.error()));
        if (!*chunk) co_return body;
        body += **chunk;
    }
}

std::string_view trim_space(std::string_view text) { return core::trim_white_space(text); }

std::string first_chars(std::string_view text, std::size_t count) {
    std::size_t cut = 0;
    for (std::size_t n = 0; cut < text.size() && n < count; ++n)
        cut += core::utf8_char_at(text, cut).length;
    return std::string(text.substr(0, cut));
}

std::string body_start(std::string_view body) {
    return first_chars(core::http::decode_utf8_lossy(body), 200);
}

void answer_task_failure(std::string_view command, std::exception_ptr error,
                         const core::Responder& respond) {
    std::string why = "unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        why = e.what();
    } catch (...) {
    }
    std::string text = "command " + std::string(command) + " failed: " + why;
    core::write_log(text);
    respond(std::unexpected(std::move(text)));
}

}  // namespace tovel::chat
