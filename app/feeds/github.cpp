#include "feeds/github.h"

#include <expected>
#include <limits>
#include <utility>

#include "core/http.h"
#include "core/log.h"
#include "core/text.h"
#include "feeds/integrations.h"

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

void WakeSignal::raise() { pending_.store(true); }
bool WakeSignal::take() { return pending_.exchange(false); }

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
