#include "feeds/github.h"

#include <algorithm>
#include <exception>
#include <expected>
#include <limits>
#include <utility>

#include "core/events.h"
#include "core/exceptions.h"
#include "core/http.h"
#include "core/log.h"
#include "core/text.h"
#include "feeds/integrations.h"
#include "feeds/pollers.h"

namespace tovel::feeds {

using core::Json;
namespace http = core::http;

namespace {

constexpr std::size_t kBodyLimit = 4u << 20;

bool ok_status(int status) { return status >= 200 && status <= 299; }

struct Answer {
    int status = 0;
    std::optional<Json> body;  // nothing when it is not JSON
};

asio::awaitable<std::expected<Answer, std::string>> exchange(const FetchServices& services,
                                                             http::Request request) {
    request.timeout = services.request_limit;
    request.connect_timeout = std::min(request.connect_timeout, services.request_limit);
    request.idle_timeout = std::chrono::milliseconds{0};
    auto response = co_await services.http->send(std::move(request));
    if (!response) co_return std::unexpected(std::move(response.error().text));
    Answer answer;
    answer.status = response->status();
    auto body = co_await http::read_body_capped(std::move(*response), kBodyLimit);
    if (!body) co_return std::unexpected(std::move(body.error()));
    if (auto parsed = core::parse_json(*body)) answer.body = std::move(*parsed);
    co_return answer;
}

const Json* member(const Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

// An integer as written that fits a signed 64-bit number.
std::optional<std::int64_t> int64_of(const Json* value) {
    if (!value) return std::nullopt;
    if (value->is_number_integer() && !value->is_number_unsigned())
        return value->get<std::int64_t>();
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(u);
    }
    return std::nullopt;
}

std::int64_t count_of(const Json* value) { return int64_of(value).value_or(0); }

std::int64_t checked_sum(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    return __builtin_add_overflow(a, b, &out) ? std::numeric_limits<std::int64_t>::max() : out;
}

http::Request rest_get(const FetchServices& services, std::string path, std::string_view token) {
    http::Request r = http::Request::get(services.hosts.github + path);
    r.bearer(token);
    r.header("Accept", "application/vnd.github+json").header("User-Agent", "Tovel");
    return r;
}

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

Json pull_json(const GithubPullRequest& pr) {
    Json o = Json::object();
    o["id"] = pr.id;
    o["title"] = pr.title;
    o["url"] = pr.url;
    o["repo"] = pr.repo;
    o["number"] = pr.number;
    o["isDraft"] = pr.isDraft;
    o["ci"] = written(pr.ci);
    o["review"] = written(pr.review);
    o["headSha"] = optional_text(pr.headSha);
    return o;
}

Json pulse_json(const GithubPulse& pulse) {
    Json o = Json::object();
    o["login"] = pulse.login;
    Json mine = Json::array(), review = Json::array(), ci = Json::array();
    for (const auto& pr : pulse.myPRs) mine.push_back(pull_json(pr));
    for (const auto& pr : pulse.toReview) review.push_back(pull_json(pr));
    for (const auto& b : pulse.mainCI) {
        Json e = Json::object();
        e["repo"] = b.repo;
        e["url"] = b.url;
        e["branch"] = b.branch;
        e["ci"] = written(b.ci);
        e["headSha"] = optional_text(b.headSha);
        ci.push_back(std::move(e));
    }
    o["myPRs"] = std::move(mine);
    o["toReview"] = std::move(review);
    o["mainCI"] = std::move(ci);
    o["fetchedAt"] = pulse.fetchedAt;
    return o;
}

Json activity_json(const GithubActivity& activity) {
    Json o = Json::object();
    o["total"] = activity.total;
    Json weeks = Json::array();
    for (const auto& week : activity.weeks) {
        Json days = Json::array();
        for (const auto& d : week) {
            Json day = Json::object();
            day["date"] = d.date;
            day["count"] = d.count;
            day["level"] = d.level;
            day["weekday"] = d.weekday;
            days.push_back(std::move(day));
        }
        weeks.push_back(std::move(days));
    }
    o["weeks"] = std::move(weeks);
    o["fetchedAt"] = activity.fetchedAt;
    return o;
}

std::uint8_t level_of(std::string_view level) {
    if (level == "FIRST_QUARTILE") return 1;
    if (level == "SECOND_QUARTILE") return 2;
    if (level == "THIRD_QUARTILE") return 3;
    if (level == "FOURTH_QUARTILE") return 4;
    return 0;
}

const Json* text_of(const Json& value, std::string_view key) {
    const Json* v = member(value, key);
    return v && v->is_string() ? v : nullptr;
}

// ASCII letters only, as the states and decisions are compared.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

CiState ci_of(const Json* rollup) {
    const Json* state = rollup ? text_of(*rollup, "state") : nullptr;
    if (!state) return CiState::unknown;
    const std::string s = upper(state->get_ref<const std::string&>());
    if (s == "PENDING" || s == "EXPECTED") return CiState::pending;
    if (s == "SUCCESS") return CiState::success;
    if (s == "FAILURE" || s == "ERROR") return CiState::failure;
    return CiState::unknown;
}

ReviewState review_of(const Json* decision) {
    if (!decision || !decision->is_string()) return ReviewState::unknown;
    const std::string s = upper(decision->get_ref<const std::string&>());
    if (s == "APPROVED") return ReviewState::approved;
    if (s == "CHANGES_REQUESTED") return ReviewState::changesRequested;
    if (s == "REVIEW_REQUIRED") return ReviewState::pending;
    return ReviewState::unknown;
}

// The "nodes" of a connection; empty when it or they are missing.
const Json& nodes_of(const Json* connection) {
    static const Json none = Json::array();
    const Json* nodes = connection ? member(*connection, "nodes") : nullptr;
    return nodes && nodes->is_array() ? *nodes : none;
}

// A commit's id and combined check state; a missing commit gives neither.
void read_commit(const Json* commit, std::optional<std::string>& sha, CiState& ci) {
    if (!commit || !commit->is_object()) return;
    if (const Json* oid = text_of(*commit, "oid")) sha = oid->get<std::string>();
    ci = ci_of(member(*commit, "statusCheckRollup"));
}

std::optional<GithubPullRequest> pull_of(const Json& node) {
    const auto number = int64_of(member(node, "number"));
    const Json* title = text_of(node, "title");
    const Json* url = text_of(node, "url");
    const Json* repository = member(node, "repository");
    const Json* repo = repository ? text_of(*repository, "nameWithOwner") : nullptr;
    if (!number || !title || !url || !repo) return std::nullopt;
    GithubPullRequest pr;
    pr.repo = repo->get<std::string>();
    pr.number = *number;
    pr.id = pr.repo + "#" + std::to_string(pr.number);
    pr.title = title->get<std::string>();
    pr.url = url->get<std::string>();
    const Json* draft = member(node, "isDraft");
    pr.isDraft = draft && draft->is_boolean() && draft->get<bool>();
    return pr;
}

// Pull requests in their order; a second node of one id is left out.
std::vector<GithubPullRequest> pulls_of(const Json* connection, bool mine) {
    std::vector<GithubPullRequest> out;
    for (const Json& node : nodes_of(connection)) {
        auto pr = pull_of(node);
        if (!pr || std::ranges::any_of(out, [&](const auto& o) { return o.id == pr->id; }))
            continue;
        if (mine) {
            pr->review = review_of(member(node, "reviewDecision"));
            const Json& commits = nodes_of(member(node, "commits"));
            if (!commits.empty())
                read_commit(member(commits.back(), "commit"), pr->headSha, pr->ci);
        } else {
            pr->review = ReviewState::pending;
        }
        out.push_back(std::move(*pr));
    }
    return out;
}

std::vector<BranchCi> branches_of(const Json* connection) {
    std::vector<BranchCi> out;
    for (const Json& node : nodes_of(connection)) {
        const Json* archived = member(node, "isArchived");
        if (archived && archived->is_boolean() && archived->get<bool>()) continue;
        const Json* repo = text_of(node, "nameWithOwner");
        const Json* url = text_of(node, "url");
        const Json* ref = member(node, "defaultBranchRef");
        const Json* branch = ref ? text_of(*ref, "name") : nullptr;
        if (!repo || !url || !branch) continue;
        BranchCi b;
        b.repo = repo->get<std::string>();
        b.url = url->get<std::string>();
        b.branch = branch->get<std::string>();
        read_commit(member(*ref, "target"), b.headSha, b.ci);
        out.push_back(std::move(b));
    }
    return out;
}

template <class Item>
const Item* find_by(const std::vector<Item>& items, std::string Item::*key,
                    const std::string& value) {
    for (const auto& item : items)
        if (item.*key == value) return &item;
    return nullptr;
}

Json alert(std::string_view kind, std::string_view key, const std::string& value) {
    Json a = Json::object();
    a["kind"] = kind;
    a[std::string(key)] = value;
    return a;
}

bool skipped(const PollerServices& services) {
    return services.paused() || !services.is_active(kGithubId);
}

// A run that throws is logged; the loop goes on.
template <class T>
asio::awaitable<std::optional<T>> guarded(asio::awaitable<T> run, std::string_view task) {
    std::exception_ptr failed;
    try {
        co_return co_await std::move(run);
    } catch (...) {
        failed = std::current_exception();
    }
    core::write_log("github " + std::string(task) + " failed: " + core::exception_text(failed));
    co_return std::nullopt;
}

std::string scope_text() {
    return core::english_ui() ? "Token lacks the needed scope"
                              : "O token não tem o escopo necessário";
}

}  // namespace

std::string_view written(CiState state) {
    switch (state) {
        case CiState::pending:
            return "pending";
        case CiState::success:
            return "success";
        case CiState::failure:
            return "failure";
        case CiState::unknown:
            break;
    }
    return "unknown";
}

std::string_view written(ReviewState state) {
    switch (state) {
        case ReviewState::approved:
            return "approved";
        case ReviewState::changesRequested:
            return "changesRequested";
        case ReviewState::pending:
            return "pending";
        case ReviewState::unknown:
            break;
    }
    return "unknown";
}

GithubState& github_state() {
    static GithubState state;
    return state;
}

const std::string_view kActivityQuery = R"(query {
  viewer {
    login
    contributionsCollection {
      contributionCalendar {
        totalContributions
        weeks { contributionDays { date contributionCount contributionLevel weekday } }
      }
    }
  }
})";

const std::string_view kPulseQuery = R"(query {
  viewer {
    login
    pullRequests(states: OPEN, first: 20, orderBy: {field: UPDATED_AT, direction: DESC}) {
      nodes {
        number title url isDraft reviewDecision
        repository { nameWithOwner url }
        commits(last: 1) { nodes { commit { oid statusCheckRollup { state } } } }
      }
    }
    repositories(first: 10, ownerAffiliations: [OWNER], orderBy: {field: PUSHED_AT, direction: DESC}) {
      nodes {
        nameWithOwner url isArchived
        defaultBranchRef { name target { ... on Commit { oid statusCheckRollup { state } } } }
      }
    }
  }
  reviewRequested: search(query: "is:pr is:open review-requested:@me archived:false", type: ISSUE, first: 20) {
    issueCount
    nodes {
      ... on PullRequest { number title url isDraft author { login } repository { nameWithOwner url } }
    }
  }
})";

Json github_record(GithubState& state) {
    std::lock_guard lock(state.m);
    Json record = Json::object();
    if (state.stats) {
        record["totalRepos"] = state.stats->totalRepos;
        record["totalStars"] = state.stats->totalStars;
    }
    if (state.pulse) record["pulse"] = pulse_json(*state.pulse);
    if (state.activity) record["activity"] = activity_json(*state.activity);
    return record;
}

void publish_github_state(core::Host& host, GithubState& state) {
    Json record = github_record(state);
    emit_integration(host, {std::string(kGithubId), std::move(record), {}, {}});
}

asio::awaitable<std::optional<Json>> github_graphql(const FetchServices& services,
                                                    std::string token, std::string query,
                                                    std::string_view operation) {
    const std::string label(operation);
    Json body = Json::object();
    body["query"] = std::move(query);
    http::Request request = http::Request::post_json(services.hosts.github + "/graphql", body);
    request.bearer(token);
    request.header("User-Agent", "Tovel");
    auto answer = co_await exchange(services, std::move(request));
    if (!answer) {
        core::write_log("github " + label + ": no connection");
        co_return std::nullopt;
    }
    if (!ok_status(answer->status)) {
        core::write_log("github " + label + " HTTP " + std::to_string(answer->status));
        co_return std::nullopt;
    }
    if (!answer->body || !answer->body->is_object()) co_return std::nullopt;
    if (const Json* errors = member(*answer->body, "errors");
        errors && errors->is_array() && !errors->empty())
        core::write_log("github " + label + " GraphQL errors: " + std::to_string(errors->size()));
    const Json* data = member(*answer->body, "data");
    if (!data || !data->is_object()) co_return std::nullopt;
    co_return std::move(*answer->body);
}

std::optional<GithubActivity> parse_activity(const Json& answer, std::uint64_t fetched_at) {
    const Json* calendar = &answer;
    for (std::string_view key :
         {"data", "viewer", "contributionsCollection", "contributionCalendar"}) {
        calendar = member(*calendar, key);
        if (!calendar || !calendar->is_object()) return std::nullopt;
    }
    const auto total = int64_of(member(*calendar, "totalContributions"));
    const Json* weeks = member(*calendar, "weeks");
    if (!total || !weeks || !weeks->is_array()) return std::nullopt;
    GithubActivity activity;
    activity.total = *total;
    activity.fetchedAt = fetched_at;
    for (const Json& week : *weeks) {
        const Json* days = member(week, "contributionDays");
        if (!days || !days->is_array()) continue;
        std::vector<ContributionDay> taken;
        for (const Json& day : *days) {
            const Json* date = member(day, "date");
            const auto count = int64_of(member(day, "contributionCount"));
            const Json* level = member(day, "contributionLevel");
            const auto weekday = int64_of(member(day, "weekday"));
            if (!date || !date->is_string() || !count || !level || !level->is_string() ||
                !weekday || *weekday < 0 || *weekday > 255)
                continue;
            taken.push_back({date->get<std::string>(), *count,
                             level_of(level->get_ref<const std::string&>()),
                             static_cast<std::uint8_t>(*weekday)});
        }
        if (!taken.empty()) activity.weeks.push_back(std::move(taken));
    }
    return activity;
}

asio::awaitable<void> run_github_activity(const FetchServices& services, GithubState& state) {
    auto token = services.read_secret("github-token");
    if (!token) co_return;
    const std::uint64_t generation = state.generation.load();
    state.activity_in_flight.store(true);
    auto answer =
        co_await github_graphql(services, *token, std::string(kActivityQuery), "activity");
    state.activity_in_flight.store(false);
    if (!answer) co_return;
    auto activity = parse_activity(*answer, now_ms());
    if (!activity) co_return;
    {
        std::lock_guard lock(state.m);
        if (state.generation.load() != generation) co_return;
        state.activity = std::move(*activity);
    }
    publish_github_state(services.host, state);
}

std::optional<GithubPulse> parse_pulse(const Json& answer, std::uint64_t fetched_at) {
    const Json* data = member(answer, "data");
    const Json* viewer = data ? member(*data, "viewer") : nullptr;
    if (!data || !data->is_object() || !viewer || !viewer->is_object()) return std::nullopt;
    GithubPulse pulse;
    if (const Json* login = text_of(*viewer, "login")) pulse.login = login->get<std::string>();
    pulse.myPRs = pulls_of(member(*viewer, "pullRequests"), true);
    pulse.toReview = pulls_of(member(*data, "reviewRequested"), false);
    pulse.mainCI = branches_of(member(*viewer, "repositories"));
    pulse.fetchedAt = fetched_at;
    return pulse;
}

bool pulse_pending(const GithubPulse& pulse) {
    auto pending = [](const auto& item) { return item.ci == CiState::pending; };
    return std::ranges::any_of(pulse.myPRs, pending) || std::ranges::any_of(pulse.mainCI, pending);
}

Json github_alerts(const GithubPulse& before, const GithubPulse& after) {
    Json alerts = Json::array();
    for (const auto& pr : after.myPRs) {
        const auto* old = find_by(before.myPRs, &GithubPullRequest::id, pr.id);
        const bool same_head = old && old->headSha == pr.headSha;
        if (pr.ci == CiState::success && (!same_head || old->ci == CiState::pending))
            alerts.push_back(alert("ciPassed", "prId", pr.id));
        else if (pr.ci == CiState::failure && (!same_head || old->ci != CiState::failure))
            alerts.push_back(alert("ciFailed", "prId", pr.id));
    }
    for (const auto& branch : after.mainCI) {
        const auto* old = find_by(before.mainCI, &BranchCi::repo, branch.repo);
        const bool same_head = old && old->headSha == branch.headSha;
        if (branch.ci == CiState::failure && (!same_head || old->ci != CiState::failure))
            alerts.push_back(alert("mainFailed", "repo", branch.repo));
    }
    for (const auto& pr : after.toReview)
        if (!find_by(before.toReview, &GithubPullRequest::id, pr.id))
            alerts.push_back(alert("reviewRequested", "prId", pr.id));
    return alerts;
}

asio::awaitable<std::chrono::seconds> run_github_pulse(const FetchServices& services,
                                                       GithubState& state) {
    constexpr std::chrono::seconds kCalm{300}, kPending{60};
    auto token = services.read_secret("github-token");
    if (!token) co_return kCalm;
    const std::uint64_t generation = state.generation.load();
    state.pulse_in_flight.store(true);
    auto answer = co_await github_graphql(services, *token, std::string(kPulseQuery), "pulse");
    state.pulse_in_flight.store(false);
    if (!answer) co_return kCalm;
    auto pulse = parse_pulse(*answer, now_ms());
    if (!pulse) co_return kCalm;
    const auto next = pulse_pending(*pulse) ? kPending : kCalm;
    Json alerts = Json::array();
    {
        std::lock_guard lock(state.m);
        if (state.generation.load() != generation) co_return next;
        if (state.pulse) alerts = github_alerts(*state.pulse, *pulse);
        state.pulse = std::move(*pulse);
    }
    publish_github_state(services.host, state);
    if (!alerts.empty()) (void)core::emit_island(services.host, "github-alerts", alerts);
    co_return next;
}

asio::awaitable<void> github_pulse_task(std::shared_ptr<const PollerServices> services,
                                        GithubState& state) {
    local_ai::Clock& clock = *services->clock;
    std::chrono::seconds wait{10};
    for (;;) {
        if (co_await clock.wait(wait, state.pulse_wake) == local_ai::WaitEnd::stopped) co_return;
        wait = std::chrono::seconds{300};
        if (skipped(*services)) continue;
        if (auto next = co_await guarded(run_github_pulse(services->fetch, state), "pulse"))
            wait = *next;
    }
}

asio::awaitable<void> github_activity_task(std::shared_ptr<const PollerServices> services,
                                           GithubState& state) {
    local_ai::Clock& clock = *services->clock;
    std::chrono::seconds wait{15};
    for (;;) {
        if (co_await clock.wait(wait, state.activity_wake) == local_ai::WaitEnd::stopped) co_return;
        wait = std::chrono::seconds{1800};
        if (skipped(*services)) continue;
        auto run = [](const FetchServices& s, GithubState& st) -> asio::awaitable<bool> {
            co_await run_github_activity(s, st);
            co_return true;
        };
        (void)co_await guarded(run(services->fetch, state), "activity");
    }
}

asio::awaitable<void> fetch_github_stats(const FetchServices& services, GithubState& state) {
    auto token = services.read_secret("github-token");
    if (!token) co_return;
    const std::uint64_t generation = state.generation.load();
    auto user = co_await exchange(services, rest_get(services, "/user", *token));
    if (!user) co_return;
    if (!ok_status(user->status)) {
        // An answer for a token that has since changed would cover the new
        // token's record: dropped like every stale result.
        {
            std::lock_guard lock(state.m);
            if (state.generation.load() != generation) co_return;
        }
        emit_integration(services.host, {std::string(kGithubId),
                                         Json::object(),
                                         status_error_text(user->status, scope_text()),
                                         {}});
        co_return;
    }
    const Json profile = user->body.value_or(Json::object());
    const Json* priv = member(profile, "owned_private_repos");
    if (!priv) priv = member(profile, "total_private_repos");
    const std::int64_t repos =
        checked_sum(count_of(member(profile, "public_repos")), count_of(priv));
    std::int64_t stars = 0;
    auto listing = co_await exchange(
        services,
        rest_get(services, "/user/repos?per_page=100&affiliation=owner&sort=pushed", *token));
    if (listing && ok_status(listing->status) && listing->body && listing->body->is_array()) {
        std::size_t counted = 0;
        for (const Json& repo : *listing->body) {
            if (counted == 100) break;
            if (!repo.is_object()) continue;
            ++counted;
            stars = checked_sum(stars, count_of(member(repo, "stargazers_count")));
        }
    }
    {
        std::lock_guard lock(state.m);
        if (state.generation.load() != generation) co_return;
        state.stats = GithubStats{repos, stars};
    }
    publish_github_state(services.host, state);
}

void request_github_refresh(std::string_view section, std::uint64_t now, GithubState& state) {
    std::lock_guard lock(state.m);
    auto age = [now](std::uint64_t at) { return at > now ? 0 : now - at; };
    if (section == "pulse") {
        const bool fresh = state.pulse && age(state.pulse->fetchedAt) <= 60'000;
        if (!fresh && !state.pulse_in_flight.load()) state.pulse_wake.raise();
    } else if (section == "activity") {
        const bool fresh = state.activity && age(state.activity->fetchedAt) <= 300'000;
        if (!fresh && !state.activity_in_flight.load()) state.activity_wake.raise();
    }
}

bool forget_github_token(const FetchServices& services, GithubState& state) {
    state.generation.fetch_add(1);
    const bool token = services.read_secret("github-token").has_value();
    {
        std::lock_guard lock(state.m);
        state.pulse.reset();
        state.activity.reset();
        if (!token) state.stats.reset();
    }
    publish_github_state(services.host, state);
    state.pulse_wake.raise();
    state.activity_wake.raise();
    return token;
}

bool drop_github_snapshots(GithubState& state) {
    std::lock_guard lock(state.m);
    const bool had = state.pulse || state.activity;
    state.pulse.reset();
    state.activity.reset();
    return had;
}

}  // namespace tovel::feeds
