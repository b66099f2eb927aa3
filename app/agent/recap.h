#pragma once
// The weekly recap: the island page forwards the coding agents' hook events,
// permission requests and the user's answers; the store follows each session
// while it is open and files it as a turn when it stops or goes quiet, files
// each answer as a decision, and keeps 84 days of both with the recap
// preferences in "recap.json" in the local data folder. Only counts, times,
// agent keys and project folder names reach the file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/command.h"
#include "core/host.h"
#include "core/json.h"

namespace tovel::platform {
class Launcher;
}

namespace tovel::recap {

inline constexpr std::int64_t kRetentionSeconds = 7'257'600;  // 84 days
inline constexpr std::size_t kMaxKept = 10'000;               // turns, and decisions
inline constexpr std::int64_t kQuietSeconds = 7'200;
inline constexpr std::size_t kMaxSessions = 256;
inline constexpr std::size_t kMaxRequests = 64;
inline constexpr std::uintmax_t kMaxFileBytes = 16'777'216;
inline constexpr std::size_t kLineCountBytes = 204'800;
inline constexpr std::size_t kLineCountLines = 4'000;
inline constexpr std::size_t kLineCountPairs = 1'000'000;
inline constexpr std::size_t kMaxProjectChars = 64;
inline constexpr std::size_t kMaxPictureText = 33'554'496;

struct Turn {
    std::string agent;
    std::string project;
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::uint32_t files_changed = 0;
    std::uint32_t lines_added = 0;
    std::uint32_t lines_removed = 0;
    std::uint32_t commands_run = 0;
    std::uint32_t questions = 0;
    bool operator==(const Turn&) const = default;
};

struct Decision {
    std::string agent;
    std::int64_t date = 0;
    std::string decision;  // "allow" or "deny"
    bool operator==(const Decision&) const = default;
};

struct Prefs {
    bool enabled = true;
    bool hide_projects = false;
    std::string last_shown_week;
    bool operator==(const Prefs&) const = default;
};

// What recap.json holds.
struct History {
    std::uint32_t schema_version = 1;
    std::vector<Turn> turns;
    std::vector<Decision> decisions;
    Prefs prefs;
};

core::Json to_json(const Turn& turn);
core::Json to_json(const Decision& decision);
core::Json to_json(const Prefs& prefs);

// recap.json's text under the reader's rules: each record an object (unknown
// members skipped, a member given twice an error) or an array of its values in
// member order; numbers must fit their types.
std::expected<History, std::string> parse_history(std::string_view text);
// The compact file form.
std::string history_text(const History& history);

// Whole seconds since 1970 by the system clock; 0 before 1970.
std::int64_t now_secs();

// The member's text, or the empty text when the payload is no object or the
// member no text.
std::string json_str_field(const core::Json& payload, std::string_view key);
// "agent_<id>" for another agent's tovel_agent id, "agent_cursor" for Cursor's
// terminal, else "integration_claude".
std::string recap_integration_key(const core::Json& payload);
// The last folder name of the payload's cwd without control characters, at
// most 64 characters.
std::string project_name(const core::Json& payload);

// The lines of a text; a last empty piece after a final line feed is no line.
std::vector<std::string_view> split_lines(std::string_view text);

struct LineChanges {
    std::uint32_t added = 0;
    std::uint32_t removed = 0;
};
// Lines added and removed by a longest common subsequence of lines; above the
// limits every old line counts as removed and every new one as added.
LineChanges line_change_counts(std::string_view old_text, std::string_view new_text);

// Drops turns and decisions older than 84 days, then keeps the newest 10,000 of each.
void recap_retain(History& history, std::int64_t now);

// YYYY-MM-DD in shape (the digits are not checked as a date).
bool valid_week(std::string_view week);
// Standard Base64; line breaks skipped, "=" only at the end, left-over bits dropped.
std::optional<std::string> decode_base64(std::string_view text);

// The folders a recap picture may go into, in order of preference; whether
// they exist is not checked.
std::vector<std::filesystem::path> picture_folders();

// An agent session still open (never written to the file).
struct OpenSession {
    std::string agent;
    std::string project;
    std::set<std::string> files;
    std::int64_t start = 0;
    std::int64_t last_seen = 0;
    std::uint32_t lines_added = 0;
    std::uint32_t lines_removed = 0;
    std::uint32_t commands_run = 0;
    std::uint32_t questions = 0;
};

class Store {
  public:
    using Clock = std::function<std::int64_t()>;

    // `may_save` false keeps the file on disk as it is for the whole run: it
    // exists but could not be read, so writing would lose it.
    Store(std::filesystem::path file, History history, bool may_save, Clock now = now_secs);

    // recap_observe: true when `recap-check` is due (SessionStart, UserPromptSubmit).
    bool observe(const core::Json& payload);
    void note_request(const std::string& request_id, const core::Json& payload);
    void decide(const std::string& request_id, const std::string& decision);

    // {turns, decisions, prefs} since a time.
    core::Json history_since(std::int64_t since) const;
    Prefs prefs() const;
    void set_enabled(bool enabled);
    void set_hide_projects(bool hide);
    void mark_shown(const std::string& week);
    void clear();

    // Saves the picture (a data URL or bare Base64 of a PNG) into the first
    // picture folder that exists; answers its path or the message to show.
    std::expected<std::filesystem::path, std::string> save_png(std::string_view data,
                                                               std::string_view week);
    std::optional<std::filesystem::path> last_saved_picture() const;

    // What the file would hold now, and the tables that are not written.
    History persisted() const;
    std::size_t open_sessions() const;
    std::size_t noted_requests() const;

  private:
    OpenSession& session(const std::string& key, const std::string& agent,
                         const core::Json& payload, std::int64_t now);
    void file_turn(const OpenSession& session, std::int64_t end);
    void save();

    const std::filesystem::path file_;
    const Clock now_;
    mutable std::mutex mutex_;
    History data_;
    std::map<std::string, OpenSession> sessions_;
    std::unordered_map<std::string, std::string> requests_;
    std::optional<std::filesystem::path> last_picture_;
    bool may_save_ = true;
    bool told_not_saved_ = false;
};

// The store from recap.json in the local data folder, with the file's problems
// logged and a damaged or oversized file set aside. Never fails.
std::shared_ptr<Store> load_recap_store();
std::shared_ptr<Store> load_recap_store(const std::filesystem::path& file, Store::Clock now);

// recap_observe, recap_note_request, recap_decision, recap_history,
// recap_prefs, recap_set_enabled, recap_set_hide_projects, recap_mark_shown,
// recap_clear, recap_save_png, recap_reveal_saved. Everything named must
// outlive the rows.
std::vector<core::CommandSpec> command_rows(Store& store, core::Host& host,
                                            platform::Launcher& launcher);

}  // namespace tovel::recap
