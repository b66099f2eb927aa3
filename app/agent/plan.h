#pragma once
// Claude Code's plan usage, reported in its status lines: the latest record is
// cached, kept in "plan-usage.json" in the local data folder and pushed to the
// island as the event `plan-usage`.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"
#include "core/host.h"
#include "core/json.h"

namespace tovel::plan {

struct PlanWindow {
    double used_pct = 0;   // percent of the window used
    double resets_at = 0;  // seconds since 1970, as the agent reported it
};

struct PlanUsage {
    std::optional<PlanWindow> five_hour;
    std::optional<PlanWindow> seven_day;
    double updated_at = 0;  // seconds since 1970
};

// A reset further ahead than 400 days is not believed.
inline constexpr double kMaxResetAheadSeconds = 34'560'000;

// The one JSON form of the file, the event and the command: keys fiveHour,
// sevenDay, updatedAt; an absent window is null; every number a float.
core::Json to_json(const PlanUsage& usage);
// The file's content, under the reader's rules; nothing when it does not hold a record.
std::optional<PlanUsage> read_plan_usage(std::string_view text);
// One window of the agent's rate_limits (five_hour or seven_day) at time `now`.
std::optional<PlanWindow> read_window(const core::Json& value, double now);

// The system clock in seconds since 1970 with sub-second precision; 0 before 1970.
double seconds_since_epoch();
std::filesystem::path plan_usage_path();

class Tracker {
public:
    using Clock = std::function<double()>;
    explicit Tracker(core::Host& host, Clock now = seconds_since_epoch);

    // One status-line message from the hook pipe (the whole object). Never fails.
    void record_plan_usage(const core::Json& message);
    // The answer of the command `plan_usage`: the cached record, else the file's, else null.
    core::Json plan_usage();

private:
    core::Host& host_;
    Clock now_;

    std::mutex state_mutex_;
    std::string last_state_ = "none";

    std::mutex cache_mutex_;
    std::optional<PlanUsage> cache_;

    // Status lines of several sessions can arrive at once: they are recorded
    // one after another, on the tasks of their connections.
    std::mutex record_mutex_;
};

// The command `plan_usage`.
std::vector<core::CommandSpec> command_rows(Tracker& tracker);

}  // namespace tovel::plan
