// The developer-service pollers in the real tovel under X. Vercel: the token
// in a real keyring, a loopback Vercel whose newest deployment is still
// building and later ready. The first poll lists the finished deployments
// without an announcement; once the newest is ready the next poll lists it
// first and announces it once, as "finished". GitHub: its record grows from
// a loopback GitHub, and a new token starts it again.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/secrets.h"
#include "e2e/program.h"
#include "settings/settings.h"
#include "support/keyring_session.h"
#include "support/loopback_server.h"
#include "support/temp_env.h"

namespace tovel {
namespace {

using namespace e2e;
namespace fs = std::filesystem;

core::Json fixture(const std::string& name) {
    auto all =
        core::parse_json(test::read_file(fs::path(TOVEL_API_FIXTURES) / "vercel-deployments.json"));
    return all ? (*all)[name] : core::Json();
}

std::vector<core::Json> vercel_entries(World& w) {
    std::vector<core::Json> out;
    for (const auto& e : w.events())
        if (e["event"] == "integration" && e["payload"].value("id", "") == "integration_vercel")
            out.push_back(e);
    return out;
}

TEST(IntegrationsOnTheIsland, VercelDeploymentsArriveAndANewReadyOneIsAnnouncedOnce) {
    test::KeyringSession keyring;
    World w;
    test::LoopbackServer vercel;
    std::atomic<bool> ready{false};
    vercel.route("GET", "/v6/deployments", [&](const test::HttpRequest&) {
        return test::HttpAnswer::json(200, fixture(ready ? "ready" : "building"));
    });
    test::ScopedEnv hosts("TOVEL_TEST_INTEGRATIONS_URL", vercel.base());
    test::ScopedEnv no_greeting("TOVEL_TEST_SKIP_GREETING", "1");
    test::write_file(w.data_dir() / "settings.json",
                     settings::settings_file_text(settings::default_settings()));
    ASSERT_TRUE(keyring.secret_tool({"store", "--label=vercel-token", "service",
                                     std::string(secrets::kService), "username", "vercel-token"},
                                    "vt_e2e"));
    ASSERT_TRUE(w.start()) << testing::PrintToString(w.log());

    // The first poll, 5 s after the start: the error before the building one, silently.
    ASSERT_TRUE(wait_for([&] { return !vercel_entries(w).empty(); }, 40s))
        << testing::PrintToString(w.log());
    const core::Json first = vercel_entries(w)[0];
    EXPECT_EQ(first["target"], "island");
    EXPECT_EQ(first["payload"]["data"]["deployments"].size(), 1u);
    EXPECT_EQ(first["payload"]["data"]["deployments"][0]["id"], "dpl_2");
    EXPECT_TRUE(first["payload"]["event"].is_null());
    const auto asked = vercel.requests();
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked[0].target, "/v6/deployments?limit=5");
    EXPECT_EQ(asked[0].header("Authorization"), "Bearer vt_e2e");

    // Ready now: the next tick (30 s later) lists it first and announces it.
    ready = true;
    const size_t before = vercel_entries(w).size();
    ASSERT_TRUE(wait_for(
        [&] {
            const auto all = vercel_entries(w);
            return all.size() > before && all.back()["payload"]["data"]["deployments"].size() == 2;
        },
        45s));
    const core::Json announced = vercel_entries(w).back();
    EXPECT_EQ(announced["payload"]["data"]["deployments"][0]["id"], "dpl_3");
    EXPECT_EQ(announced["payload"]["event"],
              (core::Json{{"success", true}, {"label", "shop"}, {"detail", nullptr}}));
    // Announced once: a refresh of the same picture brings no second announcement.
    auto refreshed =
        w.command({{"command", "refresh_integration"}, {"args", {{"id", "integration_vercel"}}}});
    ASSERT_TRUE(refreshed);
    EXPECT_EQ((*refreshed)["ok"], nullptr);
    const auto all = vercel_entries(w);
    EXPECT_TRUE(all.back()["payload"]["event"].is_null());
    int events = 0;
    for (const auto& e : all) events += e["payload"]["event"].is_null() ? 0 : 1;
    EXPECT_EQ(events, 1);
    EXPECT_EQ(w.quit(), 0);
    EXPECT_TRUE(w.sanitizer_reports().empty()) << testing::PrintToString(w.sanitizer_reports());
}

std::vector<core::Json> github_records(World& w) {
    std::vector<core::Json> out;
    for (const auto& e : w.events())
        if (e["event"] == "integration" && e["payload"].value("id", "") == "integration_github")
            out.push_back(e["payload"]["data"]);
    return out;
}

std::string keys_of(const core::Json& record) {
    std::string out;
    for (const auto& [key, value] : record.items()) out += (out.empty() ? "" : " ") + key;
    return out;
}

// GitHub from the real program: the token in a real keyring, a loopback
// GitHub. The record grows from the statistics to the pulse and the activity;
// a new token stored through secret_set empties pulse and activity at once and
// both tasks ask again with it, long before their waits would end.
TEST(IntegrationsOnTheIsland, GithubFillsItsRecordAndANewTokenStartsItAgain) {
    test::KeyringSession keyring;
    World w;
    test::LoopbackServer github;
    github.route("GET", "/user", [](const test::HttpRequest&) {
        return test::HttpAnswer::json(200, core::Json{{"public_repos", 2}, {"owned_private_repos", 1}});
    });
    github.route("GET", "/user/repos", [](const test::HttpRequest&) {
        return test::HttpAnswer::json(200, core::Json::array({core::Json{{"stargazers_count", 5}}}));
    });
    github.route("POST", "/graphql", [](const test::HttpRequest& r) {
        const bool activity =
            r.json()["query"].get<std::string>().find("contributionsCollection") != std::string::npos;
        return test::HttpAnswer::json(
            200, *core::parse_json(
                     activity ? R"({"data":{"viewer":{"login":"ana","contributionsCollection":{"contributionCalendar":)"
                                R"({"totalContributions":3,"weeks":[{"contributionDays":[{"date":"2026-12-27",)"
                                R"("contributionCount":3,"contributionLevel":"SECOND_QUARTILE","weekday":0}]}]}}}}})"
                              : R"({"data":{"viewer":{"login":"ana","pullRequests":{"nodes":[]},)"
                                R"("repositories":{"nodes":[]}},"reviewRequested":{"nodes":[]}}})"));
    });
    auto asked = [&](std::string_view token, bool graphql) {
        std::size_t n = 0;
        for (const auto& r : github.requests())
            n += (r.target == "/graphql") == graphql && r.header("Authorization") == "Bearer " + std::string(token);
        return n;
    };
    test::ScopedEnv hosts("TOVEL_TEST_INTEGRATIONS_URL", github.base());
    test::ScopedEnv no_greeting("TOVEL_TEST_SKIP_GREETING", "1");
    test::write_file(w.data_dir() / "settings.json",
                     settings::settings_file_text(settings::default_settings()));
    ASSERT_TRUE(keyring.secret_tool({"store", "--label=github-token", "service",
                                     std::string(secrets::kService), "username", "github-token"},
                                    "ghp_one"));
    ASSERT_TRUE(w.start()) << testing::PrintToString(w.log());

    // Statistics from 7 s, the pulse from 10 s, the activity from 15 s.
    ASSERT_TRUE(wait_for(
        [&] {
            const auto all = github_records(w);
            return !all.empty() && keys_of(all.back()) == "totalRepos totalStars pulse activity";
        },
        60s))
        << testing::PrintToString(github_records(w));
    const auto grown = github_records(w);
    EXPECT_EQ(keys_of(grown.front()), "totalRepos totalStars");
    EXPECT_EQ(grown.back()["totalRepos"], 3);
    EXPECT_EQ(grown.back()["totalStars"], 5);
    EXPECT_EQ(asked("ghp_one", true), 2u);

    // A new token: pulse and activity go at once, the statistics stay, and
    // the statistics, the pulse and the activity are asked for again with it.
    const std::size_t before = github_records(w).size();
    auto stored = w.command(
        {{"command", "secret_set"}, {"args", {{"key", "github-token"}, {"value", "ghp_two"}}}});
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["ok"], nullptr);
    ASSERT_TRUE(wait_for([&] { return github_records(w).size() > before; }, 10s));
    EXPECT_EQ(keys_of(github_records(w)[before]), "totalRepos totalStars");
    EXPECT_TRUE(wait_for([&] { return asked("ghp_two", true) == 2 && asked("ghp_two", false) >= 1; }, 10s))
        << asked("ghp_two", true) << " " << asked("ghp_two", false);
    EXPECT_TRUE(wait_for(
        [&] { return keys_of(github_records(w).back()) == "totalRepos totalStars pulse activity"; },
        10s));
    EXPECT_EQ(w.quit(), 0);
    EXPECT_TRUE(w.sanitizer_reports().empty()) << testing::PrintToString(w.sanitizer_reports());
}

}  // namespace
}  // namespace tovel
