#include "agent/typing.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <memory>
#include <mutex>
#include <thread>

#include <asio/post.hpp>

#include "core/dispatch.h"
#include "core/launch.h"
#include "core/log.h"
#include "core/utf8.h"

namespace tovel::typing {

using namespace std::chrono_literals;
using platform::KeyRecord;

namespace {

// Two typings at once would mix their keys in the target window.
std::mutex g_typing;

constexpr std::uint32_t kModifiers[] = {platform::VK_CONTROL, platform::VK_SHIFT, platform::VK_MENU,
                                        platform::VK_LWIN, platform::VK_RWIN};

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::string clean_line(std::u32string_view line) {
    std::string out;
    bool gap = false;
    for (char32_t c : line) {
        if (is_control(c)) c = U' ';
        if (c == U' ') {
            gap = !out.empty();
            continue;
        }
        if (gap) out.push_back(' ');
        gap = false;
        core::append_utf8(out, c);
    }
    return out;
}

KeyRecord key(platform::KeySender& keys, std::uint32_t vk, bool up) {
    return {static_cast<std::uint16_t>(vk), keys.scan_code(vk), up ? platform::KEYEVENTF_KEYUP : 0u};
}

void unit(std::vector<KeyRecord>& out, std::uint16_t u) {
    out.push_back({0, u, platform::KEYEVENTF_UNICODE});
    out.push_back({0, u, platform::KEYEVENTF_UNICODE | platform::KEYEVENTF_KEYUP});
}

// One "image name" test as the window search asks it.
using Test = std::function<bool(std::uint32_t pid)>;

Test name_is(platform::TopWindows& windows, std::string_view name) {
    return [&windows, name](std::uint32_t pid) { return launch::image_name_is(windows, pid, name); };
}

Test path_contains(platform::TopWindows& windows, std::string_view part) {
    return [&windows, part](std::uint32_t pid) {
        auto image = windows.process_image_name(pid);
        return image && image->find(part) != std::string::npos;
    };
}

}  // namespace

std::string clean_text(std::string_view text) {
    std::u32string all;
    for (char32_t c : core::decode_valid_utf8(text)) {
        if (c == U'\n' && !all.empty() && all.back() == U'\r') all.pop_back();
        all.push_back(c);
    }
    std::vector<std::string> kept;
    std::size_t from = 0;
    for (;;) {
        const auto feed = all.find(U'\n', from);
        std::string line =
            clean_line(std::u32string_view(all).substr(from, feed == std::u32string::npos ? std::u32string::npos : feed - from));
        if (!line.empty() || (!kept.empty() && !kept.back().empty())) kept.push_back(std::move(line));
        if (feed == std::u32string::npos) break;
        from = feed + 1;
    }
    while (!kept.empty() && kept.back().empty()) kept.pop_back();
    std::string out;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i) out.push_back('\n');
        out += kept[i];
    }
    return out;
}

std::vector<KeyRecord> key_events(std::string_view cleaned, platform::KeySender& keys) {
    std::vector<KeyRecord> out;
    for (char32_t c : core::decode_valid_utf8(cleaned)) {
        if (c == U'\n') {
            out.push_back(key(keys, platform::VK_SHIFT, false));
            out.push_back(key(keys, platform::VK_RETURN, false));
            out.push_back(key(keys, platform::VK_RETURN, true));
            out.push_back(key(keys, platform::VK_SHIFT, true));
        } else if (c == U' ') {
            out.push_back(key(keys, platform::VK_SPACE, false));
            out.push_back(key(keys, platform::VK_SPACE, true));
        } else if (c > 0xFFFF) {
            const char32_t v = c - 0x10000;
            unit(out, static_cast<std::uint16_t>(0xD800 + (v >> 10)));
            unit(out, static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            unit(out, static_cast<std::uint16_t>(c));
        }
    }
    return out;
}

std::vector<KeyRecord> enter_events(platform::KeySender& keys) {
    return {key(keys, platform::VK_RETURN, false), key(keys, platform::VK_RETURN, true)};
}

std::vector<KeyRecord> terminal_key_events(std::string_view cleaned, platform::KeySender& keys) {
    if (cleaned.find('\n') == std::string_view::npos) return key_events(cleaned, keys);
    // The terminal's own paste markers: the agent takes what lies between as
    // one piece of text, line breaks included, and Enter only after it sends.
    auto marker = [&keys](std::vector<KeyRecord>& out, std::string_view tail) {
        out.push_back(key(keys, platform::VK_ESCAPE, false));
        out.push_back(key(keys, platform::VK_ESCAPE, true));
        for (char c : tail) unit(out, static_cast<std::uint16_t>(c));
    };
    std::vector<KeyRecord> out;
    marker(out, "[200~");
    for (char32_t c : core::decode_valid_utf8(cleaned)) {
        if (c == U'\n') {
            auto enter = enter_events(keys);
            out.insert(out.end(), enter.begin(), enter.end());
        } else {
            std::string one;
            core::append_utf8(one, c);
            auto keys_of = key_events(one, keys);
            out.insert(out.end(), keys_of.begin(), keys_of.end());
        }
    }
    marker(out, "[201~");
    return out;
}

void AgentProcesses::note(const std::string& session_id, std::vector<std::uint32_t> lineage) {
    // Up to the first process that is none of the agent's own.
    if (auto end = std::ranges::find_if(lineage, [](std::uint32_t p) { return p <= 1; }); end != lineage.end())
        lineage.erase(end, lineage.end());
    if (lineage.size() > static_cast<std::size_t>(kAncestorBound)) lineage.resize(kAncestorBound);
    if (session_id.empty() || lineage.empty()) return;
    std::lock_guard lock(mutex_);
    std::erase_if(sessions_, [&](const auto& s) { return s.first == session_id; });
    sessions_.emplace_back(session_id, std::move(lineage));
    while (sessions_.size() > kSessionsKept) sessions_.pop_front();
}

std::optional<std::string> AgentProcesses::latest() const {
    std::lock_guard lock(mutex_);
    if (sessions_.empty()) return std::nullopt;
    return sessions_.back().first;
}

std::vector<std::uint32_t> AgentProcesses::of(const std::string& session_id) const {
    std::lock_guard lock(mutex_);
    for (const auto& [id, lineage] : sessions_)
        if (id == session_id) return lineage;
    return {};
}

Timing real_timing() {
    return {[](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
            [] { return std::chrono::steady_clock::now(); }};
}

bool send_key_events(Parts& parts, std::span<const KeyRecord> events) {
    while (!events.empty()) {
        const auto batch = events.first(std::min(events.size(), kBatch));
        if (parts.keys.send(batch) < batch.size()) return false;
        parts.timing.sleep(10ms);
        events = events.subspan(batch.size());
    }
    return true;
}

std::expected<void, std::string> type_into_window(Parts& parts, platform::WindowHandle target,
                                                  std::string_view text,
                                                  platform::WindowHandle back, bool terminal) {
    std::lock_guard lock(g_typing);
    auto& windows = parts.windows;
    const bool was_minimized = windows.minimized(target);
    if (was_minimized) windows.restore(target);
    if (!windows.set_foreground(target)) return std::unexpected(std::string("focus"));
    parts.timing.sleep(was_minimized ? 600ms : 350ms);

    // A modifier still held from the shortcut would turn the text into commands.
    const auto began = parts.timing.now();
    for (;;) {
        bool held = false;
        for (auto vk : kModifiers) held = held || parts.keys.key_held(vk);
        if (!held || parts.timing.now() - began >= kModifierWaitBound) break;
        parts.timing.sleep(30ms);
    }

    const auto cleaned = clean_text(text);
    const auto events =
        terminal ? terminal_key_events(cleaned, parts.keys) : key_events(cleaned, parts.keys);
    const bool typed = send_key_events(parts, events);
    parts.timing.sleep(400ms);
    bool ok = false;
    if (typed) {
        const auto enter = enter_events(parts.keys);
        ok = send_key_events(parts, enter);
    }
    parts.timing.sleep(250ms);
    if (was_minimized) windows.minimize(target);
    if (back != 0 && back != target && windows.is_window(back)) (void)windows.set_foreground(back);
    if (!ok) return std::unexpected(std::string("typing"));
    return {};
}

void Typist::remember_front_window() {
    const auto front = parts_.windows.foreground();
    if (front == 0) return;
    const auto pid = parts_.windows.window_process_id(front);
    if (pid && *pid == parts_.own_pid) return;
    remembered_.exchange(front);
}

std::expected<void, std::string> Typist::type_to_claude(std::string_view text) {
    auto window = launch::find_top_window(parts_.windows, name_is(parts_.windows, "claude"));
    if (!window && parts_.sessions) {
        if (auto latest = parts_.sessions->latest()) {
            if (auto held = session_window(*latest))
                return type_into_window(parts_, *held, text, remembered_.load(), true);
        }
    }
    if (!window) return std::unexpected(std::string("noClaude"));
    return type_into_window(parts_, *window, text, remembered_.load());
}

std::optional<platform::WindowHandle> Typist::session_window(const std::string& session_id) {
    if (!parts_.sessions || session_id.empty()) return std::nullopt;
    const auto lineage = parts_.sessions->of(session_id);
    if (lineage.empty()) return std::nullopt;
    auto& windows = parts_.windows;
    std::optional<std::uint32_t> pid = lineage.front();
    std::size_t next = 1;
    for (int up = 0; pid && *pid > 1 && up < kAncestorBound; ++up) {
        // This program's own windows never hold an agent.
        if (*pid != parts_.own_pid) {
            const std::uint32_t want = *pid;
            if (auto w =
                    launch::find_top_window(windows, [want](std::uint32_t p) { return p == want; }))
                return w;
        }
        // The ancestors read while the hook ran, then what the system says now.
        pid = next < lineage.size() ? std::optional(lineage[next++]) : windows.parent_process(*pid);
    }
    return std::nullopt;
}

std::expected<void, std::string> Typist::type_to_agent(std::string_view agent,
                                                       std::string_view text,
                                                       const std::string& session_id) {
    std::optional<platform::WindowHandle> window;
    if (agent == "claude" || agent == "codex") {
        if (auto held = session_window(session_id)) {
            // The window around the agent's process, a terminal unless it is the app itself.
            auto pid = parts_.windows.window_process_id(*held);
            const bool app = pid && (launch::image_name_is(parts_.windows, *pid, "claude") ||
                                     launch::image_name_is(parts_.windows, *pid, "codex"));
            return type_into_window(parts_, *held, text, parts_.windows.foreground(), !app);
        }
    }
    if (agent == "claude") {
        window = launch::find_top_window(parts_.windows, name_is(parts_.windows, "claude"));
    } else if (agent == "codex") {
        // The packaged app first, then the plain program.
        window = launch::find_top_window(parts_.windows, path_contains(parts_.windows, "/openai.codex_"));
        if (!window) window = launch::find_top_window(parts_.windows, name_is(parts_.windows, "codex"));
    } else {
        return std::unexpected(std::string("unsupported"));
    }
    if (!window) return std::unexpected(std::string("noApp"));
    return type_into_window(parts_, *window, text, parts_.windows.foreground());
}

namespace {

core::Reply outcome(std::string_view log_head, const std::expected<void, std::string>& result) {
    core::write_log(std::string(log_head) + (result ? std::string("ok") : "failed (" + result.error() + ")"));
    if (!result) return std::unexpected(result.error());
    return core::Json(nullptr);
}

// Runs on the blocking pool; work that ends abnormally counts as "typing".
template <class Work>
void on_pool(asio::thread_pool& blocking, core::Responder respond, std::string log_head, Work work) {
    asio::post(blocking, [respond = std::move(respond), log_head = std::move(log_head), work = std::move(work)] {
        std::expected<void, std::string> result;
        try {
            result = work();
        } catch (...) {
            result = std::unexpected(std::string("typing"));
        }
        respond(outcome(log_head, result));
    });
}

}  // namespace

std::vector<core::CommandSpec> command_rows(Typist& typist, asio::thread_pool& blocking) {
    std::vector<core::CommandSpec> rows;
    rows.push_back({"send_to_claude", core::Runs::task,
                    [&typist, &blocking](const core::Invocation& inv, core::Responder respond) {
                        auto text = core::arg<std::string>(inv, "text");
                        if (!text) return respond(std::unexpected(text.error()));
                        on_pool(blocking, std::move(respond), "dictation: sent to Claude ",
                                [&typist, text = std::move(*text)] { return typist.type_to_claude(text); });
                    }});
    rows.push_back({"reply_to_claude", core::Runs::task,
                    [&typist, &blocking](const core::Invocation& inv, core::Responder respond) {
                        auto text = core::arg<std::string>(inv, "text");
                        if (!text) return respond(std::unexpected(text.error()));
                        on_pool(blocking, std::move(respond), "oficina: reply to Claude ",
                                [&typist, text = std::move(*text)] {
                                    typist.remember_front_window();
                                    return typist.type_to_claude(text);
                                });
                    }});
    rows.push_back({"send_to_agent", core::Runs::task,
                    [&typist, &blocking](const core::Invocation& inv, core::Responder respond) {
                        auto agent = core::arg<std::string>(inv, "agent");
                        if (!agent) return respond(std::unexpected(agent.error()));
                        auto text = core::arg<std::string>(inv, "text");
                        if (!text) return respond(std::unexpected(text.error()));
                        // The session in focus on the island, when it has one.
                        std::string session;
                        if (auto s = inv.args.find("sessionId");
                            s != inv.args.end() && s->is_string())
                            session = s->get<std::string>();
                        // Built before the agent is moved into the work: the order in
                        // which a call's arguments are evaluated is unspecified.
                        std::string log_head = "oficina: message to " + *agent + " ";
                        on_pool(blocking, std::move(respond), std::move(log_head),
                                [&typist, agent = std::move(*agent), text = std::move(*text),
                                 session = std::move(session)] {
                                    return typist.type_to_agent(agent, text, session);
                                });
                    }});
    return rows;
}

}  // namespace tovel::typing
