#include "feeds/github.h"

#include <gtest/gtest.h>

#include "ai/testing.h"
#include "core/http.h"
#include "core/json.h"
#include "core/runtime.h"
#include "core/text.h"
#include "feeds/testing.h"
#include "support/fake_host.h"
#include "support/loopback_server.h"
#include "support/temp_env.h"

namespace tovel::feeds {
namespace {

using core::Json;
using test::HttpAnswer;
using testkit::Keys;

struct Language {
    explicit Language(bool english) : was_(core::english_ui()) { core::set_english_ui(english); }
    ~Language() { core::set_english_ui(was_); }
    bool was_;
};

Json parse(const char* text) { return *core::parse_json(text); }

class Github : public ::testing::Test {
  protected:
    void SetUp() override { keys.set({{"github-token", "ghp_1"}}); }
    void TearDown() override {
        http->stop();
        runtime.stop();
        host.stop();
    }
    FetchServices services() {
        FetchServices s{host, keys.reader(), http};
        s.hosts.github = server.base();
        return s;
    }
    template <class F>
    void run(F task) {
        auto s = services();
        local_ai::testkit::run(runtime, nullptr, task(s, state));
    }
    std::vector<Json> sent() {
        std::vector<Json> out;
        for (const auto& e : host.events()) {
            EXPECT_EQ(e.label, "island");
            EXPECT_EQ(e.event, "integration");
            out.push_back(e.payload);
        }
        host.clear_events();
        return out;
    }
    void user(HttpAnswer answer) { server.script("GET", "/user", {std::move(answer)}); }
    void repos(HttpAnswer answer) { server.script("GET", "/user/repos", {std::move(answer)}); }

    test::TempEnv env;
    Keys keys;
    test::FakeHost host;
    test::LoopbackServer server;
    std::shared_ptr<core::http::Client> http = std::make_shared<core::http::Client>();
    core::Runtime runtime{2, 2};
    GithubState state;
};

Json calendar(const char* weeks, const char* total = "7") {
    return parse((std::string(R"({"data":{"viewer":{"login":"ana","contributionsCollection":)"
                              R"({"contributionCalendar":{"totalContributions":)") +
                  total + R"(,"weeks":)" + weeks + "}}}}}")
                     .c_str());
}

// ---- the pulse

// A pulse answer from its three node lists.
Json pulse_answer(const std::string& mine, const std::string& review = "[]",
                  const std::string& repos = "[]", const std::string& login = R"("ana")") {
    return parse((R"({"data":{"viewer":{"login":)" + login + R"(,"pullRequests":{"nodes":)" + mine +
                  R"(},"repositories":{"nodes":)" + repos +
                  R"(}},"reviewRequested":{"issueCount":1,"nodes":)" + review + "}}}")
                     .c_str());
}

// One of the user's pull requests with its head commit ("": no commit at all).
std::string pr_node(const std::string& repo, int number, const std::string& state,
                    const std::string& sha = "a1", const std::string& draft = "false",
                    const std::string& decision = R"("REVIEW_REQUIRED")") {
    std::string commits = R"({"nodes":[]})";
    if (!sha.empty())
        commits = R"({"nodes":[{"commit":{"oid":")" + sha + R"(","statusCheckRollup":)" +
                  (state.empty() ? "null" : R"({"state":")" + state + R"("})") + "}}]}";
    const std::string n = std::to_string(number);
    return R"({"number":)" + n + R"(,"title":"Fix )" + n + R"(","url":"https://github.com/)" +
           repo + "/pull/" + n + R"(","isDraft":)" + draft + R"(,"reviewDecision":)" + decision +
           R"(,"repository":{"nameWithOwner":")" + repo + R"(","url":"https://github.com/)" + repo +
           R"("},"commits":)" + commits + "}";
}

std::string branch_node(const std::string& repo, const std::string& state,
                        const std::string& archived = "false") {
    return R"({"nameWithOwner":")" + repo + R"(","url":"https://github.com/)" + repo +
           R"(","isArchived":)" + archived +
           R"(,"defaultBranchRef":{"name":"main","target":{"oid":"m1",)" +
           R"("statusCheckRollup":{"state":")" + state + R"("}}}})";
}

TEST_F(Github, RequestsCarryTheTokenAndTheProgramsName) {
    user(HttpAnswer::json(200, parse(R"({"public_repos":1})")));
    repos(HttpAnswer::json(200, Json::array()));
    server.route("POST", "/graphql",
                 [](const test::HttpRequest&) { return HttpAnswer::json(200, calendar("[]")); });
    run(fetch_github_stats);
    run(run_github_activity);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].target, "/user");
    EXPECT_EQ(requests[1].target, "/user/repos?per_page=100&affiliation=owner&sort=pushed");
    for (int i : {0, 1}) {
        EXPECT_EQ(requests[i].header("Authorization"), "Bearer ghp_1");
        EXPECT_EQ(requests[i].header("Accept"), "application/vnd.github+json");
        EXPECT_EQ(requests[i].header("User-Agent"), "Tovel");
    }
    const auto& graphql = requests[2];
    EXPECT_EQ(graphql.method, "POST");
    EXPECT_EQ(graphql.header("Authorization"), "Bearer ghp_1");
    EXPECT_EQ(graphql.header("Content-Type"), "application/json");
    EXPECT_EQ(graphql.header("User-Agent"), "Tovel");
    const Json body = graphql.json();
    ASSERT_EQ(body.size(), 1u);
    EXPECT_EQ(body["query"], std::string(kActivityQuery));
}

TEST_F(Github, TheRecordKeepsItsKeyOrder) {
    EXPECT_EQ(core::json_text(github_record(state)), "{}");
    state.stats = GithubStats{3, 1240};
    GithubPulse pulse;
    pulse.login = "ana";
    pulse.myPRs.push_back({"owner/app#7", "Fix", "https://github.com/owner/app/pull/7", "owner/app",
                           7, true, CiState::failure, ReviewState::changesRequested, std::nullopt});
    pulse.mainCI.push_back(
        {"owner/app", "https://github.com/owner/app", "main", CiState::success, "abc"});
    pulse.fetchedAt = 5;
    state.pulse = pulse;
    state.activity = GithubActivity{{{{"2026-12-27", 2, 1, 0}}}, 2, 6};
    EXPECT_EQ(
        core::json_text(github_record(state)),
        R"({"totalRepos":3,"totalStars":1240,"pulse":{"login":"ana","myPRs":[{"id":"owner/app#7",)"
        R"("title":"Fix","url":"https://github.com/owner/app/pull/7","repo":"owner/app","number":7,)"
        R"("isDraft":true,"ci":"failure","review":"changesRequested","headSha":null}],"toReview":[],)"
        R"("mainCI":[{"repo":"owner/app","url":"https://github.com/owner/app","branch":"main",)"
        R"("ci":"success","headSha":"abc"}],"fetchedAt":5},"activity":{"total":2,"weeks":[[{"date":)"
        R"("2026-12-27","count":2,"level":1,"weekday":0}]],"fetchedAt":6}})");
    publish_github_state(host, state);
    const auto entries = sent();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["id"], "integration_github");
    EXPECT_EQ(entries[0]["data"], github_record(state));
    EXPECT_TRUE(entries[0]["error"].is_null());
    EXPECT_TRUE(entries[0]["event"].is_null());
}

TEST_F(Github, StatisticsCases) {
    Json hundred_and_one = Json::array();
    for (int i = 0; i < 101; ++i) hundred_and_one.push_back(Json{{"stargazers_count", 1}});
    hundred_and_one.push_back("not a repository");
    struct Case {
        const char* name;
        bool english;
        HttpAnswer user;
        HttpAnswer repos;
        const char* data;  // the published record; null: an error entry
        const char* error;
    } cases[] = {
        {"403 in English", true, HttpAnswer::json(403, Json::object()),
         HttpAnswer::json(200, Json::array()), nullptr, "Token lacks the needed scope"},
        {"403 in Portuguese", false, HttpAnswer::json(403, Json::object()),
         HttpAnswer::json(200, Json::array()), nullptr, "O token não tem o escopo necessário"},
        {"401", true, HttpAnswer::json(401, Json::object()), HttpAnswer::json(200, Json::array()),
         nullptr, "Invalid API key (401)"},
        {"owned before total", true,
         HttpAnswer::json(
             200, parse(R"({"public_repos":2,"owned_private_repos":3,"total_private_repos":9})")),
         HttpAnswer::json(200, parse(R"([{"stargazers_count":4},{"stargazers_count":5},{}])")),
         R"({"totalRepos":5,"totalStars":9})", nullptr},
        {"total when owned is absent", true,
         HttpAnswer::json(200, parse(R"({"public_repos":2,"total_private_repos":9})")),
         HttpAnswer::json(500, Json::object()), R"({"totalRepos":11,"totalStars":0})", nullptr},
        {"counts that are no integers", true,
         HttpAnswer::json(200, parse(R"({"public_repos":2.5,"owned_private_repos":"3"})")),
         HttpAnswer::json(200, parse(R"({"not":"a list"})")), R"({"totalRepos":0,"totalStars":0})",
         nullptr},
        {"too large", true,
         HttpAnswer::json(
             200, parse(R"({"public_repos":18446744073709551615,"owned_private_repos":1})")),
         HttpAnswer::json(200, Json::array()), R"({"totalRepos":1,"totalStars":0})", nullptr},
        {"a body that is not JSON", true, HttpAnswer::text(200, "<html>"),
         HttpAnswer::json(200, Json::array()), R"({"totalRepos":0,"totalStars":0})", nullptr},
        {"only 100 repositories count", true, HttpAnswer::json(200, Json::object()),
         HttpAnswer::json(200, hundred_and_one), R"({"totalRepos":0,"totalStars":100})", nullptr},
        {"GitHub's own answers", true,
         HttpAnswer::json(200, testkit::fixture("github-user.json", "owner")),
         HttpAnswer::json(200, testkit::fixture("github-repos.json", "three")),
         R"({"totalRepos":13,"totalStars":1240})", nullptr},
        {"GitHub's answer without an owned count", true,
         HttpAnswer::json(200, testkit::fixture("github-user.json", "without_owned")),
         HttpAnswer::json(200, testkit::fixture("github-repos.json", "three")),
         R"({"totalRepos":7,"totalStars":1240})", nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Language language(c.english);
        GithubState fresh;
        user(c.user);
        // A failing "/user" asks nothing more: its listing stays unused.
        if (c.data) repos(c.repos);
        auto s = services();
        local_ai::testkit::run(runtime, nullptr, fetch_github_stats(s, fresh));
        const auto entries = sent();
        ASSERT_EQ(entries.size(), 1u);
        if (c.data) {
            EXPECT_EQ(core::json_text(entries[0]["data"]), c.data);
            EXPECT_TRUE(entries[0]["error"].is_null());
        } else {
            EXPECT_EQ(entries[0]["data"], Json::object());
            EXPECT_EQ(entries[0]["error"], c.error);
            EXPECT_FALSE(fresh.stats);
        }
    }
}

TEST_F(Github, NoTokenOrNoAnswerChangesNothing) {
    user(HttpAnswer::of(HttpAnswer::Mode::reset));
    run(fetch_github_stats);
    server.script("POST", "/graphql", {HttpAnswer::of(HttpAnswer::Mode::close)});
    run(run_github_activity);
    keys.set({});
    run(fetch_github_stats);
    run(run_github_activity);
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(state.stats || state.activity);
}

TEST_F(Github, ActivityCases) {
    const char* two_weeks =
        R"([{"contributionDays":[{"date":"2026-12-20","contributionCount":0,"contributionLevel":"NONE","weekday":0},)"
        R"({"date":"2026-12-21","contributionCount":3,"contributionLevel":"FOURTH_QUARTILE","weekday":1},)"
        R"({"date":"2026-12-22","contributionCount":1,"contributionLevel":"first_quartile","weekday":2},)"
        R"({"date":"2026-12-23","contributionCount":1,"contributionLevel":"SECOND_QUARTILE","weekday":300}]},)"
        R"({"contributionDays":[{"date":"2026-12-27","contributionCount":2,"weekday":0}]},)"
        R"("a text",{"contributionDays":{}},)"
        R"({"contributionDays":[{"date":"2026-12-28","contributionCount":2,"contributionLevel":"THIRD_QUARTILE","weekday":1}]}])";
    const std::string taken =
        R"({"total":7,"weeks":[[{"date":"2026-12-20","count":0,"level":0,"weekday":0},)"
        R"({"date":"2026-12-21","count":3,"level":4,"weekday":1},)"
        R"({"date":"2026-12-22","count":1,"level":0,"weekday":2}],)"
        R"([{"date":"2026-12-28","count":2,"level":3,"weekday":1}]],"fetchedAt":0})";
    Json with_errors = calendar(two_weeks);
    with_errors["errors"] = Json::array({Json{{"message", "partial"}}});
    struct Case {
        const char* name;
        HttpAnswer answer;
        bool stored;
    } cases[] = {
        {"weeks and days of the wrong shape are left out",
         HttpAnswer::json(200, calendar(two_weeks)), true},
        {"errors beside data", HttpAnswer::json(200, with_errors), true},
        {"a fractional total", HttpAnswer::json(200, calendar(two_weeks, "12.5")), false},
        {"no calendar", HttpAnswer::json(200, parse(R"({"data":{"viewer":{}}})")), false},
        {"errors without data", HttpAnswer::json(200, parse(R"({"errors":[{}]})")), false},
        {"502", HttpAnswer::json(502, calendar(two_weeks)), false},
        {"not JSON", HttpAnswer::text(200, "oops"), false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        GithubState fresh;
        server.script("POST", "/graphql", {c.answer});
        auto s = services();
        local_ai::testkit::run(runtime, nullptr, run_github_activity(s, fresh));
        EXPECT_FALSE(fresh.activity_in_flight.load());
        const auto entries = sent();
        ASSERT_EQ(entries.size(), c.stored ? 1u : 0u);
        if (!c.stored) {
            EXPECT_FALSE(fresh.activity);
            continue;
        }
        Json activity = entries[0]["data"]["activity"];
        EXPECT_GT(activity["fetchedAt"].get<std::uint64_t>(), 0u);
        activity["fetchedAt"] = 0;
        EXPECT_EQ(core::json_text(activity), taken);
    }
}

// A reset that comes while a request is under way: its answer is dropped.
TEST_F(Github, AnAnswerAfterAResetIsDropped) {
    auto resetting = [this](HttpAnswer answer) {
        return [this, answer](const test::HttpRequest&) {
            state.generation.fetch_add(1);
            return answer;
        };
    };
    struct Case {
        const char* name;
        const char* method;
        const char* path;
        HttpAnswer answer;
        int task;  // 0 statistics, 1 activity, 2 pulse
    } cases[] = {
        {"statistics", "GET", "/user", HttpAnswer::json(200, parse(R"({"public_repos":4})")), 0},
        {"the statistics error entry", "GET", "/user", HttpAnswer::json(401, Json::object()), 0},
        {"activity", "POST", "/graphql", HttpAnswer::json(200, calendar("[]")), 1},
        {"pulse", "POST", "/graphql",
         HttpAnswer::json(200, pulse_answer("[" + pr_node("o/a", 1, "PENDING") + "]")), 2},
    };
    repos(HttpAnswer::json(200, Json::array()));
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.route(c.method, c.path, resetting(c.answer));
        if (c.task == 1) {
            run(run_github_activity);
        } else if (c.task == 2) {
            // Dropped, yet the wait follows the pulse that was read.
            auto s = services();
            EXPECT_EQ(local_ai::testkit::run(runtime, nullptr, run_github_pulse(s, state)),
                      std::chrono::seconds{60});
        } else {
            run(fetch_github_stats);
        }
        EXPECT_TRUE(host.events().empty());
        EXPECT_FALSE(state.stats || state.activity || state.pulse);
    }
}

TEST_F(Github, ResetAndSwitchingOff) {
    auto fill = [this] {
        std::lock_guard lock(state.m);
        state.stats = GithubStats{1, 2};
        state.pulse = GithubPulse{};
        state.activity = GithubActivity{};
    };
    // Replaced token: statistics stay until their next fetch, both tasks wake.
    fill();
    keys.set({{"github-token", "ghp_2"}});
    EXPECT_TRUE(forget_github_token(services(), state));
    EXPECT_EQ(state.generation.load(), 1u);
    auto entries = sent();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(core::json_text(entries[0]["data"]), R"({"totalRepos":1,"totalStars":2})");
    EXPECT_TRUE(state.pulse_wake.take());
    EXPECT_TRUE(state.activity_wake.take());
    EXPECT_FALSE(state.pulse_wake.take());
    // Removed token: an empty record.
    fill();
    keys.set({});
    EXPECT_FALSE(forget_github_token(services(), state));
    entries = sent();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["data"], Json::object());
    // A reset wakes even while requests are under way.
    state.pulse_in_flight = true;
    (void)forget_github_token(services(), state);
    EXPECT_TRUE(state.pulse_wake.take());
    (void)sent();
    // Switching GitHub off: pulse and activity go, once.
    fill();
    EXPECT_TRUE(drop_github_snapshots(state));
    EXPECT_FALSE(drop_github_snapshots(state));
    EXPECT_EQ(core::json_text(github_record(state)), R"({"totalRepos":1,"totalStars":2})");
}

TEST_F(Github, RefreshWakesOnlyForStaleData) {
    constexpr std::uint64_t t = 1'000'000;
    struct Case {
        const char* name;
        const char* section;
        std::optional<std::uint64_t> fetched_at;  // of the section's slot
        bool in_flight;
        bool wakes;
    } cases[] = {
        {"pulse 30 s old", "pulse", t - 30'000, false, false},
        {"pulse 60 s old", "pulse", t - 60'000, false, false},
        {"pulse 61 s old", "pulse", t - 61'000, false, true},
        {"pulse from the future", "pulse", t + 5'000, false, false},
        {"no pulse yet", "pulse", std::nullopt, false, true},
        {"pulse under way", "pulse", std::nullopt, true, false},
        {"activity 300 s old", "activity", t - 300'000, false, false},
        {"activity 301 s old", "activity", t - 301'000, false, true},
        {"activity under way", "activity", t - 301'000, true, false},
        {"news", "news", std::nullopt, false, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        GithubState fresh;
        const bool activity = std::string_view(c.section) == "activity";
        if (c.fetched_at) {
            if (activity)
                fresh.activity = GithubActivity{{}, 0, *c.fetched_at};
            else
                fresh.pulse = GithubPulse{"", {}, {}, {}, *c.fetched_at};
        }
        (activity ? fresh.activity_in_flight : fresh.pulse_in_flight) = c.in_flight;
        request_github_refresh(c.section, t, fresh);
        request_github_refresh(c.section, t, fresh);
        EXPECT_EQ((activity ? fresh.activity_wake : fresh.pulse_wake).take(), c.wakes);
        EXPECT_FALSE(fresh.pulse_wake.take() || fresh.activity_wake.take());
    }
}

// "id ci review headSha [draft]" per pull request; "repo branch ci headSha" per branch.
std::string brief(const GithubPulse& pulse) {
    std::string out = "login=" + pulse.login;
    auto sha = [](const std::optional<std::string>& s) { return s ? *s : std::string("-"); };
    for (const auto* list : {&pulse.myPRs, &pulse.toReview}) {
        out += list == &pulse.myPRs ? " | mine:" : " | review:";
        for (const auto& pr : *list)
            out += " [" + pr.id + " " + std::string(written(pr.ci)) + " " +
                   std::string(written(pr.review)) + " " + sha(pr.headSha) +
                   (pr.isDraft ? " draft" : "") + "]";
    }
    out += " | ci:";
    for (const auto& b : pulse.mainCI)
        out += " [" + b.repo + " " + b.branch + " " + std::string(written(b.ci)) + " " +
               sha(b.headSha) + "]";
    return out;
}

TEST(GithubPulse, ReadingRules) {
    const std::string mine =
        "[" + pr_node("owner/app", 7, "expected", "a1", "true", R"("approved")") + "," +
        pr_node("owner/app", 7, "FAILURE", "zz") +  // the same pull request again
        "," + pr_node("owner/app", 8, "", "", R"("yes")", R"("CHANGES_REQUESTED")") +
        R"(,{"number":9.5,"title":"t","url":"u","repository":{"nameWithOwner":"owner/app"}})"
        R"(,{"number":10,"title":null,"url":"u","repository":{"nameWithOwner":"owner/app"}})"
        R"(,{"number":11,"title":"t","url":"u","repository":{}})"
        R"(,{"number":12,"title":"t","url":"u","repository":{"nameWithOwner":"o/lib"},"reviewDecision":null,)"
        R"("commits":{"nodes":[{"commit":{"oid":"old","statusCheckRollup":{"state":"SUCCESS"}}},)"
        R"({"commit":{"oid":"b2","statusCheckRollup":{"state":"error"}}}]}})"
        R"(,{"number":13,"title":"t","url":"u","repository":{"nameWithOwner":"o/lib"},)"
        R"("reviewDecision":"SOMETHING","commits":{"nodes":[{"commit":"none"}]}})"
        "," +
        pr_node("o/lib", 14, "Success") + "]";
    const std::string review = "[" + pr_node("owner/app", 7, "FAILURE", "x", "true") + "," +
                               pr_node("owner/app", 7, "SUCCESS") +
                               R"(,{},{"number":3,"title":"t"}])";
    const std::string repos =
        "[" + branch_node("owner/app", "FAILURE") + "," +
        branch_node("owner/old", "SUCCESS", "true") + "," +
        branch_node("owner/odd", "pending", R"("true")") +
        R"(,{"nameWithOwner":"owner/empty","url":"https://github.com/owner/empty","defaultBranchRef":null})"
        R"(,{"nameWithOwner":"owner/new","url":"https://github.com/owner/new","defaultBranchRef":{"name":"dev"}})"
        "," +
        branch_node("owner/app", "weird") + "]";
    auto pulse = parse_pulse(pulse_answer(mine, review, repos), 42);
    ASSERT_TRUE(pulse);
    EXPECT_EQ(pulse->fetchedAt, 42u);
    EXPECT_EQ(
        brief(*pulse),
        "login=ana"
        " | mine: [owner/app#7 pending approved a1 draft] [owner/app#8 unknown changesRequested -]"
        " [o/lib#12 failure unknown b2] [o/lib#13 unknown unknown -] [o/lib#14 success pending a1]"
        " | review: [owner/app#7 unknown pending - draft]"
        " | ci: [owner/app main failure m1] [owner/odd main pending m1] [owner/new dev unknown -]"
        " [owner/app main unknown m1]");
    // No login, missing connections: an empty pulse.
    auto bare =
        parse_pulse(parse(R"({"data":{"viewer":{"login":5,"pullRequests":{"nodes":{}}}}})"), 1);
    ASSERT_TRUE(bare);
    EXPECT_EQ(brief(*bare), "login= | mine: | review: | ci:");
    for (const char* wrong : {R"({"data":null})", R"({"data":{"viewer":null}})", R"({"data":{}})",
                              R"({"data":{"viewer":[]}})", "[]"})
        EXPECT_FALSE(parse_pulse(parse(wrong), 1)) << wrong;
}

GithubPullRequest pr(const std::string& id, CiState ci, std::optional<std::string> sha = "a") {
    return {id, "t", "u", id.substr(0, id.find('#')), 1, false, ci, ReviewState::unknown, sha};
}
BranchCi branch(const std::string& repo, CiState ci, std::optional<std::string> sha = "m") {
    return {repo, "u", "main", ci, sha};
}

TEST(GithubPulse, AlertsBetweenTwoPulses) {
    using C = CiState;
    const auto mine = [](std::vector<GithubPullRequest> prs) {
        return GithubPulse{"ana", prs, {}, {}, 0};
    };
    const auto main = [](std::vector<BranchCi> b) { return GithubPulse{"ana", {}, {}, b, 0}; };
    const auto asked = [](std::vector<std::string> ids) {
        GithubPulse p;
        for (auto& id : ids) p.toReview.push_back(pr(id, C::unknown, std::nullopt));
        return p;
    };
    struct Case {
        const char* name;
        GithubPulse before, after;
        const char* alerts;
    } cases[] = {
        {"pending to success on one head", mine({pr("o/a#1", C::pending)}),
         mine({pr("o/a#1", C::success)}), R"([{"kind":"ciPassed","prId":"o/a#1"}])"},
        {"unknown to success on one head", mine({pr("o/a#1", C::unknown)}),
         mine({pr("o/a#1", C::success)}), "[]"},
        {"failure to success on one head", mine({pr("o/a#1", C::failure)}),
         mine({pr("o/a#1", C::success)}), "[]"},
        {"success to failure on one head", mine({pr("o/a#1", C::success)}),
         mine({pr("o/a#1", C::failure)}), R"([{"kind":"ciFailed","prId":"o/a#1"}])"},
        {"failing twice on one head", mine({pr("o/a#1", C::failure)}),
         mine({pr("o/a#1", C::failure)}), "[]"},
        {"failing again on a new head", mine({pr("o/a#1", C::failure, "a")}),
         mine({pr("o/a#1", C::failure, "b")}), R"([{"kind":"ciFailed","prId":"o/a#1"}])"},
        {"a new head already green", mine({pr("o/a#1", C::failure, "a")}),
         mine({pr("o/a#1", C::success, "b")}), R"([{"kind":"ciPassed","prId":"o/a#1"}])"},
        {"no heads on both sides are one head", mine({pr("o/a#1", C::pending, std::nullopt)}),
         mine({pr("o/a#1", C::success, std::nullopt)}), R"([{"kind":"ciPassed","prId":"o/a#1"}])"},
        {"a head where there was none is another", mine({pr("o/a#1", C::unknown, std::nullopt)}),
         mine({pr("o/a#1", C::success)}), R"([{"kind":"ciPassed","prId":"o/a#1"}])"},
        {"a new pull request failing", mine({}), mine({pr("o/a#2", C::failure)}),
         R"([{"kind":"ciFailed","prId":"o/a#2"}])"},
        {"a new pull request without checks", mine({}),
         mine({pr("o/a#2", C::unknown), pr("o/a#3", C::pending)}), "[]"},
        {"main from success to failure on one commit", main({branch("o/a", C::success)}),
         main({branch("o/a", C::failure)}), R"([{"kind":"mainFailed","repo":"o/a"}])"},
        {"main failing again on a new commit", main({branch("o/a", C::failure, "m")}),
         main({branch("o/a", C::failure, "n")}), R"([{"kind":"mainFailed","repo":"o/a"}])"},
        {"main failing on the same commit", main({branch("o/a", C::failure)}),
         main({branch("o/a", C::failure)}), "[]"},
        {"main green again", main({branch("o/a", C::failure)}),
         main({branch("o/a", C::success, "n")}), "[]"},
        {"a new repository failing", main({}), main({branch("o/b", C::failure)}),
         R"([{"kind":"mainFailed","repo":"o/b"}])"},
        {"a new review request", asked({"owner/lib#3"}), asked({"owner/lib#3", "owner/app#7"}),
         R"([{"kind":"reviewRequested","prId":"owner/app#7"}])"},
        {"review requests already seen", asked({"owner/app#7"}), asked({"owner/app#7"}), "[]"},
        {"in the order pull requests, branches, reviews",
         GithubPulse{"ana", {pr("o/a#1", C::pending)}, {}, {branch("o/a", C::success)}, 0},
         GithubPulse{"ana",
                     {pr("o/a#2", C::failure), pr("o/a#1", C::success)},
                     {pr("o/a#9", C::unknown, std::nullopt)},
                     {branch("o/a", C::failure)},
                     0},
         R"([{"kind":"ciFailed","prId":"o/a#2"},{"kind":"ciPassed","prId":"o/a#1"},)"
         R"({"kind":"mainFailed","repo":"o/a"},{"kind":"reviewRequested","prId":"o/a#9"}])"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(core::json_text(github_alerts(c.before, c.after)), c.alerts) << c.name;
}

TEST(GithubPulse, OnlyPendingPullRequestsOrBranchesArePending) {
    GithubPulse p{"ana", {pr("o/a#1", CiState::failure)}, {pr("o/a#2", CiState::pending)}, {}, 0};
    EXPECT_FALSE(pulse_pending(p));  // a review request never counts
    p.mainCI.push_back(branch("o/a", CiState::pending));
    EXPECT_TRUE(pulse_pending(p));
    p.mainCI.clear();
    p.myPRs.push_back(pr("o/a#3", CiState::pending));
    EXPECT_TRUE(pulse_pending(p));
}

// The pulse's events in order: "integration" entries and "github-alerts".
std::vector<std::string> events_of(test::FakeHost& host) {
    std::vector<std::string> out;
    for (const auto& e : host.events()) {
        EXPECT_EQ(e.label, "island");
        out.push_back(e.event == "integration"
                          ? "record " + core::json_text(e.payload["data"]["pulse"]["myPRs"].size())
                          : e.event + " " + core::json_text(e.payload));
    }
    host.clear_events();
    return out;
}

TEST_F(Github, PulseRunsPublishThenAlertAndChooseTheirWait) {
    const std::string failing = "[" + pr_node("owner/app", 7, "FAILURE", "a1") + "]";
    const std::string passed = "[" + pr_node("owner/app", 7, "SUCCESS", "a2") + "]";
    const std::string pending = "[" + pr_node("owner/app", 7, "PENDING", "a2") + "]";
    const std::string waiting = "[" + pr_node("owner/lib", 3, "PENDING") + "]";
    Json with_errors = pulse_answer(passed);
    with_errors["errors"] = Json::array({Json{{"message", "partial"}}});
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        HttpAnswer answer;
        std::chrono::seconds wait;
        std::vector<std::string> events;
    } cases[] = {
        {"the first pulse raises nothing, though failing",
         HttpAnswer::json(200, pulse_answer(failing)),
         300s,
         {"record 1"}},
        {"then passing on a new head: the record, then the alert",
         HttpAnswer::json(200, with_errors),
         300s,
         {"record 1", R"(github-alerts [{"kind":"ciPassed","prId":"owner/app#7"}])"}},
        {"a pending pull request: 60 s",
         HttpAnswer::json(200, pulse_answer(pending)),
         60s,
         {"record 1"}},
        {"a pending review request alone: 300 s",
         HttpAnswer::json(200, pulse_answer("[]", waiting)),
         300s,
         {"record 0", R"(github-alerts [{"kind":"reviewRequested","prId":"owner/lib#3"}])"}},
        {"a pending default branch: 60 s",
         HttpAnswer::json(
             200, pulse_answer("[]", waiting, "[" + branch_node("owner/app", "PENDING") + "]")),
         60s,
         {"record 0"}},
        {"502 keeps the pulse", HttpAnswer::json(502, pulse_answer("[]")), 300s, {}},
        {"no viewer keeps the pulse",
         HttpAnswer::json(200, parse(R"({"data":{"viewer":null}})")),
         300s,
         {}},
        {"an answer slower than the request limit keeps the pulse",
         [] {
             HttpAnswer slow = HttpAnswer::json(200, pulse_answer("[]"));
             slow.delay = 2s;
             return slow;
         }(),
         300s,
         {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.script("POST", "/graphql", {c.answer});
        auto s = services();
        s.request_limit = 500ms;
        EXPECT_EQ(local_ai::testkit::run(runtime, nullptr, run_github_pulse(s, state)), c.wait);
        EXPECT_FALSE(state.pulse_in_flight.load());
        EXPECT_EQ(events_of(host), c.events);
    }
    EXPECT_EQ(server.requests().size(), std::size(cases));
    EXPECT_EQ(server.requests().back().json()["query"], std::string(kPulseQuery));
    keys.set({});
    auto s = services();
    EXPECT_EQ(local_ai::testkit::run(runtime, nullptr, run_github_pulse(s, state)), 300s);
    EXPECT_EQ(server.requests().size(), std::size(cases));
}

}  // namespace
}  // namespace tovel::feeds
