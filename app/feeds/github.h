#pragma once
// GitHub on the island: the one state behind the island's GitHub record (the
// account statistics, the pulse and the contribution activity), the requests
// that fill it and what keeps it consistent when the token changes.
#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/local_ai.h"
#include "core/json.h"
#include "feeds/fetchers.h"

namespace tovel::feeds {

enum class CiState { pending, success, failure, unknown };
enum class ReviewState { approved, changesRequested, pending, unknown };
std::string_view written(CiState state);
std::string_view written(ReviewState state);

struct GithubStats {
    std::int64_t totalRepos = 0;
    std::int64_t totalStars = 0;
};

struct GithubPullRequest {
    std::string id;  // "owner/app#12"
    std::string title;
    std::string url;
    std::string repo;
    std::int64_t number = 0;
    bool isDraft = false;
    CiState ci = CiState::unknown;
    ReviewState review = ReviewState::unknown;
    std::optional<std::string> headSha;
};

struct BranchCi {
    std::string repo;
    std::string url;
    std::string branch;
    CiState ci = CiState::unknown;
    std::optional<std::string> headSha;
};

struct GithubPulse {
    std::string login;
    std::vector<GithubPullRequest> myPRs;
    std::vector<GithubPullRequest> toReview;
    std::vector<BranchCi> mainCI;
    std::uint64_t fetchedAt = 0;
};

struct ContributionDay {
    std::string date;
    std::int64_t count = 0;
    std::uint8_t level = 0;
    std::uint8_t weekday = 0;
};

struct GithubActivity {
    std::vector<std::vector<ContributionDay>> weeks;
    std::int64_t total = 0;
    std::uint64_t fetchedAt = 0;
};

struct PollerServices;

// At most one pending wake: a wake raised while nobody waits ends the next
// wait at once, and several such wakes count as one.
using local_ai::WakeSignal;

// One per process. The mutex guards the three slots only and is never held
// across a request or a publication.
struct GithubState {
    std::mutex m;
    std::optional<GithubStats> stats;
    std::optional<GithubPulse> pulse;
    std::optional<GithubActivity> activity;

    // Moved on by every reset; a result is stored only while it still has
    // the value read before its request.
    std::atomic<std::uint64_t> generation{0};
    std::atomic<bool> pulse_in_flight{false};
    std::atomic<bool> activity_in_flight{false};
    WakeSignal pulse_wake;
    WakeSignal activity_wake;
};
GithubState& github_state();

// The island's record: "totalRepos", "totalStars", "pulse", "activity", each
// only when its slot is present.
core::Json github_record(GithubState& state);

// Sends the record as the entry "integration_github"; takes the lock itself.
void publish_github_state(core::Host& host, GithubState& state = github_state());

// One GraphQL query; `operation` only labels the log lines. The whole answer
// when it carries a "data" object (also beside "errors"), else nothing.
asio::awaitable<std::optional<core::Json>> github_graphql(const FetchServices& services,
                                                          std::string token, std::string query,
                                                          std::string_view operation);

extern const std::string_view kActivityQuery;
extern const std::string_view kPulseQuery;

// The pulse of an answer; nothing unless "data" and its "viewer" are objects.
std::optional<GithubPulse> parse_pulse(const core::Json& answer, std::uint64_t fetched_at);
// Some CI of the user's pull requests or default branches is pending.
bool pulse_pending(const GithubPulse& pulse);
// What changed from `before` to `after`: an array of {"kind", "prId" or "repo"}.
core::Json github_alerts(const GithubPulse& before, const GithubPulse& after);

// One run of the pulse task after its wait: skipped without a token. Answers
// the next wait: 60 s after a pulse with a pending CI, else 300 s.
asio::awaitable<std::chrono::seconds> run_github_pulse(const FetchServices& services,
                                                       GithubState& state = github_state());

// The two tasks' loops, started once by the set-up step; each skips its runs
// while paused, while GitHub is inactive or without a token. Pulse: 10 s, then
// 60 or 300 s; activity: 15 s, then 1,800 s; each wait ended early by the
// task's wake. Both end only with the runtime.
asio::awaitable<void> github_pulse_task(std::shared_ptr<const PollerServices> services,
                                        GithubState& state = github_state());
asio::awaitable<void> github_activity_task(std::shared_ptr<const PollerServices> services,
                                           GithubState& state = github_state());

// The calendar of an activity answer; nothing when its shape is wrong.
std::optional<GithubActivity> parse_activity(const core::Json& answer, std::uint64_t fetched_at);

// One run of the activity task after its wait: skipped without a token.
asio::awaitable<void> run_github_activity(const FetchServices& services,
                                          GithubState& state = github_state());

// Account statistics from "/user" and the owned repositories' stars.
asio::awaitable<void> fetch_github_stats(const FetchServices& services,
                                         GithubState& state = github_state());

// Wakes the task of "pulse" or "activity" when its data is stale and no
// request of it is under way; any other section does nothing.
void request_github_refresh(std::string_view section, std::uint64_t now,
                            GithubState& state = github_state());

// Forgets what came from the previous token, publishes and wakes both tasks;
// true when a token is stored (the caller then starts the statistics fetch
// when GitHub is active and nothing is paused).
bool forget_github_token(const FetchServices& services, GithubState& state = github_state());

// A settings save without GitHub: empties pulse and activity; true when either
// was there (the caller then publishes).
bool drop_github_snapshots(GithubState& state = github_state());

}  // namespace tovel::feeds
