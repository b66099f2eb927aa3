#include "chat/local_chat.h"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <charconv>
#include <exception>
#include <fstream>
#include <utility>

#include "ai/local_ai.h"
#include "chat/attachment.h"
#include "core/dispatch.h"
#include "core/text.h"
#include "core/utf8.h"
#include "platform/env.h"
#include "settings/store.h"

namespace tovel::local_chat {

namespace fs = std::filesystem;
using chat::ChatResult;
using core::Json;
using openai_compat::CloudProvider;
using openai_compat::CompatServices;
using openai_compat::LocalProvider;

namespace {

constexpr std::chrono::seconds kStreamLimit{300};
constexpr std::chrono::seconds kCloudListLimit{15};
constexpr std::chrono::seconds kLocalListLimit{5};
constexpr std::size_t kErrorBodyCap = 65'536;
constexpr std::size_t kListCap = 8'388'608;
constexpr std::uint32_t kMaxTokens = 4096;

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view trim_trailing(std::string_view s) {
    const std::string_view t = chat::trim_space(s);
    if (t.empty()) return {};
    return s.substr(0, static_cast<std::size_t>(t.data() - s.data()) + t.size());
}

Json message(std::string_view role, std::string content) {
    Json m = Json::object();
    m["role"] = role;
    m["content"] = std::move(content);
    return m;
}

std::string_view strip_slashes(std::string_view s) {
    while (s.ends_with('/')) s.remove_suffix(1);
    return s;
}

// The bytes up to where an incomplete last character begins, when they are
// valid UTF-8 apart from that; nothing for any other invalid text.
std::optional<std::string_view> complete_utf8(std::string_view s) {
    if (core::valid_utf8(s)) return s;
    std::size_t lead = s.size();
    for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
        if ((static_cast<unsigned char>(s[s.size() - back]) & 0xC0) != 0x80) {
            lead = s.size() - back;
            break;
        }
    }
    if (lead == s.size()) return std::nullopt;
    // The character must be cut off at the end, not broken before it.
    const core::Utf8Sequence last = core::utf8_sequence(s, lead);
    const std::size_t have = s.size() - lead;
    if (last.size == 0 || have >= last.size || last.valid != have) return std::nullopt;
    const std::string_view before = s.substr(0, lead);
    if (!core::valid_utf8(before)) return std::nullopt;
    return before;
}

bool is_local_attachment_type(std::string_view ext) {
    return ext == "jpg" || ext == "jpeg" || ext == "png" || ext == "gif" || ext == "webp" || ext == "pdf";
}

bool zero_decimal(const Json* v) {
    if (!v || !v->is_string()) return false;
    const std::string& s = v->get_ref<const std::string&>();
    double value = 1;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::fixed);
    return ec == std::errc() && end == s.data() + s.size() && value == 0;
}

// Answers the page once the task ends; an escaped exception becomes an error
// answer, as the dispatcher does for handlers.
void spawn_answer(asio::io_context::executor_type io, std::string command,
                  asio::awaitable<std::expected<Json, std::string>> task,
                  std::shared_ptr<const CompatServices> keep, core::Responder respond) {
    asio::co_spawn(io, std::move(task),
                   [command = std::move(command), keep = std::move(keep), respond = std::move(respond)](
                       std::exception_ptr error, std::expected<Json, std::string> result) {
                       if (!error) {
                           respond(std::move(result));
                           return;
                       }
                       chat::answer_task_failure(command, error, respond);
                   });
}

}  // namespace

// ---- Addresses and the bound key

bool is_loopback_host(const core::url::Url& url) {
    if (!url.host) return false;
    std::string text = url.host->serialize();
    if (text.starts_with('[')) text.erase(0, 1);
    if (text.ends_with(']')) text.pop_back();
    text = ascii_lower(text);
    if (text == "localhost" || text.ends_with(".localhost")) return true;
    if (auto v4 = core::url::parse_dotted_ipv4(text)) return v4->address == 0 || (v4->address >> 24) == 127;
    if (auto v6 = core::url::parse_ipv6(text)) {
        const auto& p = v6->pieces;
        const bool zero_head = std::all_of(p.begin(), p.begin() + 5, [](std::uint16_t x) { return x == 0; });
        if (zero_head && p[5] == 0 && p[6] == 0 && p[7] <= 1) return true;  // :: and ::1
        return zero_head && p[5] == 0xFFFF && (p[6] >> 8) == 127;
    }
    return false;
}

bool key_allowed(const core::url::Url& url) { return url.scheme == "https" || is_loopback_host(url); }

std::string without_trailing_slash(const core::url::Url& url) { return std::string(strip_slashes(url.href())); }

std::expected<core::url::Url, std::string> check_server_address(std::string_view typed) {
    const std::string_view trimmed = chat::trim_space(typed);
    if (trimmed.empty()) return std::unexpected(core::tr("Enter the server address first."));
    std::string text(trimmed);
    if (text.find("://") == std::string::npos) text = "http://" + text;
    const auto invalid = [&] { return std::unexpected(core::tr("Not a valid address: {address}", {{"address", trimmed}})); };
    auto url = core::url::parse(text);
    if (!url) return invalid();
    if (url->scheme != "http" && url->scheme != "https")
        return std::unexpected(core::tr("The address must start with http:// or https://."));
    if (!url->username.empty() || !url->password.empty())
        return std::unexpected(core::tr("Leave the user name and password out of the address."));
    if (!url->host || url->host->serialize().empty()) return invalid();
    if (is_loopback_host(*url)) {
        core::url::Host here;
        here.kind = core::url::Host::Kind::ipv4;
        here.v4.address = 0x7F000001;
        url->host = here;
    }
    const std::string whole = url->pathname();
    std::string_view path = strip_slashes(whole);
    // Until neither ending is left, so that the normal form reads back as
    // itself: "/api/v1" stripped once would end in "/api" again.
    for (;;) {
        if (path.ends_with("/api")) {
            path = strip_slashes(path.substr(0, path.size() - 4));
        } else if (path.ends_with("/v1")) {
            path = strip_slashes(path.substr(0, path.size() - 3));
        } else {
            break;
        }
    }
    url->path.clear();
    if (path.empty()) {
        url->path.emplace_back();
    } else {
        path.remove_prefix(1);
        for (std::size_t start = 0;;) {
            const std::size_t slash = path.find('/', start);
            url->path.emplace_back(path.substr(start, slash == path.npos ? path.npos : slash - start));
            if (slash == path.npos) break;
            start = slash + 1;
        }
    }
    url->query.reset();
    url->fragment.reset();
    return url;
}

std::optional<std::string> bound_key_for(const core::url::Url& url, const chat::ReadSecret& read_secret) {
    auto stored = read_secret(kBoundKeyEntry);
    if (!stored) return std::nullopt;
    auto bound = core::parse_json(*stored);
    if (!bound || !bound->is_object()) return std::nullopt;
    auto bound_url = openai_compat::json_text_at(*bound, {"url"});
    auto key = openai_compat::json_text_at(*bound, {"key"});
    if (!bound_url || !key || key->empty()) return std::nullopt;
    if (!key_allowed(url) || *bound_url != without_trailing_slash(url)) return std::nullopt;
    return key;
}

std::expected<void, std::string> local_set_key(std::string_view typed_url, std::string_view key,
                                               const WriteSecret& write_secret) {
    auto url = check_server_address(typed_url);
    if (!url) return std::unexpected(std::move(url.error()));
    if (!key_allowed(*url))
        return std::unexpected(core::tr("A key is only sent over https, or to a server on this computer."));
    Json bound = Json::object();
    bound["url"] = without_trailing_slash(*url);
    bound["key"] = chat::trim_space(key);
    return write_secret(kBoundKeyEntry, core::json_text(bound));
}

// ---- Streaming

std::expected<core::url::Url, std::string> local_server_url(const LocalProvider& provider) {
    if (chat::trim_space(provider.address).empty()) {
        const std::string name = core::tr(provider.display_name);
        return std::unexpected(core::tr("Connect {name} in Settings → Local models first.", {{"name", name}}));
    }
    return check_server_address(provider.address);
}

std::string unreachable_message(const core::url::Url& url) {
    const std::string shown = without_trailing_slash(url);
    return core::tr("Cannot reach {url}. Is the server running?", {{"url", shown}});
}

SseEvent parse_sse_line(std::string_view line) {
    if (line.size() < 5 || !line.starts_with("data:")) return {};
    const std::string_view rest = chat::trim_space(line.substr(5));
    if (rest == "[DONE]") return {};
    auto json = core::parse_json(rest);
    if (!json) return {};
    if (auto error = openai_compat::json_text_at(*json, {"error", "message"})) return ServerError{std::move(*error)};
    if (auto delta = openai_compat::json_text_at(*json, {"choices", "0", "delta", "content"})) return std::move(*delta);
    return {};
}

std::string strip_think(std::string_view text) {
    static constexpr std::string_view kOpen = "<think>";
    static constexpr std::string_view kClose = "</think>";
    // One pass, checking the tags at the end of what is kept: the text left of
    // a removed block meets the text right of it there, so a tag they make
    // together is found as any other.
    std::string out;
    out.reserve(text.size());
    std::size_t open = std::string::npos;  // the first "<think>" not yet closed
    for (const char c : text) {
        out.push_back(c);
        if (c != '>') continue;
        if (open == std::string::npos && out.ends_with(kOpen)) {
            open = out.size() - kOpen.size();
        } else if (out.ends_with(kClose)) {
            // A closing tag with no opening one before it ends reasoning that
            // the model's template opened: all of it goes.
            out.resize(open == std::string::npos ? 0 : open);
            open = std::string::npos;
        }
    }
    return std::string(chat::trim_space(out));
}

std::string visible_text(std::string_view text) {
    std::string shown = strip_think(text);
    if (const std::size_t open = shown.find("<think>"); open != std::string::npos)
        shown = std::string(chat::trim_space(std::string_view(shown).substr(0, open)));
    return shown;
}

std::string local_file_block(const chat::FileContext& context, const fs::path& file) {
    const std::string by_name = "File: " + context.name;
    if (is_local_attachment_type(chat::lower_extension(context.path))) return by_name;
    std::ifstream in(file, std::ios::binary);
    if (!in) return by_name;
    std::string bytes(kLocalFileReadBytes, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) return by_name;
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    auto text = complete_utf8(bytes);
    if (!text || text->empty()) return by_name;
    std::string shown = chat::first_chars(*text, kLocalFileChars);
    if (shown.size() < text->size()) shown += "\n[truncated]";
    return by_name + "\nFile contents:\n" + shown;
}

asio::awaitable<ChatResult> stream_local_chat(const CompatServices& services, std::string query,
                                              std::optional<chat::ChatContext> context, core::Host& host,
                                              chat::Chat& chat, LocalProvider provider, std::string model) {
    auto url = local_server_url(provider);
    if (!url) co_return std::unexpected(std::move(url.error()));
    if (model.empty()) co_return std::unexpected(core::tr("Pick a model above the chat box first."));
    std::optional<fs::path> file;
    if (context) {
        if (const auto* f = std::get_if<chat::FileContext>(&*context)) {
            auto resolved = chat::inbox_file(*f);
            if (!resolved) co_return std::unexpected(std::move(resolved.error()));
            file = std::move(*resolved);
        }
    }

    const openai_compat::HistoryView view = openai_compat::history_for(chat, provider.id);
    std::string text = query;
    if (context) {
        if (const auto* window = std::get_if<chat::WindowContext>(&*context)) {
            if (view.first) text = chat::context_line(*window) + "\n\n" + query;
        } else if (const auto* f = std::get_if<chat::FileContext>(&*context)) {
            text = local_file_block(*f, *file) + "\n\n" + query;
        }
    }
    Json user = message("user", std::move(text));

    Json body = Json::object();
    body["model"] = model;
    body["messages"] = Json::array();
    body["messages"].push_back(message("system", std::string(openai_compat::kSystemPrompt)));
    for (const Json& m : view.messages) body["messages"].push_back(m);
    body["messages"].push_back(user);
    body["stream"] = true;
    body["max_tokens"] = kMaxTokens;
    if (provider.slot) body["id_slot"] = *provider.slot;

    core::http::Request request = openai_compat::http_client_for(*url, kStreamLimit)
                                      .request("POST", openai_compat::join_url(url->href(), "v1/chat/completions"));
    request.bearer(provider.key && !provider.key->empty() ? *provider.key : std::string("ollama")).json(body);

    auto response = co_await services.http->send(std::move(request));
    if (!response) co_return std::unexpected(unreachable_message(*url));
    const int status = response->status();
    if (status == 404)
        co_return std::unexpected(
            core::tr("{model} isn't installed. Pick another model above the chat box.", {{"model", model}}));
    if (status < 200 || status > 299) {
        auto error_body = co_await core::http::read_body_capped(std::move(*response), kErrorBodyCap);
        std::string detail = core::http::api_error_text(error_body.value_or(""));
        if (detail.empty()) detail = "HTTP " + std::to_string(status);
        co_return std::unexpected(std::move(detail));
    }

    std::string answer;
    std::string buffer;
    const auto emit = [&] { (void)host.emit_to("island", "chat-delta", Json(visible_text(answer))); };
    // A delta line appends to the answer; an error line ends the request.
    const auto take = [&](std::string_view raw) -> std::optional<std::string> {
        const std::string line = core::http::decode_utf8_lossy(raw);
        SseEvent event = parse_sse_line(trim_trailing(line));
        if (auto* delta = std::get_if<std::string>(&event)) answer += *delta;
        if (auto* error = std::get_if<ServerError>(&event)) return std::move(error->message);
        return std::nullopt;
    };
    auto& clock = *services.clock;
    // So that the first text shows at once.
    std::int64_t last_event = static_cast<std::int64_t>(clock.now_ms()) - static_cast<std::int64_t>(kDeltaPaceMs);
    for (;;) {
        auto chunk = co_await response->next_chunk();
        if (!chunk) co_return std::unexpected(unreachable_message(*url));
        if (!*chunk) break;
        // The bytes before the chunk hold no line feed: look only at the new ones.
        std::size_t from = buffer.size();
        buffer += **chunk;
        std::size_t start = 0;
        for (std::size_t feed; (feed = buffer.find('\n', from)) != std::string::npos; from = start) {
            if (auto error = take(std::string_view(buffer).substr(start, feed + 1 - start)))
                co_return std::unexpected(std::move(*error));
            start = feed + 1;
        }
        buffer.erase(0, start);
        if (buffer.size() > kMaxLineBytes || answer.size() > kMaxAnswerBytes)
            co_return std::unexpected(core::tr("The server's answer is too large."));
        const auto now = static_cast<std::int64_t>(clock.now_ms());
        if (now - last_event >= static_cast<std::int64_t>(kDeltaPaceMs)) {
            last_event = now;
            emit();
        }
    }
    (void)take(buffer);  // an error on the last line comes too late to matter
    if (answer.size() > kMaxAnswerBytes) co_return std::unexpected(core::tr("The server's answer is too large."));
    emit();

    std::string final_answer = strip_think(answer);
    if (final_answer.empty()) co_return std::unexpected(core::tr("No response text."));
    openai_compat::record_turn(chat, view, std::move(user), message("assistant", final_answer),
                               openai_compat::history_text(view.first, context, query), final_answer);
    chat::ChatReply reply;
    reply.text = std::move(final_answer);
    co_return reply;
}

// ---- Model lists

std::optional<ModelEntry> parse_model_entry(const CloudProvider& provider, const Json& element) {
    auto id = openai_compat::json_text_at(element, {"id"});
    if (!element.is_object() || !id) return std::nullopt;
    if (id->starts_with("models/")) id->erase(0, 7);
    if (id->empty()) return std::nullopt;
    const std::string lower_id = ascii_lower(*id);
    for (std::string_view word : provider.excluded_words)
        if (lower_id.find(word) != std::string::npos) return std::nullopt;
    ModelEntry entry;
    entry.id = *id;
    if (auto created = element.find("created"); created != element.end()) {
        if (created->is_number_integer() && !created->is_number_unsigned()) {
            entry.created = created->get<std::int64_t>();
        } else if (created->is_number_unsigned()) {
            const auto value = created->get<std::uint64_t>();
            if (value <= static_cast<std::uint64_t>(INT64_MAX)) entry.created = static_cast<std::int64_t>(value);
        }
    }
    if (provider.id == "openrouter") {
        entry.free = id->ends_with(":free") || (zero_decimal(openai_compat::json_at(element, {"pricing", "prompt"})) &&
                                                zero_decimal(openai_compat::json_at(element, {"pricing", "completion"})));
    }
    entry.label = openai_compat::json_text_at(element, {"name"}).value_or(*id);
    if (entry.free && ascii_lower(entry.label).find("(free)") == std::string::npos) entry.label += " (free)";
    return entry;
}

Json cloud_model_list(const CloudProvider& provider, const Json& response) {
    std::vector<ModelEntry> entries;
    const Json* data = openai_compat::json_at(response, {"data"});
    if (data && data->is_array()) {
        for (const Json& element : *data) {
            const Json* outputs = openai_compat::json_at(element, {"architecture", "output_modalities"});
            if (outputs && outputs->is_array() && std::ranges::find(*outputs, Json("text")) == outputs->end()) continue;
            if (auto entry = parse_model_entry(provider, element)) entries.push_back(std::move(*entry));
        }
    }
    if (provider.id == "openrouter") {
        std::ranges::stable_sort(entries, [](const ModelEntry& a, const ModelEntry& b) {
            if (a.free != b.free) return a.free;
            return ascii_lower(a.label) < ascii_lower(b.label);
        });
    } else if (provider.id == "openai") {
        std::ranges::stable_sort(entries, [](const ModelEntry& a, const ModelEntry& b) { return a.created > b.created; });
    }
    Json list = Json::array();
    for (ModelEntry& e : entries) {
        Json option = Json::object();
        option["id"] = std::move(e.id);
        option["label"] = std::move(e.label);
        list.push_back(std::move(option));
    }
    return list;
}

bool is_chat_model_name(std::string_view id) {
    const std::string lower = ascii_lower(id);
    for (std::string_view word : {"embed", "bge-", "all-minilm", "clip", "rerank"})
        if (lower.find(word) != std::string::npos) return false;
    return true;
}

asio::awaitable<std::expected<std::vector<std::string>, std::string>> local_model_list(
    const CompatServices& services, const core::url::Url& url, std::optional<std::string> key) {
    core::http::Request request = openai_compat::http_client_for(url, kLocalListLimit)
                                      .request("GET", openai_compat::join_url(url.href(), "v1/models"));
    request.bearer(key && !key->empty() ? *key : std::string("ollama"));
    auto response = co_await services.http->send(std::move(request));
    if (!response) co_return std::unexpected(unreachable_message(url));
    const int status = response->status();
    if (status == 401 || status == 403)
        co_return std::unexpected(core::tr("The server refused the key. Check it, then connect again."));
    if (status < 200 || status > 299) co_return std::unexpected(unreachable_message(url));
    auto text = co_await core::http::read_body_capped(std::move(*response), kListCap);
    if (!text) co_return std::unexpected(std::move(text.error()));
    auto parsed = core::parse_json(core::http::decode_utf8_lossy(*text));
    const Json* data = parsed ? openai_compat::json_at(*parsed, {"data"}) : nullptr;
    if (!data || !data->is_array()) co_return std::unexpected(unreachable_message(url));
    std::vector<std::string> ids;
    for (const Json& element : *data) {
        auto id = openai_compat::json_text_at(element, {"id"});
        if (element.is_object() && id && is_chat_model_name(*id)) ids.push_back(std::move(*id));
    }
    co_return ids;
}

asio::awaitable<std::expected<Json, std::string>> chat_models(const CompatServices& services,
                                                              settings::Settings settings, std::string provider) {
    if (provider == "tovel") {
        // The one name the settings page offers for the built-in model.
        Json option = Json::object();
        option["id"] = "Gemma 4 E2B";
        option["label"] = "Gemma 4 E2B";
        co_return Json::array({std::move(option)});
    }
    if (const CloudProvider* cloud = openai_compat::cloud_provider(provider)) {
        auto key = services.read_secret(cloud->secret_name);
        if (!key) co_return std::unexpected(core::tr("No API key — add it in Settings."));
        auto url = openai_compat::endpoint_url(openai_compat::cloud_base_url(services, *cloud), cloud->models_path);
        if (!url) co_return std::unexpected(std::move(url.error()));
        core::http::Request request = openai_compat::http_client_for(*url, kCloudListLimit).request("GET", url->href());
        request.bearer(*key);
        auto response = co_await services.http->send(std::move(request));
        if (!response)
            co_return std::unexpected(core::tr("Network error: {error}", {{"error", response.error().text}}));
        const int status = response->status();
        if (status < 200 || status > 299) {
            auto body = co_await core::http::read_body_capped(std::move(*response), kErrorBodyCap);
            co_return std::unexpected(
                openai_compat::status_message(*cloud, status, core::http::api_error_text(body.value_or(""))));
        }
        auto text = co_await core::http::read_body_capped(std::move(*response), kListCap);
        if (!text) co_return std::unexpected(std::move(text.error()));
        auto parsed = core::parse_json(core::http::decode_utf8_lossy(*text));
        if (!parsed) co_return std::unexpected(core::tr("Unexpected API response."));
        co_return cloud_model_list(*cloud, *parsed);
    }
    if (auto local = openai_compat::local_provider(settings, provider, services.read_secret)) {
        auto url = local_server_url(*local);
        if (!url) co_return std::unexpected(std::move(url.error()));
        auto ids = co_await local_model_list(services, *url, local->key);
        if (!ids) co_return std::unexpected(std::move(ids.error()));
        if (ids->empty()) {
            const std::string name = core::tr(local->display_name);
            co_return std::unexpected(core::tr("No models yet. Download one in {name} first.", {{"name", name}}));
        }
        Json list = Json::array();
        for (const std::string& id : *ids) {
            Json option = Json::object();
            option["id"] = id;
            option["label"] = id;
            list.push_back(std::move(option));
        }
        co_return list;
    }
    co_return std::unexpected("Unknown chat provider: " + provider);
}

asio::awaitable<std::expected<Json, std::string>> local_connect(const CompatServices& services,
                                                                std::string provider, std::string url) {
    std::string address = url;
    if (chat::trim_space(url).empty()) {
        if (provider == "lmstudio") {
            address = "http://127.0.0.1:1234";
        } else if (provider == "ollama") {
            auto env = platform::raw_env_var("OLLAMA_HOST");
            address = env && !chat::trim_space(*env).empty() ? *env : "http://127.0.0.1:11434";
        } else {
            address.clear();
        }
    }
    auto normalised = check_server_address(address);
    if (!normalised) co_return std::unexpected(std::move(normalised.error()));
    std::optional<std::string> key;
    if (provider == "custom") key = bound_key_for(*normalised, services.read_secret);
    auto ids = co_await local_model_list(services, *normalised, std::move(key));
    if (!ids) co_return std::unexpected(std::move(ids.error()));
    Json reply = Json::object();
    reply["url"] = without_trailing_slash(*normalised);
    reply["models"] = Json::array();
    for (std::string& id : *ids) reply["models"].push_back(std::move(id));
    reply["loopback"] = is_loopback_host(*normalised);
    co_return reply;
}

std::vector<core::CommandSpec> command_rows(std::shared_ptr<settings::SettingsStore> settings,
                                            std::shared_ptr<const CompatServices> services, WriteSecret write_secret,
                                            asio::io_context::executor_type io) {
    std::vector<core::CommandSpec> rows;
    rows.push_back({"local_set_key", core::Runs::main,
                    [write_secret](const core::Invocation& inv, core::Responder respond) {
                        auto url = core::arg<std::string>(inv, "url");
                        if (!url) return respond(std::unexpected(url.error()));
                        auto key = core::arg<std::string>(inv, "key");
                        if (!key) return respond(std::unexpected(key.error()));
                        auto stored = local_set_key(*url, *key, write_secret);
                        if (!stored) return respond(std::unexpected(std::move(stored.error())));
                        respond(Json(nullptr));
                    }});
    rows.push_back({"chat_models", core::Runs::task,
                    [settings, services, io](const core::Invocation& inv, core::Responder respond) {
                        auto provider = core::arg<std::string>(inv, "provider");
                        if (!provider) return respond(std::unexpected(provider.error()));
                        spawn_answer(io, inv.command, chat_models(*services, settings->snapshot(), std::move(*provider)),
                                     services, std::move(respond));
                    }});
    rows.push_back({"local_connect", core::Runs::task,
                    [services, io](const core::Invocation& inv, core::Responder respond) {
                        auto provider = core::arg<std::string>(inv, "provider");
                        if (!provider) return respond(std::unexpected(provider.error()));
                        auto url = core::arg<std::string>(inv, "url");
                        if (!url) return respond(std::unexpected(url.error()));
                        spawn_answer(io, inv.command, local_connect(*services, std::move(*provider), std::move(*url)),
                                     services, std::move(respond));
                    }});
    return rows;
}

}  // namespace tovel::local_chat
