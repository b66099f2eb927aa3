#include "feeds/pollers.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <atomic>
#include <future>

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
        fetch.hosts = {server.base(), server.base(), server.base(), server.base(), server.base()};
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
    // n8n at 3, 18, 33, 48, 63; Vercel at 5, 35, 65; Resend at 6, 66; by 70 s.
    while (clock->now_ms() < 70'000)
        if (!clock->step(std::chrono::milliseconds(70'000 - clock->now_ms()), 1s))
            clock->advance(70'000ms - std::chrono::milliseconds(clock->now_ms()));
    ASSERT_TRUE(clock->wait_sleeper_at(78'000, kReal));
    ASSERT_TRUE(clock->wait_sleeper_at(95'000, kReal));
    ASSERT_TRUE(clock->wait_sleeper_at(126'000, kReal));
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
