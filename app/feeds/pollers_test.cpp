#include "feeds/pollers.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <utility>

#include "ai/testing.h"
#include "core/http.h"
#include "core/json.h"
#include "core/runtime.h"
#include "feeds/github.h"
#include "feeds/testing.h"
#include "platform/fake/launch.h"
#include "settings/store.h"
#include "support/commands.h"
#include "support/fake_host.h"
#include "support/loopback_server.h"
#include "support/temp_env.h"

namespace tovel::feeds {
namespace {

using core::Json;
using local_ai::testkit::ManualClock;
using namespace std::chrono_literals;
using test::HttpAnswer;

constexpr auto kReal = 5s;  // the longest a case waits for the pollers to get somewhere

class Pollers : public ::testing::Test {
  protected:
    Pollers() {
        keys.set({{"calcom-api-key", "k"},
                  {"notion-api-key", "k"},
                  {"resend-api-key", "k"},
                  {"vercel-token", "k"},
                  {"stripe-api-key", "k"},
                  {"n8n-api-key", "k"},
                  {"n8n-url", server.base()}});
        for (auto [method, path] : {std::pair{"GET", "/v2/bookings"},
                                    {"POST", "/v1/search"},
                                    {"GET", "/emails"},
                                    {"GET", "/v1/balance"},
                                    {"GET", "/v1/charges"},
                                    {"GET", "/api/v1/executions"}})
            server.route(method, path, [](const test::HttpRequest&) {
                return HttpAnswer::json(200, Json::object());
            });
    }
    ~Pollers() override {
        clock->drop_sleepers();  // ends the pollers while the runtime still runs
        http->stop();
        runtime.stop();
        host.stop();
    }

    std::shared_ptr<const PollerServices> services(
        std::chrono::milliseconds limit = kRequestLimit) {
        FetchServices fetch{host, keys.reader(), http, {}, limit, seen};
        fetch.hosts = {server.base(), server.base(), server.base(),
                       server.base(), server.base(), server.base()};
        return std::make_shared<const PollerServices>(PollerServices{
            fetch, [this] { return paused.load(); },
            [this](std::string_view id) { return integration_is_active(store, id); }, clock});
    }
    void start_vercel(std::chrono::milliseconds limit = kRequestLimit) {
        asio::co_spawn(
            runtime.executor(),
            integration_poller(services(limit), "integration_vercel", 5s, 30s, fetch_vercel),
            asio::detached);
    }
    // Moves the clock to the next sleeper, which must wake exactly at `at` (ms).
    void step_to(std::uint64_t at) {
        ASSERT_TRUE(clock->wait_sleeper_at(at, kReal)) << "no poller sleeps until " << at;
        ASSERT_TRUE(clock->step(std::chrono::milliseconds(at - clock->now_ms()), kReal)) << at;
        ASSERT_EQ(clock->now_ms(), at);
    }
    std::size_t asked(std::string_view path) { return server.requests_to(path).size(); }
    void set_active(std::vector<std::string> ids) {
        (void)store.change([&](settings::Settings& s) { s.activeIntegrations = std::move(ids); });
    }

    test::TempEnv env;
    testkit::Keys keys;
    test::FakeHost host;
    test::LoopbackServer server;
    LastSeen seen;
    settings::SettingsStore store{settings::Settings{}};
    std::atomic<bool> paused{false};
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<core::http::Client> http = std::make_shared<core::http::Client>();
    core::Runtime runtime{2, 2};
};

TEST_F(Pollers, WithTheDefaultsOnlyN8nVercelAndResendFetch) {
    server.route("GET", "/v6/deployments",
                 [](const test::HttpRequest&) { return HttpAnswer::json(200, Json::object()); });
    start_integration_pollers(services(), runtime.executor());
    // n8n at 3, 18, 33, 48, 63; Vercel at 5, 35, 65; Resend at 6, 66; then
    // each sleeps until its next tick past 70 s. A poller still fetching has
    // no sleeper yet, so the clock only ever moves to one that is waiting.
    const auto all_past_70s = [&] {
        return clock->has_sleeper_at(78'000) && clock->has_sleeper_at(95'000) &&
               clock->has_sleeper_at(126'000);
    };
    const auto deadline = std::chrono::steady_clock::now() + 4 * kReal;
    while (!all_past_70s()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline)
            << "stuck at " << clock->now_ms()
            << " ms; asleep until 78/95/126 s: " << clock->has_sleeper_at(78'000)
            << clock->has_sleeper_at(95'000) << clock->has_sleeper_at(126'000) << "; asked n8n "
            << asked("/api/v1/executions") << ", Vercel " << asked("/v6/deployments") << ", Resend "
            << asked("/emails");
        (void)clock->step(std::chrono::milliseconds(70'000 - clock->now_ms()), 100ms);
    }
    EXPECT_EQ(asked("/api/v1/executions"), 5u);
    EXPECT_EQ(asked("/v6/deployments"), 3u);
    EXPECT_EQ(asked("/emails"), 2u);
    EXPECT_EQ(asked("/v1/balance") + asked("/v2/bookings") + asked("/v1/search"), 0u);
}

TEST_F(Pollers, APauseSkipsTheTicksItCovers) {
    server.route("GET", "/v6/deployments",
                 [](const test::HttpRequest&) { return HttpAnswer::json(200, Json::object()); });
    start_vercel();
    step_to(5'000);
    ASSERT_TRUE(server.wait_for_requests(1));
    ASSERT_TRUE(clock->wait_sleeper_at(35'000, kReal));
    clock->advance(5s);
    paused = true;  // from 10 s
    step_to(35'000);
    ASSERT_TRUE(clock->wait_sleeper_at(65'000, kReal));
    EXPECT_EQ(asked("/v6/deployments"), 1u);
    clock->advance(5s);
    paused = false;  // from 40 s
    step_to(65'000);
    ASSERT_TRUE(server.wait_for_requests(2));
    EXPECT_TRUE(host.wait_for("integration", kReal, 1));
    EXPECT_TRUE(clock->wait_sleeper_at(95'000, kReal));
}

TEST_F(Pollers, TheActiveListIsReadAtEveryTick) {
    server.route("GET", "/v6/deployments",
                 [](const test::HttpRequest&) { return HttpAnswer::json(200, Json::object()); });
    start_vercel();
    step_to(5'000);
    ASSERT_TRUE(server.wait_for_requests(1));
    set_active({"integration_n8n"});
    step_to(35'000);
    ASSERT_TRUE(clock->wait_sleeper_at(65'000, kReal));
    EXPECT_EQ(asked("/v6/deployments"), 1u);
    set_active({"integration_vercel"});
    step_to(65'000);
    EXPECT_TRUE(server.wait_for_requests(2));
    EXPECT_TRUE(clock->wait_sleeper_at(95'000, kReal));
}

TEST_F(Pollers, MissedTicksFollowAFetchThatOutlastsItsPeriod) {
    server.script("GET", "/v6/deployments",
                  {[] {
                       HttpAnswer slow = HttpAnswer::json(200, Json::object());
                       slow.delay = 500ms;
                       return slow;
                   }(),
                   HttpAnswer::json(200, Json::object()), HttpAnswer::json(200, Json::object())});
    start_vercel();
    step_to(5'000);
    ASSERT_TRUE(server.wait_for_requests(1));
    clock->advance(70s);  // while the first fetch still waits: 35 and 65 are missed
    ASSERT_TRUE(clock->wait_sleeper_at(95'000, kReal));
    EXPECT_EQ(asked("/v6/deployments"), 3u);
}

TEST_F(Pollers, AStalledServerEndsTheFetchAndThePollerGoesOn) {
    server.script("GET", "/v6/deployments",
                  {HttpAnswer::of(HttpAnswer::Mode::silent),
                   HttpAnswer::json(200, Json{{"deployments", Json::array()}})});
    start_vercel(300ms);
    step_to(5'000);
    // The first fetch gives up after 300 ms, well within the wait.
    ASSERT_TRUE(clock->wait_sleeper_at(35'000, kReal));
    EXPECT_TRUE(host.events().empty());
    step_to(35'000);
    EXPECT_TRUE(host.wait_for("integration", kReal));
    EXPECT_TRUE(clock->wait_sleeper_at(65'000, kReal));
}

// GitHub's poller, pulse and activity tasks as the set-up step starts them,
// against a loopback GitHub on virtual time.
class GithubTasks : public Pollers {
  protected:
    GithubTasks() {
        keys.set({{"github-token", "ghp_1"}});
        set_active({"integration_github"});
        forget();
        server.route("GET", "/user", [](const test::HttpRequest&) {
            return HttpAnswer::json(200, Json{{"public_repos", 2}});
        });
        server.route("GET", "/user/repos", [](const test::HttpRequest&) {
            return HttpAnswer::json(200, Json::array({Json{{"stargazers_count", 3}}}));
        });
        server.route("POST", "/graphql", [this](const test::HttpRequest& r) {
            const bool activity = r.json()["query"] == std::string(kActivityQuery);
            std::function<void()> hook;
            {
                std::lock_guard lock(m);
                hook = std::exchange(activity ? on_activity : on_pulse, nullptr);
            }
            if (hook) hook();
            return HttpAnswer::json(200, *core::parse_json(activity ? kCalendar : kPendingPulse));
        });
    }
    ~GithubTasks() override { forget(); }
    // The process's GitHub state as it is at start.
    static void forget() {
        GithubState& state = github_state();
        {
            std::lock_guard lock(state.m);
            state.stats.reset();
            state.pulse.reset();
            state.activity.reset();
        }
        (void)state.pulse_wake.take();
        (void)state.activity_wake.take();
    }
    // Moves the virtual time to `at`, past every sleeper due before it.
    void until(std::uint64_t at) {
        while (clock->now_ms() < at)
            if (!clock->step(std::chrono::milliseconds(at - clock->now_ms()), 1s))
                clock->advance(std::chrono::milliseconds(at - clock->now_ms()));
    }
    // The keys of every GitHub record published so far, one text per record.
    std::vector<std::string> records() {
        std::vector<std::string> out;
        for (const auto& e : host.events()) {
            if (e.event != "integration") continue;
            std::string keys;
            for (const auto& [key, value] : e.payload["data"].items())
                keys += (keys.empty() ? "" : " ") + key;
            out.push_back(keys);
        }
        return out;
    }
    std::size_t graphql(bool activity) {
        std::size_t n = 0;
        for (const auto& r : server.requests_to("/graphql"))
            n += (r.json()["query"] == std::string(kActivityQuery)) == activity;
        return n;
    }
    bool wait_graphql(bool activity, std::size_t count) {
        const auto until = std::chrono::steady_clock::now() + kReal;
        for (;;) {
            const std::size_t seen = server.requests().size();
            if (graphql(activity) >= count) return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !server.wait_for_requests(seen + 1, left))
                return graphql(activity) >= count;
        }
    }

    static constexpr const char* kPendingPulse =
        R"({"data":{"viewer":{"login":"ana","pullRequests":{"nodes":[{"number":1,"title":"t",)"
        R"("url":"https://github.com/o/a/pull/1","repository":{"nameWithOwner":"o/a"},)"
        R"("commits":{"nodes":[{"commit":{"oid":"a","statusCheckRollup":{"state":"PENDING"}}}]}}]},)"
        R"("repositories":{"nodes":[]}},"reviewRequested":{"nodes":[]}}})";
    static constexpr const char* kCalendar =
        R"({"data":{"viewer":{"contributionsCollection":{"contributionCalendar":)"
        R"({"totalContributions":1,"weeks":[]}}}}})";
    std::mutex m;
    std::function<void()> on_pulse, on_activity;
};

TEST_F(GithubTasks, AFreshStartGrowsTheRecordAndWakesEndWaits) {
    start_integration_pollers(services(), runtime.executor());
    // Statistics at 7 s, the pulse at 10 s, the activity at 15 s: each record whole.
    until(7'000);
    ASSERT_TRUE(host.wait_for("integration", kReal, 0));
    until(10'000);
    ASSERT_TRUE(host.wait_for("integration", kReal, 1));
    until(15'000);
    ASSERT_TRUE(host.wait_for("integration", kReal, 2));
    EXPECT_EQ(records(),
              (std::vector<std::string>{"totalRepos totalStars", "totalRepos totalStars pulse",
                                        "totalRepos totalStars pulse activity"}));
    // A pending CI: the pulse looks again after 60 s; the activity after 1,800 s.
    ASSERT_TRUE(clock->wait_sleeper_at(70'000, kReal));
    ASSERT_TRUE(clock->wait_sleeper_at(1'815'000, kReal));
    ASSERT_TRUE(clock->wait_sleeper_at(307'000, kReal));
    EXPECT_EQ(graphql(false), 1u);
    EXPECT_EQ(graphql(true), 1u);

    // A wake raised while a pulse is under way ends the wait after it at once.
    {
        std::lock_guard lock(m);
        on_pulse = [] { github_state().pulse_wake.raise(); };
    }
    github_state().pulse_wake.raise();
    ASSERT_TRUE(wait_graphql(false, 3));
    EXPECT_EQ(clock->now_ms(), 15'000u);
    ASSERT_TRUE(clock->wait_sleeper_at(75'000, kReal));

    // A new token: pulse and activity leave the record at once, both tasks fetch again.
    host.clear_events();
    keys.set({{"github-token", "ghp_2"}});
    EXPECT_TRUE(forget_github_token(services()->fetch));
    ASSERT_TRUE(wait_graphql(false, 4));
    ASSERT_TRUE(wait_graphql(true, 2));
    ASSERT_TRUE(host.wait_for("integration", kReal, 2));
    const auto after_reset = records();
    EXPECT_EQ(after_reset.front(), "totalRepos totalStars");
    EXPECT_EQ(after_reset.back(), "totalRepos totalStars pulse activity");
    EXPECT_EQ(server.requests_to("/graphql").back().header("Authorization"), "Bearer ghp_2");
    EXPECT_EQ(clock->now_ms(), 15'000u);

    // Paused: woken tasks skip their runs and wait 300 s and 1,800 s.
    paused = true;
    github_state().pulse_wake.raise();
    github_state().activity_wake.raise();
    ASSERT_TRUE(clock->wait_sleeper_at(315'000, kReal));
    ASSERT_TRUE(clock->wait_sleeper_at(1'815'000, kReal));
    EXPECT_EQ(server.requests_to("/graphql").size(), 6u);
}

TEST(IntegrationIsActive, ExactIdsOnly) {
    settings::SettingsStore store{settings::Settings{}};
    EXPECT_TRUE(integration_is_active(store, "integration_vercel"));
    EXPECT_FALSE(integration_is_active(store, "integration_stripe"));
    EXPECT_FALSE(integration_is_active(store, "integration_verce"));
    EXPECT_FALSE(integration_is_active(store, "integration_vercel "));
}

class Commands : public Pollers {
  protected:
    core::Reply call(std::vector<core::CommandSpec>& rows, const std::string& name, Json args) {
        auto answer = std::make_shared<std::promise<core::Reply>>();
        auto future = answer->get_future();
        for (auto& row : rows) {
            if (row.name != name) continue;
            row.handler(test::call(name, std::move(args)),
                        [answer](core::Reply r) { answer->set_value(std::move(r)); });
        }
        if (future.wait_for(kReal) != std::future_status::ready)
            return std::unexpected(std::string("no answer"));
        return future.get();
    }
    platform::fake::RecordingLauncher launcher;
};

TEST_F(Commands, RefreshFetchesAtOnceAlsoWhilePausedAndInactive) {
    paused = true;
    auto rows = command_rows(services(), launcher, runtime.executor());
    EXPECT_EQ(call(rows, "refresh_integration", Json{{"id", "integration_stripe"}}),
              core::Reply(Json()));
    EXPECT_EQ(asked("/v1/balance"), 1u);
    EXPECT_EQ(asked("/v1/charges"), 1u);
    EXPECT_EQ(host.events().size(), 1u);
    for (const char* other : {"integration_claude", "integration_github", "stripe", ""})
        EXPECT_EQ(call(rows, "refresh_integration", Json{{"id", other}}), core::Reply(Json()))
            << other;
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_FALSE(call(rows, "refresh_integration", Json::object()).has_value());
}

TEST_F(Commands, GithubRefreshWakesTheNamedTaskAndAnswersNull) {
    auto rows = command_rows(services(), launcher, runtime.executor());
    GithubState& state = github_state();
    (void)state.pulse_wake.take();
    (void)state.activity_wake.take();
    EXPECT_EQ(call(rows, "github_refresh", Json{{"section", "news"}}), core::Reply(Json()));
    EXPECT_FALSE(state.pulse_wake.take() || state.activity_wake.take());
    EXPECT_EQ(call(rows, "github_refresh", Json{{"section", "pulse"}}), core::Reply(Json()));
    EXPECT_TRUE(state.pulse_wake.take());
    EXPECT_FALSE(state.activity_wake.take());
    EXPECT_FALSE(call(rows, "github_refresh", Json::object()).has_value());
}

TEST_F(Commands, RefreshingGithubWakesThePulseAndStaleActivityThenFetchesStatistics) {
    keys.set({{"github-token", "ghp_1"}});
    server.route("GET", "/user", [](const test::HttpRequest&) {
        return HttpAnswer::json(200, Json{{"public_repos", 4}});
    });
    server.route("GET", "/user/repos",
                 [](const test::HttpRequest&) { return HttpAnswer::json(200, Json::array()); });
    auto rows = command_rows(services(), launcher, runtime.executor());
    GithubState& state = github_state();
    auto set = [&](std::uint64_t pulse_age, std::uint64_t activity_age, bool pulse_in_flight) {
        std::lock_guard lock(state.m);
        state.pulse = GithubPulse{"ana", {}, {}, {}, now_ms() - pulse_age};
        state.activity = GithubActivity{{}, 0, now_ms() - activity_age};
        state.pulse_in_flight = pulse_in_flight;
        (void)state.pulse_wake.take();
        (void)state.activity_wake.take();
    };
    struct Case {
        const char* name;
        std::uint64_t pulse_age, activity_age;
        bool in_flight, pulse_wakes, activity_wakes;
    } cases[] = {
        {"a fresh pulse wakes anyway, fresh activity does not", 1'000, 1'000, false, true, false},
        {"a pulse under way does not, stale activity does", 1'000, 301'000, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set(c.pulse_age, c.activity_age, c.in_flight);
        const std::size_t before = asked("/user");
        EXPECT_EQ(call(rows, "refresh_integration", Json{{"id", "integration_github"}}),
                  core::Reply(Json()));
        EXPECT_EQ(state.pulse_wake.take(), c.pulse_wakes);
        EXPECT_EQ(state.activity_wake.take(), c.activity_wakes);
        // The statistics are in before the answer.
        EXPECT_EQ(asked("/user"), before + 1);
        std::lock_guard lock(state.m);
        ASSERT_TRUE(state.stats);
        EXPECT_EQ(state.stats->totalRepos, 4);
    }
    std::lock_guard lock(state.m);
    state.pulse_in_flight = false;
    state.stats.reset();
    state.pulse.reset();
    state.activity.reset();
}

TEST_F(Commands, OpenN8nOpensOnlyAWebAddress) {
    auto rows = command_rows(services(), launcher, runtime.executor());
    const struct {
        const char* url;
        bool opens;
    } cases[] = {{"ftp://n8n.example.com", false},
                 {"https://n8n.example.com/", true},
                 {"javascript:alert(1)", false},
                 {"http://localhost:5678", true},
                 {nullptr, false}};
    for (const auto& c : cases) {
        const std::size_t before = launcher.launches().size();
        if (c.url)
            keys.set({{"n8n-url", c.url}});
        else
            keys.set({});
        EXPECT_EQ(call(rows, "open_n8n", Json::object()), core::Reply(Json()))
            << (c.url ? c.url : "none");
        const auto launches = launcher.launches();
        EXPECT_EQ(launches.size() - before, c.opens ? 1u : 0u) << (c.url ? c.url : "none");
        if (c.opens) {
            EXPECT_EQ(launches.back().args, std::vector<std::string>{c.url});
        }
    }
}

}  // namespace
}  // namespace tovel::feeds
