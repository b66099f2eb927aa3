#include "hook/message.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <initializer_list>

#include "agent/pipe_protocol.h"
#include "platform/env.h"

namespace tovel::hook {

namespace protocol = tovel::pipe_protocol;

namespace {

using Ordered = nlohmann::ordered_json;

constexpr int kMaxDepth = 128;
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
constexpr std::string_view kDenied = "Denied from Tovel";

std::string dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The value at a path of object keys, or nothing.
const Json* at(const Json& value, std::initializer_list<const char*> keys) {
    const Json* v = &value;
    for (const char* key : keys) {
        if (!v->is_object()) return nullptr;
        auto it = v->find(key);
        if (it == v->end()) return nullptr;
        v = &*it;
    }
    return v;
}

std::string env_text(const char* name) {
    auto v = platform::env_var(name);
    return v && protocol::is_valid_utf8(*v) ? *v : std::string();
}

}  // namespace

Args parse_args(std::span<const std::string> args) {
    Args out;
    for (const auto& a : args) {
        if (a == "--statusline")
            out.mode = Mode::statusline;
        else if (a == "--consent")
            out.mode = Mode::consent;
        else if (a == "--ask")
            out.mode = Mode::question;
    }
    bool have_event = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--agent") {
            out.agent = i + 1 < args.size() ? args[++i] : std::string();
        } else if (a.starts_with("--")) {
            continue;
        } else if (!have_event && !a.empty()) {
            out.fallback_event = a;
            have_event = true;
        }
    }
    return out;
}

std::optional<std::string> input_text(std::string bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
    if (bytes.empty()) return std::nullopt;
    return bytes;
}

std::optional<Json> parse(std::string_view text) {
    bool too_deep = false;
    Json value = Json::parse(
        text.begin(), text.end(),
        [&](int depth, Json::parse_event_t event, Json&) {
            if (depth >= kMaxDepth && (event == Json::parse_event_t::object_start ||
                                       event == Json::parse_event_t::array_start)) {
                too_deep = true;
                return false;
            }
            return true;
        },
        false);
    if (too_deep || value.is_discarded()) return std::nullopt;
    return value;
}

std::string cut_string(std::string_view text) {
    if (text.size() <= protocol::kMaxStringBytes) return std::string(text);
    std::size_t end = protocol::kMaxStringBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    std::string out(text.substr(0, end));
    out.append(kEllipsis);
    return out;
}

void cut_long_strings(Json& value) {
    if (value.is_string()) {
        auto& s = value.get_ref<std::string&>();
        if (s.size() > protocol::kMaxStringBytes) s = cut_string(s);
    } else if (value.is_structured()) {
        for (auto& child : value) cut_long_strings(child);
    }
}

std::optional<EventLine> build_event_line(std::string_view input, const Args& args) {
    auto parsed = parse(input);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    Json& msg = *parsed;
    if (!args.agent.empty()) msg["tovel_agent"] = args.agent;
    std::string event;
    if (auto it = msg.find("hook_event_name");
        it != msg.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
        event = it->get<std::string>();
    } else {
        event = args.fallback_event;
    }
    msg["hook_event_name"] = event;
    msg.erase("tool_response");
    msg.erase("transcript_path");
    if (auto cwd = msg.find("cwd");
        cwd == msg.end() || !cwd->is_string() || cwd->get_ref<const std::string&>().empty()) {
        std::error_code ec;
        auto here = std::filesystem::current_path(ec);
        if (!ec) msg["cwd"] = protocol::utf8_lossy(here.native());
    }
    for (auto [key, var] : {std::pair{"term_program", "TERM_PROGRAM"},
                            {"wt_session", "WT_SESSION"},
                            {"term_session_id", "TERM_SESSION_ID"},
                            {"vscode_pid", "VSCODE_PID"},
                            {"session_pid", "CLAUDE_CODE_SSE_PORT"}}) {
        if (!msg.contains(key)) msg[key] = env_text(var);
    }
    // The agent that ran this hook, so that tovel finds the window it runs in.
    msg["tovel_parent_pid"] = static_cast<std::int64_t>(::getppid());
    cut_long_strings(msg);
    return EventLine{dump(msg) + "\n", std::move(event)};
}

std::optional<std::string> with_kind(std::string_view line, std::string_view kind) {
    auto parsed = parse(protocol::trim_white(line));
    if (!parsed || !parsed->is_object()) return std::nullopt;
    (*parsed)["tovel_kind"] = std::string(kind);
    return dump(*parsed) + "\n";
}

std::string status_text(const Json& input) {
    std::string text;
    for (auto [window, label] : {std::pair{"five_hour", "5h"}, {"seven_day", "7d"}}) {
        const Json* used = at(input, {"rate_limits", window, "used_percentage"});
        if (used == nullptr || !used->is_number()) continue;
        const double pct = std::round(std::clamp(used->get<double>(), 0.0, 100.0));
        if (!text.empty()) text += " \xC2\xB7 ";
        text += std::string(label) + " " + std::to_string(static_cast<int>(pct)) + "%";
    }
    if (!text.empty()) return text;
    if (const Json* name = at(input, {"model", "display_name"});
        name != nullptr && name->is_string()) {
        return name->get<std::string>();
    }
    return "Claude";
}

std::string status_line_message(const Json& input) {
    auto copied = [&](const char* key) -> Json {
        const Json* v = at(input, {key});
        return v ? *v : Json(nullptr);
    };
    Json msg = Json::object();
    msg["hook_event_name"] = "StatusLine";
    msg["rate_limits"] = copied("rate_limits");
    msg["session_id"] = copied("session_id");
    msg["tovel_kind"] = std::string(protocol::kKindStatusLine);
    return dump(msg) + "\n";
}

std::string permission_decision(bool allow) {
    Ordered decision = Ordered::object();
    decision["behavior"] = allow ? "allow" : "deny";
    if (!allow) decision["message"] = kDenied;
    Ordered out;
    out["hookSpecificOutput"]["hookEventName"] = "PermissionRequest";
    out["hookSpecificOutput"]["decision"] = std::move(decision);
    return out.dump();
}

std::string consent_denial() {
    Ordered out;
    out["hookSpecificOutput"]["hookEventName"] = "PreToolUse";
    out["hookSpecificOutput"]["permissionDecision"] = "deny";
    out["hookSpecificOutput"]["permissionDecisionReason"] = kDenied;
    return out.dump();
}

std::string question_decision(const Json& answers, const Json& questions) {
    Ordered out;
    out["hookSpecificOutput"]["hookEventName"] = "PreToolUse";
    out["hookSpecificOutput"]["permissionDecision"] = "allow";
    // Sorted objects carried into the ordered document keep their sorted order.
    out["hookSpecificOutput"]["updatedInput"]["answers"] = Ordered(answers);
    out["hookSpecificOutput"]["updatedInput"]["questions"] = Ordered(questions);
    return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void run(const Args& args, std::string bytes, const Send& send, const Print& print) {
    auto input = input_text(std::move(bytes));
    if (!input) return;
    if (args.mode == Mode::statusline) {
        const Json value = parse(*input).value_or(Json(nullptr));
        print(status_text(value));
        (void)send(status_line_message(value), false, protocol::kClientSendLimit);
        return;
    }
    auto ev = build_event_line(*input, args);
    if (!ev) return;
    switch (args.mode) {
        case Mode::event: {
            if (ev->event != "PermissionRequest") {
                (void)send(ev->line, false, protocol::kClientSendLimit);
                return;
            }
            auto reply = send(ev->line, true, protocol::kClientPermissionLimit);
            if (reply == "deny")
                print(permission_decision(false));
            else if (reply == "allow" || reply == "always")
                print(permission_decision(true));
            return;
        }
        case Mode::consent: {
            auto line = with_kind(ev->line, protocol::kKindConsent);
            if (!line) return;
            if (send(*line, true, protocol::kClientConsentLimit) == "deny") print(consent_denial());
            return;
        }
        case Mode::question: {
            auto again = parse(*input);
            const Json* questions = again ? at(*again, {"tool_input", "questions"}) : nullptr;
            if (questions == nullptr || !questions->is_array()) return;
            auto line = with_kind(ev->line, protocol::kKindQuestion);
            if (!line) return;
            auto reply = send(*line, true, protocol::kClientQuestionLimit);
            if (!reply) return;
            auto answer = parse(*reply);
            const Json* answers = answer ? at(*answer, {"answers"}) : nullptr;
            if (answers != nullptr && answers->is_object() && !answers->empty()) {
                print(question_decision(*answers, *questions));
            }
            return;
        }
        case Mode::statusline:
            return;
    }
}

}  // namespace tovel::hook
