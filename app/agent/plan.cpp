#include "agent/plan.h"

#include <algorithm>
#include <chrono>

#include "core/log.h"
#include "core/store.h"
#include "platform/files.h"

namespace tovel::plan {

using core::Json;

namespace {

Json window_json(const std::optional<PlanWindow>& w) {
    if (!w) return nullptr;
    Json j = Json::object();
    j["usedPct"] = w->used_pct;
    j["resetsAt"] = w->resets_at;
    return j;
}

// A stored window: missing or null is none; otherwise both numbers are required.
std::expected<std::optional<PlanWindow>, bool> stored_window(const Json& record, const char* key,
                                                             const core::DuplicateKeySet& twice) {
    auto it = record.find(key);
    if (it == record.end() || it->is_null()) return std::optional<PlanWindow>();
    if (!it->is_object()) return std::unexpected(false);
    if (twice.contains(*it, "usedPct") || twice.contains(*it, "resetsAt")) {
        return std::unexpected(false);
    }
    auto used = it->find("usedPct");
    auto resets = it->find("resetsAt");
    if (used == it->end() || resets == it->end() || !used->is_number() || !resets->is_number()) {
        return std::unexpected(false);
    }
    return PlanWindow{used->get<double>(), resets->get<double>()};
}

}  // namespace

Json to_json(const PlanUsage& usage) {
    Json j = Json::object();
    j["fiveHour"] = window_json(usage.five_hour);
    j["sevenDay"] = window_json(usage.seven_day);
    j["updatedAt"] = usage.updated_at;
    return j;
}

std::optional<PlanUsage> read_plan_usage(std::string_view text) {
    // Only the record's own keys given twice make the file unreadable.
    core::DuplicateKeySet twice;
    auto value = core::parse_json(text, twice);
    if (!value || !value->is_object()) return std::nullopt;
    for (const char* key : {"fiveHour", "sevenDay", "updatedAt"}) {
        if (twice.contains(*value, key)) return std::nullopt;
    }
    auto updated = value->find("updatedAt");
    if (updated == value->end() || !updated->is_number()) return std::nullopt;
    auto five = stored_window(*value, "fiveHour", twice);
    auto seven = stored_window(*value, "sevenDay", twice);
    if (!five || !seven) return std::nullopt;
    return PlanUsage{*five, *seven, updated->get<double>()};
}

std::optional<PlanWindow> read_window(const Json& value, double now) {
    if (!value.is_object()) return std::nullopt;
    auto used = value.find("used_percentage");
    if (used == value.end() || !used->is_number()) return std::nullopt;
    const double pct = used->get<double>();
    if (!(pct >= 0 && pct <= 200)) return std::nullopt;
    auto resets = value.find("resets_at");
    if (resets == value.end() || !resets->is_number()) return std::nullopt;
    const double at = resets->get<double>();
    if (!(at > 0 && at <= now + kMaxResetAheadSeconds)) return std::nullopt;
    return PlanWindow{std::min(pct, 100.0), at};
}

double seconds_since_epoch() {
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
    const auto ticks =
        std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch());
    if (ticks.count() <= 0) return 0;
    return static_cast<double>(ticks.count()) / 1e7;
}

std::filesystem::path plan_usage_path() { return core::local_dir() / "plan-usage.json"; }

Tracker::Tracker(core::Host& host, Clock now) : host_(host), now_(std::move(now)) {}

void Tracker::record_plan_usage(const Json& message) {
    // One status line at a time, so that records follow their clock readings and
    // the cache, the file and the last event always hold the same record.
    std::lock_guard order(record_mutex_);
    const double now = now_();
    PlanUsage usage;
    std::string state = "no rate_limits";
    if (message.is_object()) {
        auto limits = message.find("rate_limits");
        if (limits != message.end() && !limits->is_null()) {
            state = "unreadable rate_limits";
            if (limits->is_object()) {
                if (auto w = limits->find("five_hour"); w != limits->end())
                    usage.five_hour = read_window(*w, now);
                if (auto w = limits->find("seven_day"); w != limits->end())
                    usage.seven_day = read_window(*w, now);
                if (usage.five_hour || usage.seven_day) state = "usage";
            }
        }
    }
    {
        std::lock_guard lock(state_mutex_);
        if (state != last_state_) {
            last_state_ = state;
            core::write_log("statusline: " + state);
        }
    }
    if (state != "usage") return;
    usage.updated_at = now;

    // The cache's own lock is held only to replace it: `plan_usage` never
    // waits for the file.
    {
        std::lock_guard lock(cache_mutex_);
        cache_ = usage;
    }
    const Json record = to_json(usage);
    (void)core::write_atomic(plan_usage_path(), record.dump());
    (void)host_.emit_to("island", "plan-usage", record);
}

Json Tracker::plan_usage() {
    std::lock_guard lock(cache_mutex_);
    if (!cache_) {
        core::remove_stale_temporaries(plan_usage_path());
        std::error_code ec;
        if (auto bytes = platform::files::read_all(plan_usage_path(), ec))
            cache_ = read_plan_usage(*bytes);
    }
    return cache_ ? to_json(*cache_) : Json(nullptr);
}

std::vector<core::CommandSpec> command_rows(Tracker& tracker) {
    return {{"plan_usage", core::Runs::main,
             [&tracker](const core::Invocation&, core::Responder respond) {
                 respond(tracker.plan_usage());
             }}};
}

}  // namespace tovel::plan
