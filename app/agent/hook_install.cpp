#include "agent/hook_install.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <system_error>

#include "agent/pipe_protocol.h"
#include "core/dispatch.h"
#include "core/log.h"
#include "core/store.h"
#include "core/text.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/files.h"
#include "settings/codec.h"
#include "settings/store.h"

namespace tovel::hook_install {

namespace fs = std::filesystem;
namespace files = platform::files;
using core::Json;

namespace {

struct HookEvent {
    const char* name;
    int timeout;
};

constexpr std::array<HookEvent, 12> kEvents{{
    {"SessionStart", 10},
    {"SessionEnd", 10},
    {"UserPromptSubmit", 10},
    {"PreToolUse", 10},
    {"PostToolUse", 10},
    {"PostToolUseFailure", 10},
    {"PermissionRequest", 120},
    {"Notification", 10},
    {"Stop", 10},
    {"StopFailure", 10},
    {"SubagentStart", 10},
    {"SubagentStop", 10},
}};

constexpr const char* kAskMatcher = "AskUserQuestion";
constexpr const char* kConsentMatcher =
    "mcp__computer-use__request_access|mcp__computer-use__request_teach_access";

// The hook program's current and former names.
bool names_hook_program(const Json& command) {
    if (!command.is_string()) return false;
    const auto& text = command.get_ref<const std::string&>();
    return text.find("tovel-hook") != std::string::npos ||
           text.find("bramel-hook") != std::string::npos;
}

bool is_own_group(const Json& group) {
    if (!group.is_object()) return false;
    auto hooks = group.find("hooks");
    if (hooks == group.end() || !hooks->is_array()) return false;
    return std::ranges::any_of(*hooks, [](const Json& entry) {
        if (!entry.is_object()) return false;
        auto command = entry.find("command");
        return command != entry.end() && names_hook_program(*command);
    });
}

bool is_own_status_line(const Json& root) {
    auto line = root.find("statusLine");
    if (line == root.end() || !line->is_object()) return false;
    auto command = line->find("command");
    return command != line->end() && names_hook_program(*command);
}

Json hook_entry(std::string_view args, int timeout) {
    Json entry = Json::object();
    entry["type"] = "command";
    entry["command"] = hook_command(args);
    entry["timeout"] = timeout;
    return entry;
}

Json hook_group(const char* matcher, std::string_view args, int timeout) {
    Json group = Json::object();
    if (matcher) group["matcher"] = matcher;
    group["hooks"] = Json::array({hook_entry(args, timeout)});
    return group;
}

Json status_line_entry() {
    Json entry = Json::object();
    entry["type"] = "command";
    entry["command"] = hook_command("--statusline");
    entry["padding"] = 0;
    return entry;
}

// Removes a member by moving the object's last member into its place.
void remove_member(Json& object, const std::string& key) {
    auto it = object.find(key);
    if (it == object.end()) return;
    auto last = std::prev(object.end());
    if (it == last) {
        object.erase(it);
        return;
    }
    Json rebuilt = Json::object();
    for (auto m = object.begin(); m != last; ++m) {
        if (m == it)
            rebuilt[last.key()] = std::move(last.value());
        else
            rebuilt[m.key()] = std::move(m.value());
    }
    object = std::move(rebuilt);
}

std::string text_of(const fs::path& path) { return pipe_protocol::utf8_lossy(path.string()); }

// The English or the Portuguese form, by the interface language at this moment.
std::string message(std::string_view english, std::string_view portuguese,
                    std::initializer_list<core::TextPair> pairs) {
    return core::fill_placeholders(std::string(core::english_ui() ? english : portuguese),
                                   std::span<const core::TextPair>(pairs.begin(), pairs.size()));
}

std::string backup_path_now() {
    const platform::LocalTime t = platform::local_now();
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "settings.json.bak-%04d%02d%02d-%02d%02d%02d", t.year,
                  t.month, t.day, t.hour, t.minute, t.second);
    return text_of(agent_settings_path().parent_path() / stamp);
}

Json changed(const Json& root, bool install) {
    return install ? install_hooks(root) : remove_hooks(root);
}

std::vector<std::string_view> split_at_line_feeds(std::string_view text) {
    std::vector<std::string_view> lines;
    for (;;) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) return lines;
        text.remove_prefix(end + 1);
    }
}

}  // namespace

fs::path home_dir() {
    if (auto home = platform::env_var("USERPROFILE")) return fs::path(*home);
    return fs::path(".");
}

fs::path agent_settings_path() { return home_dir() / ".claude" / "settings.json"; }

fs::path hook_exe_path() { return core::local_dir() / "bin" / "tovel-hook"; }

std::string hook_command(std::string_view args) {
    // The agent runs the line through a POSIX shell: inside double quotes only
    // these four characters keep a meaning, and a backslash takes it away.
    std::string line = "\"";
    for (char c : text_of(hook_exe_path())) {
        if (c == '"' || c == '\\' || c == '$' || c == '`') line.push_back('\\');
        line.push_back(c);
    }
    line += "\" ";
    line += args;
    return line;
}

Json install_hooks(const Json& read) {
    Json root = read;
    auto found = root.find("hooks");
    Json hooks = found != root.end() && found->is_object() ? *found : Json::object();
    for (const HookEvent& event : kEvents) {
        auto member = hooks.find(event.name);
        Json list = Json::array();
        if (member != hooks.end() && member->is_array()) {
            for (const Json& group : *member)
                if (!is_own_group(group)) list.push_back(group);
        }
        list.push_back(hook_group(nullptr, event.name, event.timeout));
        hooks[event.name] = std::move(list);
    }
    hooks["PreToolUse"].push_back(hook_group(kAskMatcher, "--ask PreToolUse", 130));
    hooks["PreToolUse"].push_back(hook_group(kConsentMatcher, "--consent PreToolUse", 120));
    root["hooks"] = std::move(hooks);
    if (!read.contains("statusLine") || is_own_status_line(read))
        root["statusLine"] = status_line_entry();
    return root;
}

Json remove_hooks(const Json& read) {
    Json root = read;
    if (is_own_status_line(root)) remove_member(root, "statusLine");
    auto found = root.find("hooks");
    if (found == root.end() || !found->is_object()) return root;
    Json kept = Json::object();
    for (auto member = found->begin(); member != found->end(); ++member) {
        if (!member->is_array()) {
            kept[member.key()] = member.value();
            continue;
        }
        Json foreign = Json::array();
        for (const Json& group : member.value())
            if (!is_own_group(group)) foreign.push_back(group);
        if (!foreign.empty()) kept[member.key()] = std::move(foreign);
    }
    if (kept.empty())
        remove_member(root, "hooks");
    else
        root["hooks"] = std::move(kept);
    return root;
}

std::string pretty_text(const Json& value) {
    std::string out;
    settings::detail::TextSink sink(out, true);
    sink.json(value);
    return out;
}

std::string settings_diff(std::string_view old_text, std::string_view new_text) {
    const auto a = split_at_line_feeds(old_text);
    const auto b = split_at_line_feeds(new_text);
    struct Line {
        char mark;  // ' ', '+' or '-'
        std::string_view text;
    };
    std::vector<Line> out;
    out.reserve(a.size() + b.size());
    // The walk takes equal leading lines as they come, so the table covers the
    // rest only. Equal trailing lines are not trimmed: the walk from the front
    // decides which of two equal lines stays, and trimming them would change that.
    std::size_t p = 0;
    for (; p < a.size() && p < b.size() && a[p] == b[p]; ++p) out.push_back({' ', a[p]});
    const std::size_t n = a.size() - p, m = b.size() - p;
    std::size_t i = 0, j = 0;
    if (static_cast<std::uint64_t>(n + 1) * (m + 1) <= kMaxDiffCells) {
        std::vector<std::uint32_t> table((n + 1) * (m + 1), 0);
        auto L = [&](std::size_t x, std::size_t y) -> std::uint32_t& {
            return table[x * (m + 1) + y];
        };
        for (std::size_t x = n; x-- > 0;) {
            for (std::size_t y = m; y-- > 0;) {
                L(x, y) = a[p + x] == b[p + y] ? L(x + 1, y + 1) + 1
                                               : std::max(L(x + 1, y), L(x, y + 1));
            }
        }
        while (i < n && j < m) {
            if (a[p + i] == b[p + j]) {
                out.push_back({' ', a[p + i]});
                ++i, ++j;
            } else if (L(i + 1, j) < L(i, j + 1)) {
                out.push_back({'+', b[p + j++]});
            } else {
                out.push_back({'-', a[p + i++]});
            }
        }
    }
    // Past the table's bound the rest is one removed and one added block.
    for (; i < n; ++i) out.push_back({'-', a[p + i]});
    for (; j < m; ++j) out.push_back({'+', b[p + j]});

    auto is_change = [](const Line& line) { return line.mark != ' '; };
    if (std::ranges::none_of(out, is_change)) return message("No change.", "Nenhuma mudança.", {});
    constexpr std::size_t kContext = 3;
    std::vector<bool> marked(out.size(), false);
    for (std::size_t k = 0; k < out.size(); ++k) {
        if (!is_change(out[k])) continue;
        const std::size_t from = k >= kContext ? k - kContext : 0;
        const std::size_t to = std::min(out.size() - 1, k + kContext);
        for (std::size_t q = from; q <= to; ++q) marked[q] = true;
    }
    std::string diff;
    for (std::size_t k = 0; k < out.size(); ++k) {
        if (marked[k]) {
            diff += out[k].mark;
            diff += ' ';
            diff += out[k].text;
            diff += '\n';
        } else if (k == 0 || marked[k - 1]) {
            diff += "  \u2026\n";
        }
    }
    return diff;
}

std::string fingerprint(std::string_view bytes) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return hex;
}

std::string file_fingerprint(const fs::path& path) {
    std::error_code ec;
    auto bytes = files::read_all(path, ec);
    return fingerprint(bytes ? *bytes : std::string());
}

std::expected<Json, std::string> read_agent_settings() {
    const fs::path path = agent_settings_path();
    std::error_code ec;
    auto bytes = files::read_all(path, ec);
    if (!bytes) {
        if (ec == std::errc::no_such_file_or_directory) return Json::object();
        return std::unexpected(
            message("Can't read {path}: {error}", "Não foi possível ler {path}: {error}",
                    {{"path", text_of(path)}, {"error", files::os_error_text(ec)}}));
    }
    std::string_view text = *bytes;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    if (text.find_first_not_of(" \t\n\r") == std::string_view::npos) return Json::object();
    auto value = core::parse_json(text);
    if (!value) {
        return std::unexpected(message(
            "{path} isn't valid JSON ({error}). Fix or move it, then try again — Tovel won't "
            "overwrite it.",
            "{path} não é um JSON válido ({error}). Corrija ou mova o arquivo e tente de novo — o "
            "Tovel não vai sobrescrevê-lo.",
            {{"path", text_of(path)}, {"error", value.error()}}));
    }
    if (!value->is_object()) {
        return std::unexpected(message("{path} isn't a JSON object — Tovel won't touch it.",
                                       "{path} não é um objeto JSON — o Tovel não vai mexer nele.",
                                       {{"path", text_of(path)}}));
    }
    return std::move(*value);
}

Json read_hooks_status() {
    const Json root = read_agent_settings().value_or(Json::object());
    bool installed = false, ask = false, consent = false;
    if (auto hooks = root.find("hooks"); hooks != root.end() && hooks->is_object()) {
        for (auto member = hooks->begin(); member != hooks->end(); ++member) {
            if (!member->is_array()) continue;
            for (const Json& group : member.value()) {
                if (!is_own_group(group)) continue;
                installed = true;
                if (member.key() != "PreToolUse") continue;
                const Json matcher = group.value("matcher", Json());
                ask = ask || matcher == kAskMatcher;
                consent = consent || matcher == kConsentMatcher;
            }
        }
    }
    const bool own_line = is_own_status_line(root);
    std::error_code ec;
    Json status = Json::object();
    status["installed"] = installed;
    status["askInstalled"] = ask && consent;
    status["statusLineInstalled"] = own_line;
    status["statusLineForeign"] = root.contains("statusLine") && !own_line;
    status["settingsPath"] = text_of(agent_settings_path());
    status["hookPath"] = text_of(hook_exe_path());
    status["hookReady"] = fs::exists(fs::symlink_status(hook_exe_path(), ec));
    return status;
}

std::expected<Json, std::string> hooks_preview(bool install) {
    auto root = read_agent_settings();
    if (!root) return std::unexpected(std::move(root.error()));
    Json preview = Json::object();
    preview["diff"] = settings_diff(pretty_text(*root), pretty_text(changed(*root, install)));
    preview["backup"] = backup_path_now();
    preview["settingsPath"] = text_of(agent_settings_path());
    preview["fingerprint"] = file_fingerprint(agent_settings_path());
    return preview;
}

std::expected<std::string, std::string> hooks_apply(bool install, std::string_view expected,
                                                    settings::SettingsStore& settings,
                                                    core::Host& host) {
    const fs::path path = agent_settings_path();
    if (auto ec = files::create_dirs(path.parent_path()))
        return std::unexpected(files::os_error_text(ec));
    auto root = read_agent_settings();
    if (!root) return std::unexpected(std::move(root.error()));
    if (file_fingerprint(path) != expected) {
        return std::unexpected(
            message("{path} changed since the preview. Nothing was written — review the new diff.",
                    "{path} mudou desde a prévia. Nada foi gravado — revise o novo diff.",
                    {{"path", text_of(path)}}));
    }
    // Without a file there is nothing to back up, and no backup to name. A
    // link is written through, so what it leads to is what gets backed up.
    std::string backup;
    std::error_code ec;
    if (fs::exists(fs::status(path, ec))) {
        backup = backup_path_now();
        if (auto failed = files::copy_replace(path, fs::path(backup))) {
            return std::unexpected(message("backup failed: {error}", "falha no backup: {error}",
                                           {{"error", files::os_error_text(failed)}}));
        }
    }
    const std::string text = pretty_text(changed(*root, install)) + "\n";
    // The agent's folder is not the program's own: its temporary file carries
    // the agent file's name and the process id, and nothing after them.
    if (auto failed = core::write_atomic_with_suffix(path, text, "")) {
        return std::unexpected(message("write failed: {error}", "falha ao gravar: {error}",
                                       {{"error", files::os_error_text(failed)}}));
    }
    auto change = settings.change([&](settings::Settings& s) { s.hooksInstalled = install; });
    (void)settings.save(change, &host);
    return backup;
}

std::vector<core::CommandSpec> command_rows(settings::SettingsStore& settings, core::Host& host) {
    std::vector<core::CommandSpec> rows;
    rows.push_back(
        {"hooks_status", core::Runs::main,
         [](const core::Invocation&, core::Responder respond) { respond(read_hooks_status()); }});
    rows.push_back({"hooks_preview", core::Runs::main,
                    [](const core::Invocation& inv, core::Responder respond) {
                        auto install = core::arg<bool>(inv, "install");
                        if (!install) return respond(std::unexpected(install.error()));
                        respond(hooks_preview(*install));
                    }});
    rows.push_back({"hooks_apply", core::Runs::main,
                    [&settings, &host](const core::Invocation& inv, core::Responder respond) {
                        auto install = core::arg<bool>(inv, "install");
                        if (!install) return respond(std::unexpected(install.error()));
                        auto print = core::arg<std::string>(inv, "fingerprint");
                        if (!print) return respond(std::unexpected(print.error()));
                        auto done = hooks_apply(*install, *print, settings, host);
                        if (!done) return respond(std::unexpected(done.error()));
                        respond(Json(*done));
                    }});
    return rows;
}

}  // namespace tovel::hook_install
