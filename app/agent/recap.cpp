#include "agent/recap.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <limits>
#include <span>
#include <system_error>

#include "agent/pipe_protocol.h"
#include "core/base64.h"
#include "core/dispatch.h"
#include "core/events.h"
#include "core/log.h"
#include "core/store.h"
#include "core/text.h"
#include "core/utf8.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/launch.h"

namespace tovel::recap {

namespace fs = std::filesystem;
namespace files = platform::files;
using core::Json;

namespace {

constexpr std::uint32_t kMaxCount = std::numeric_limits<std::uint32_t>::max();

constexpr std::array<std::string_view, 10> kCommandTools{
    "Bash",  "PowerShell",  "Execute",      "mcp__ide__executeCode", "run_shell_command",
    "shell", "local_shell", "exec_command", "run_command",           "bash"};

std::uint32_t saturate(std::uint64_t n) {
    return n > kMaxCount ? kMaxCount : static_cast<std::uint32_t>(n);
}
void add_to(std::uint32_t& counter, std::uint64_t n) {
    counter = saturate(std::uint64_t{counter} + n);
}

std::string text_of(const fs::path& path) { return pipe_protocol::utf8_lossy(path.string()); }

// ---- the reader ----

using Fail = std::optional<std::string>;

Fail read_text(const Json& v, std::string& out) {
    if (!v.is_string()) return "expected a string";
    out = v.get<std::string>();
    return std::nullopt;
}

Fail read_bool(const Json& v, bool& out) {
    if (!v.is_boolean()) return "expected a boolean";
    out = v.get<bool>();
    return std::nullopt;
}

Fail read_i64(const Json& v, std::int64_t& out) {
    if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return "number too large";
        out = static_cast<std::int64_t>(v.get<std::uint64_t>());
        return std::nullopt;
    }
    if (!v.is_number_integer()) return "expected an integer";
    out = v.get<std::int64_t>();
    return std::nullopt;
}

Fail read_u32(const Json& v, std::uint32_t& out) {
    if (!v.is_number_integer()) return "expected an unsigned integer";
    if (!v.is_number_unsigned()) return "negative number";
    if (v.get<std::uint64_t>() > kMaxCount) return "number too large";
    out = static_cast<std::uint32_t>(v.get<std::uint64_t>());
    return std::nullopt;
}

struct Field {
    std::string_view name;
    bool required;
    std::function<Fail(const Json&)> read;
};

// One record, as an object or as an array of its values in member order.
// `exact` arrays need every member; others may leave trailing members out.
// In an object a member of the record given twice is an error; other members
// are skipped, also when given twice.
Fail read_record(const Json& v, const core::DuplicateKeySet& twice, std::string_view record,
                 std::span<const Field> fields, bool exact) {
    std::vector<bool> seen(fields.size(), false);
    if (v.is_object()) {
        for (const Field& f : fields) {
            if (twice.contains(v, f.name)) {
                return std::string(record) + ": " + std::string(f.name) + " given twice";
            }
        }
        for (auto m = v.begin(); m != v.end(); ++m) {
            auto f = std::ranges::find(fields, m.key(), &Field::name);
            if (f == fields.end()) continue;
            if (auto fail = f->read(m.value())) return std::string(f->name) + ": " + *fail;
            seen[static_cast<std::size_t>(f - fields.begin())] = true;
        }
    } else if (v.is_array()) {
        if (v.size() > fields.size() || (exact && v.size() != fields.size()))
            return std::string(record) + ": expected " + std::to_string(fields.size()) + " values";
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (auto fail = fields[i].read(v[i])) return std::string(fields[i].name) + ": " + *fail;
            seen[i] = true;
        }
    } else {
        return std::string(record) + ": expected an object or an array";
    }
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].required && !seen[i])
            return std::string(record) + ": missing " + std::string(fields[i].name);
    return std::nullopt;
}

Fail read_turn(const Json& v, const core::DuplicateKeySet& twice, Turn& t) {
    const Field fields[] = {
        {"agent", true, [&](const Json& x) { return read_text(x, t.agent); }},
        {"project", true, [&](const Json& x) { return read_text(x, t.project); }},
        {"start", true, [&](const Json& x) { return read_i64(x, t.start); }},
        {"end", true, [&](const Json& x) { return read_i64(x, t.end); }},
        {"filesChanged", true, [&](const Json& x) { return read_u32(x, t.files_changed); }},
        {"linesAdded", true, [&](const Json& x) { return read_u32(x, t.lines_added); }},
        {"linesRemoved", true, [&](const Json& x) { return read_u32(x, t.lines_removed); }},
        {"commandsRun", true, [&](const Json& x) { return read_u32(x, t.commands_run); }},
        {"questions", true, [&](const Json& x) { return read_u32(x, t.questions); }},
    };
    return read_record(v, twice, "Turn", fields, true);
}

Fail read_decision(const Json& v, const core::DuplicateKeySet& twice, Decision& d) {
    const Field fields[] = {
        {"agent", true, [&](const Json& x) { return read_text(x, d.agent); }},
        {"date", true, [&](const Json& x) { return read_i64(x, d.date); }},
        {"decision", true, [&](const Json& x) { return read_text(x, d.decision); }},
    };
    return read_record(v, twice, "Decision", fields, true);
}

Fail read_prefs(const Json& v, const core::DuplicateKeySet& twice, Prefs& p) {
    const Field fields[] = {
        {"enabled", false, [&](const Json& x) { return read_bool(x, p.enabled); }},
        {"hideProjects", false, [&](const Json& x) { return read_bool(x, p.hide_projects); }},
        {"lastShownWeek", false, [&](const Json& x) { return read_text(x, p.last_shown_week); }},
    };
    return read_record(v, twice, "Prefs", fields, false);
}

template <class T>
Fail read_list(const Json& v, const core::DuplicateKeySet& twice, std::vector<T>& out,
               Fail (*read_one)(const Json&, const core::DuplicateKeySet&, T&)) {
    if (!v.is_array()) return "expected an array";
    out.clear();
    out.reserve(v.size());
    for (const Json& e : v) {
        T item;
        if (auto fail = read_one(e, twice, item)) return fail;
        out.push_back(std::move(item));
    }
    return std::nullopt;
}

// ---- the picture ----

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1A\n";

std::string picture_base_name(std::string_view week) {
    std::string name = "Tovel weekly recap";
    if (valid_week(week)) name += " " + std::string(week);
    return name;
}

// Creates a file that did not exist yet and writes all the bytes into it; a
// partly written file is deleted.
std::error_code write_new_file(const fs::path& path, std::string_view bytes) {
    std::FILE* out = std::fopen(path.c_str(), "wbx");
    if (out == nullptr) return {errno, std::generic_category()};
    std::error_code ec;
    if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fflush(out) != 0)
        ec = {errno, std::generic_category()};
    if (std::fclose(out) != 0 && !ec) ec = {errno, std::generic_category()};
    if (ec) (void)files::remove(path);
    return ec;
}

}  // namespace

Json to_json(const Turn& t) {
    Json j = Json::object();
    j["agent"] = t.agent;
    j["project"] = t.project;
    j["start"] = t.start;
    j["end"] = t.end;
    j["filesChanged"] = t.files_changed;
    j["linesAdded"] = t.lines_added;
    j["linesRemoved"] = t.lines_removed;
    j["commandsRun"] = t.commands_run;
    j["questions"] = t.questions;
    return j;
}

Json to_json(const Decision& d) {
    Json j = Json::object();
    j["agent"] = d.agent;
    j["date"] = d.date;
    j["decision"] = d.decision;
    return j;
}

Json to_json(const Prefs& p) {
    Json j = Json::object();
    j["enabled"] = p.enabled;
    j["hideProjects"] = p.hide_projects;
    j["lastShownWeek"] = p.last_shown_week;
    return j;
}

std::expected<History, std::string> parse_history(std::string_view text) {
    core::DuplicateKeySet twice;
    auto value = core::parse_json(text, twice);
    if (!value) return std::unexpected(std::move(value.error()));
    History h;
    const Field fields[] = {
        {"schemaVersion", false, [&](const Json& x) { return read_u32(x, h.schema_version); }},
        {"turns", false,
         [&](const Json& x) { return read_list<Turn>(x, twice, h.turns, read_turn); }},
        {"decisions", false,
         [&](const Json& x) { return read_list<Decision>(x, twice, h.decisions, read_decision); }},
        {"prefs", false, [&](const Json& x) { return read_prefs(x, twice, h.prefs); }},
    };
    if (auto fail = read_record(*value, twice, "History", fields, false)) {
        return std::unexpected(*fail);
    }
    return h;
}

std::string history_text(const History& h) {
    Json j = Json::object();
    j["schemaVersion"] = h.schema_version;
    j["turns"] = Json::array();
    for (const Turn& t : h.turns) j["turns"].push_back(to_json(t));
    j["decisions"] = Json::array();
    for (const Decision& d : h.decisions) j["decisions"].push_back(to_json(d));
    j["prefs"] = to_json(h.prefs);
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::int64_t now_secs() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return secs < 0 ? 0 : secs;
}

std::string json_str_field(const Json& payload, std::string_view key) {
    if (!payload.is_object()) return {};
    auto it = payload.find(key);
    return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string recap_integration_key(const Json& payload) {
    const std::string id = json_str_field(payload, "tovel_agent");
    const bool plain = !id.empty() && id.size() <= 24 && std::ranges::all_of(id, [](char c) {
        return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
    });
    if (plain && id != "claude") return "agent_" + id;
    if (json_str_field(payload, "term_editor") == "cursor") return "agent_cursor";
    return "integration_claude";
}

std::string project_name(const Json& payload) {
    const std::string cwd = json_str_field(payload, "cwd");
    const std::size_t cut = cwd.find_last_of("/\\");
    const std::u32string last =
        core::decode_valid_utf8(cut == std::string::npos ? cwd : cwd.substr(cut + 1));
    std::u32string kept;
    for (char32_t c : last) {
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) continue;
        if (kept.size() == kMaxProjectChars) break;
        kept.push_back(c);
    }
    return core::encode_utf8(kept);
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

LineChanges line_change_counts(std::string_view old_text, std::string_view new_text) {
    const auto a = split_lines(old_text);
    const auto b = split_lines(new_text);
    if (old_text.size() + new_text.size() > kLineCountBytes ||
        a.size() + b.size() > kLineCountLines ||
        static_cast<std::uint64_t>(a.size()) * b.size() > kLineCountPairs) {
        return {saturate(b.size()), saturate(a.size())};
    }
    // Two rows of the usual table.
    std::vector<std::uint32_t> prev(b.size() + 1, 0), row(b.size() + 1, 0);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j)
            row[j] = a[i - 1] == b[j - 1] ? prev[j - 1] + 1 : std::max(prev[j], row[j - 1]);
        std::swap(prev, row);
    }
    const std::size_t common = prev[b.size()];
    return {saturate(b.size() - common), saturate(a.size() - common)};
}

void recap_retain(History& h, std::int64_t now) {
    const std::int64_t cutoff = now - kRetentionSeconds;
    std::erase_if(h.turns, [&](const Turn& t) { return t.start < cutoff; });
    std::erase_if(h.decisions, [&](const Decision& d) { return d.date < cutoff; });
    if (h.turns.size() > kMaxKept) {
        std::ranges::stable_sort(h.turns, {}, &Turn::start);
        h.turns.erase(h.turns.begin(), h.turns.end() - kMaxKept);
    }
    if (h.decisions.size() > kMaxKept) {
        std::ranges::stable_sort(h.decisions, {}, &Decision::date);
        h.decisions.erase(h.decisions.begin(), h.decisions.end() - kMaxKept);
    }
}

bool valid_week(std::string_view week) {
    if (week.size() != 10) return false;
    for (std::size_t i = 0; i < week.size(); ++i) {
        const bool dash = i == 4 || i == 7;
        if (dash ? week[i] != '-' : (week[i] < '0' || week[i] > '9')) return false;
    }
    return true;
}

std::optional<std::string> decode_base64(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t bits = 0;
    int held = 0;
    bool padding = false;
    for (char c : text) {
        if (c == '\r' || c == '\n') continue;
        if (c == '=') {
            padding = true;
            continue;
        }
        if (padding) return std::nullopt;
        const int v = core::base64_value(c);
        if (v < 0) return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out.push_back(static_cast<char>((bits >> held) & 0xFF));
        }
    }
    return out;
}

std::vector<fs::path> picture_folders() {
    std::vector<fs::path> folders;
    if (auto pictures = platform::user_folder(platform::UserFolder::pictures))
        folders.push_back(*pictures);
    if (auto one_drive = platform::env_var("OneDrive"))
        folders.push_back(fs::path(*one_drive) / "Pictures");
    if (auto downloads = platform::user_folder(platform::UserFolder::downloads))
        folders.push_back(*downloads);
    return folders;
}

// ---- the store ----

Store::Store(fs::path file, History history, bool may_save, Clock now)
    : file_(std::move(file)),
      now_(std::move(now)),
      data_(std::move(history)),
      may_save_(may_save) {}

void Store::save() {
    if (!may_save_) {
        if (!told_not_saved_) {
            core::write_log("the weekly recap history is not saved this run: " + text_of(file_) +
                            " could not be read");
            told_not_saved_ = true;
        }
        return;
    }
    std::error_code ec = files::create_dirs(file_.parent_path());
    if (!ec) ec = core::write_atomic(file_, history_text(data_));
    if (ec) core::write_log("could not save the weekly recap history: " + files::os_error_text(ec));
}

void Store::file_turn(const OpenSession& s, std::int64_t end) {
    data_.turns.push_back(Turn{s.agent, s.project, s.start, std::max(s.start, end),
                               saturate(s.files.size()), s.lines_added, s.lines_removed,
                               s.commands_run, s.questions});
}

OpenSession& Store::session(const std::string& key, const std::string& agent, const Json& payload,
                            std::int64_t now) {
    if (auto it = sessions_.find(key); it != sessions_.end()) {
        it->second.last_seen = now;
        return it->second;
    }
    if (sessions_.size() >= kMaxSessions) {
        auto oldest = std::ranges::min_element(sessions_, {},
                                               [](const auto& e) { return e.second.last_seen; });
        file_turn(oldest->second, oldest->second.last_seen);
        sessions_.erase(oldest);
    }
    OpenSession& s = sessions_[key];
    s.agent = agent;
    s.project = project_name(payload);
    s.start = s.last_seen = now;
    return s;
}

bool Store::observe(const Json& payload) {
    const std::string event = json_str_field(payload, "hook_event_name");
    std::lock_guard lock(mutex_);
    const std::int64_t now = now_();
    if (!data_.prefs.enabled) return event == "SessionStart" || event == "UserPromptSubmit";

    bool closed = false;
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (it->second.last_seen >= now - kQuietSeconds) {
            ++it;
            continue;
        }
        file_turn(it->second, it->second.last_seen);
        it = sessions_.erase(it);
        closed = true;
    }
    if (closed) {
        recap_retain(data_, now);
        save();
    }

    const std::string agent = recap_integration_key(payload);
    const std::string session_id = json_str_field(payload, "session_id");
    const std::string key = session_id.empty() || session_id == "unknown"
                                ? agent + "+" + json_str_field(payload, "cwd")
                                : session_id;
    const std::string tool = json_str_field(payload, "tool_name");

    if (event == "UserPromptSubmit") {
        session(key, agent, payload, now);
    } else if (event == "PreToolUse") {
        OpenSession& s = session(key, agent, payload, now);
        if (std::ranges::find(kCommandTools, tool) != kCommandTools.end())
            add_to(s.commands_run, 1);
        if (tool == "AskUserQuestion") add_to(s.questions, 1);
    } else if (event == "PostToolUse") {
        const Json input = payload.is_object() ? payload.value("tool_input", Json()) : Json();
        const std::string path = json_str_field(input, "file_path");
        LineChanges change;
        if (input.is_object() && input.contains("file_path") && input["file_path"].is_string()) {
            auto text = [&](const Json& from, const char* name) -> std::optional<std::string> {
                auto it = from.find(name);
                if (it == from.end() || !it->is_string()) return std::nullopt;
                return it->get<std::string>();
            };
            if (tool == "Edit") {
                auto old_text = text(input, "old_string");
                auto new_text = text(input, "new_string");
                if (old_text && new_text) change = line_change_counts(*old_text, *new_text);
            } else if (tool == "Write") {
                if (auto content = text(input, "content"))
                    change.added = saturate(split_lines(*content).size());
            } else if (tool == "MultiEdit") {
                auto edits = input.find("edits");
                if (edits != input.end() && edits->is_array()) {
                    for (const Json& edit : *edits) {
                        const auto one = line_change_counts(json_str_field(edit, "old_string"),
                                                            json_str_field(edit, "new_string"));
                        add_to(change.added, one.added);
                        add_to(change.removed, one.removed);
                    }
                }
            }
        }
        OpenSession& s = session(key, agent, payload, now);
        if (change.added != 0 || change.removed != 0) {
            s.files.insert(path);
            add_to(s.lines_added, change.added);
            add_to(s.lines_removed, change.removed);
        }
    } else if (event == "Stop" || event == "StopFailure" || event == "SessionEnd" ||
               event == "Interrupt") {
        if (auto it = sessions_.find(key); it != sessions_.end()) {
            file_turn(it->second, now);
            sessions_.erase(it);
            recap_retain(data_, now);
            save();
        }
    }
    return event == "SessionStart" || event == "UserPromptSubmit";
}

void Store::note_request(const std::string& request_id, const Json& payload) {
    std::lock_guard lock(mutex_);
    if (requests_.size() >= kMaxRequests) requests_.clear();
    requests_[request_id] = recap_integration_key(payload);
}

void Store::decide(const std::string& request_id, const std::string& decision) {
    std::lock_guard lock(mutex_);
    if (decision.empty()) {
        requests_.erase(request_id);
        return;
    }
    const std::int64_t now = now_();
    std::string agent = "integration_claude";
    if (auto it = requests_.find(request_id); it != requests_.end()) {
        agent = std::move(it->second);
        requests_.erase(it);
    }
    if (!data_.prefs.enabled) return;
    std::string filed;
    if (decision == "allow" || decision == "always")
        filed = "allow";
    else if (decision == "deny")
        filed = "deny";
    else
        return;
    data_.decisions.push_back(Decision{std::move(agent), now, std::move(filed)});
    recap_retain(data_, now);
    save();
}

Json Store::history_since(std::int64_t since) const {
    std::lock_guard lock(mutex_);
    Json reply = Json::object();
    reply["turns"] = Json::array();
    for (const Turn& t : data_.turns)
        if (t.start >= since) reply["turns"].push_back(to_json(t));
    reply["decisions"] = Json::array();
    for (const Decision& d : data_.decisions)
        if (d.date >= since) reply["decisions"].push_back(to_json(d));
    reply["prefs"] = to_json(data_.prefs);
    return reply;
}

Prefs Store::prefs() const {
    std::lock_guard lock(mutex_);
    return data_.prefs;
}

void Store::set_enabled(bool enabled) {
    std::lock_guard lock(mutex_);
    data_.prefs.enabled = enabled;
    if (!enabled) {
        sessions_.clear();
        requests_.clear();
    }
    save();
}

void Store::set_hide_projects(bool hide) {
    std::lock_guard lock(mutex_);
    data_.prefs.hide_projects = hide;
    save();
}

void Store::mark_shown(const std::string& week) {
    if (!valid_week(week)) return;
    std::lock_guard lock(mutex_);
    data_.prefs.last_shown_week = week;
    save();
}

void Store::clear() {
    std::lock_guard lock(mutex_);
    data_.turns.clear();
    data_.decisions.clear();
    sessions_.clear();
    save();
}

std::expected<fs::path, std::string> Store::save_png(std::string_view data, std::string_view week) {
    const std::vector<fs::path> folders = picture_folders();
    if (data.size() > kMaxPictureText) return std::unexpected(core::tr("The image is too large."));
    if (data.starts_with("data:")) {
        if (const std::size_t comma = data.find(','); comma != std::string_view::npos)
            data.remove_prefix(comma + 1);
    }
    auto bytes = decode_base64(data);
    if (!bytes || !std::string_view(*bytes).starts_with(kPngSignature))
        return std::unexpected(core::tr("The image could not be read."));
    auto folder = std::ranges::find_if(folders, [](const fs::path& f) {
        std::error_code ec;
        return fs::is_directory(f, ec);
    });
    if (folder == folders.end())
        return std::unexpected(core::tr("No Pictures or Downloads folder to save into."));

    const std::string base = picture_base_name(week);
    std::string failure = "too many recap images with this name";
    std::optional<fs::path> saved;
    for (int n = 1; n <= 999; ++n) {
        const fs::path path =
            *folder / (n == 1 ? base + ".png" : base + " (" + std::to_string(n) + ").png");
        const std::error_code ec = write_new_file(path, *bytes);
        if (ec == std::errc::file_exists) continue;
        if (ec) {
            failure = files::os_error_text(ec);
            break;
        }
        saved = path;
        break;
    }
    if (!saved)
        return std::unexpected(core::tr("Could not save the image: {error}", {{"error", failure}}));
    std::lock_guard lock(mutex_);
    last_picture_ = *saved;
    return *saved;
}

std::optional<fs::path> Store::last_saved_picture() const {
    std::lock_guard lock(mutex_);
    return last_picture_;
}

History Store::persisted() const {
    std::lock_guard lock(mutex_);
    return data_;
}

std::size_t Store::open_sessions() const {
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

std::size_t Store::noted_requests() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

// ---- loading ----

namespace {

// Moves the unusable file out of the way; false when it is still in place.
bool set_aside(const fs::path& file) {
    if (auto kept = core::set_aside_corrupt_file(file)) {
        core::write_log(text_of(file) + " was not usable \u2014 kept as " + text_of(*kept));
        return true;
    }
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file, ec))) return true;
    core::write_log(
        text_of(file) +
        " was not usable and could not be set aside: it could be neither moved nor copied");
    return false;
}

// A reader fault must not stop the program at start: the file counts as damaged.
std::expected<History, std::string> guarded_parse(std::string_view bytes) {
    try {
        return parse_history(bytes);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace

std::shared_ptr<Store> load_recap_store(const fs::path& file, Store::Clock now) {
    const std::int64_t at = now();
    History history;
    bool may_save = true;
    core::remove_stale_temporaries(file);
    std::error_code ec;
    if (auto size = files::size(file, ec); size && *size > kMaxFileBytes) {
        may_save = set_aside(file);
    } else if (auto bytes = files::read_all(file, ec); !bytes) {
        if (ec != std::errc::no_such_file_or_directory) {
            core::write_log("can't read " + text_of(file) + ": " + files::os_error_text(ec));
            may_save = false;
        }
    } else if (auto parsed = guarded_parse(*bytes)) {
        history = std::move(*parsed);
    } else {
        may_save = set_aside(file);
    }
    recap_retain(history, at);
    return std::make_shared<Store>(file, std::move(history), may_save, std::move(now));
}

std::shared_ptr<Store> load_recap_store() {
    return load_recap_store(core::local_dir() / "recap.json", now_secs);
}

// ---- the commands ----

namespace {

// Reads a command's arguments in turn; the first error is the answer.
class Args {
  public:
    explicit Args(const core::Invocation& inv) : inv_(inv) {}

    template <class T>
    T get(std::string_view key) {
        if (error_) return T{};
        auto value = core::arg<T>(inv_, key);
        if (value) return std::move(*value);
        error_ = std::move(value.error());
        return T{};
    }
    const std::optional<std::string>& error() const { return error_; }

  private:
    const core::Invocation& inv_;
    std::optional<std::string> error_;
};

using Body = std::function<core::Reply(Args&)>;

core::CommandSpec row(const char* name, Body body) {
    return {name, core::Runs::main,
            [body = std::move(body)](const core::Invocation& inv, core::Responder respond) {
                Args args(inv);
                core::Reply reply = body(args);
                if (args.error()) reply = std::unexpected(*args.error());
                respond(std::move(reply));
            }};
}

}  // namespace

std::vector<core::CommandSpec> command_rows(Store& store, core::Host& host,
                                            platform::Launcher& launcher) {
    const Json done = nullptr;
    std::vector<core::CommandSpec> rows;
    rows.push_back(row("recap_observe", [&store, &host, done](Args& a) -> core::Reply {
        auto payload = a.get<Json>("payload");
        if (a.error()) return done;
        if (store.observe(payload)) (void)core::emit_island(host, "recap-check", nullptr);
        return done;
    }));
    rows.push_back(row("recap_note_request", [&store, done](Args& a) -> core::Reply {
        auto id = a.get<std::string>("requestId");
        auto payload = a.get<Json>("payload");
        if (!a.error()) store.note_request(id, payload);
        return done;
    }));
    rows.push_back(row("recap_decision", [&store, done](Args& a) -> core::Reply {
        auto id = a.get<std::string>("requestId");
        auto decision = a.get<std::string>("decision");
        if (!a.error()) store.decide(id, decision);
        return done;
    }));
    rows.push_back(row("recap_history", [&store](Args& a) -> core::Reply {
        auto since = a.get<std::int64_t>("since");
        return store.history_since(since);
    }));
    rows.push_back(
        row("recap_prefs", [&store](Args&) -> core::Reply { return to_json(store.prefs()); }));
    rows.push_back(row("recap_set_enabled", [&store, done](Args& a) -> core::Reply {
        auto enabled = a.get<bool>("enabled");
        if (!a.error()) store.set_enabled(enabled);
        return done;
    }));
    rows.push_back(row("recap_set_hide_projects", [&store, done](Args& a) -> core::Reply {
        auto hide = a.get<bool>("hide");
        if (!a.error()) store.set_hide_projects(hide);
        return done;
    }));
    rows.push_back(row("recap_mark_shown", [&store, done](Args& a) -> core::Reply {
        auto week = a.get<std::string>("week");
        if (!a.error()) store.mark_shown(week);
        return done;
    }));
    rows.push_back(row("recap_clear", [&store, done](Args&) -> core::Reply {
        store.clear();
        return done;
    }));
    rows.push_back(row("recap_save_png", [&store](Args& a) -> core::Reply {
        auto data = a.get<std::string>("data");
        auto week = a.get<std::string>("week");
        if (a.error()) return nullptr;
        auto saved = store.save_png(data, week);
        if (!saved) return std::unexpected(std::move(saved.error()));
        return Json(text_of(*saved));
    }));
    rows.push_back(row("recap_reveal_saved", [&store, &launcher, done](Args&) -> core::Reply {
        if (auto saved = store.last_saved_picture(); saved && saved->has_parent_path())
            launcher.open_with_explorer(saved->parent_path());
        return done;
    }));
    return rows;
}

}  // namespace tovel::recap
