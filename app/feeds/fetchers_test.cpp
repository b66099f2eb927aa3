#include "feeds/fetchers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "ai/testing.h"
#include "core/http.h"
#include "core/json.h"
#include "core/runtime.h"
#include "core/text.h"
#include "feeds/testing.h"
#include "support/commands.h"
#include "support/fake_host.h"
#include "support/loopback_server.h"
#include "support/temp_env.h"

namespace tovel::feeds {
namespace {

using core::Json;
using namespace std::chrono_literals;
using test::HttpAnswer;
using testkit::Keys;

struct Language {
    explicit Language(bool english) : was_(core::english_ui()) { core::set_english_ui(english); }
    ~Language() { core::set_english_ui(was_); }
    bool was_;
};

class Fetchers : public ::testing::Test {
  protected:
    void TearDown() override {
        http->stop();
        runtime.stop();
        host.stop();
    }

    FetchServices services() {
        FetchServices s{host, keys.reader(), http};
        s.hosts = {server.base(), server.base(), server.base(), server.base(), server.base()};
        return s;
    }
    void run(Fetch fetch) {
        auto s = services();
        local_ai::testkit::run(runtime, nullptr, fetch(s));
    }
    void run(Fetch fetch, LastSeen& seen) {
        FetchServices s{host, keys.reader(), http, {}, kRequestLimit, seen};
        s.hosts = services().hosts;
        local_ai::testkit::run(runtime, nullptr, fetch(s));
    }
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        for (const auto& e : host.events()) {
            EXPECT_EQ(e.label, "island");
            EXPECT_EQ(e.event, "integration");
            out.push_back(core::json_text(e.payload));
        }
        host.clear_events();
        return out;
    }

    test::TempEnv env;
    Keys keys;
    test::FakeHost host;
    test::LoopbackServer server;
    std::shared_ptr<core::http::Client> http = std::make_shared<core::http::Client>();
    core::Runtime runtime{2, 2};
};

TEST_F(Fetchers, EachServiceIsAskedExactly) {
    keys.set({{"calcom-api-key", "cal_live_1"},
              {"notion-api-key", "secret_n"},
              {"resend-api-key", "re_1"},
              {"vercel-token", "vt"},
              {"stripe-api-key", "sk_test_1"},
              {"n8n-api-key", "nk"},
              {"n8n-url", server.base() + "//"}});
    server.route("GET", "/api/v1/executions",
                 [](const test::HttpRequest&) { return HttpAnswer::json(200, Json::array()); });
    server.route("GET", "/v1/balance",
                 [](const test::HttpRequest&) { return HttpAnswer::json(200, Json::object()); });
    for (Fetch f :
         {fetch_calcom, fetch_notion, fetch_resend, fetch_vercel, fetch_stripe, fetch_n8n})
        run(f);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 7u);
    struct Want {
        const char* method;
        const char* target;
        std::vector<std::pair<const char*, const char*>> headers;
    };
    const Want wants[] = {
        {"GET",
         "/v2/bookings?status=upcoming",
         {{"Authorization", "Bearer cal_live_1"}, {"cal-api-version", "2024-08-13"}}},
        {"POST",
         "/v1/search",
         {{"Authorization", "Bearer secret_n"},
          {"Notion-Version", "2022-06-28"},
          {"Content-Type", "application/json"}}},
        {"GET",
         "/emails?limit=100",
         {{"Authorization", "Bearer re_1"}, {"Accept", "application/json"}}},
        {"GET",
         "/v6/deployments?limit=5",
         {{"Authorization", "Bearer vt"}, {"Accept", "application/json"}}},
        // "sk_test_1:" in Base64
        {"GET", "/v1/balance", {{"Authorization", "Basic c2tfdGVzdF8xOg=="}}},
        {"GET", "/v1/charges?limit=3", {{"Authorization", "Basic c2tfdGVzdF8xOg=="}}},
        {"GET",
         "/api/v1/executions?limit=1&includeData=false",
         {{"X-N8N-API-KEY", "nk"}, {"Accept", "application/json"}}},
    };
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].method, wants[i].method) << i;
        EXPECT_EQ(requests[i].target, wants[i].target) << i;
        for (const auto& [name, value] : wants[i].headers)
            EXPECT_EQ(requests[i].header(name), value) << wants[i].target;
    }
    EXPECT_EQ(
        requests[1].body,
        R"({"sort":{"direction":"descending","timestamp":"last_edited_time"},"page_size":3})");
    EXPECT_EQ(requests[0].body, "");
}

TEST_F(Fetchers, MissingKeyOrNoAnswerSendsNothing) {
    for (Fetch f :
         {fetch_calcom, fetch_notion, fetch_resend, fetch_vercel, fetch_stripe, fetch_n8n})
        run(f);
    EXPECT_TRUE(server.requests().empty());
    keys.set({{"n8n-api-key", "k"}});  // the URL is needed as well
    run(fetch_n8n);
    EXPECT_TRUE(server.requests().empty());
    // A refused connection: nothing, but for Stripe's balance.
    test::LoopbackSocket closed(-1);
    keys.set({{"calcom-api-key", "k"},
              {"stripe-api-key", "k"},
              {"n8n-api-key", "k"},
              {"n8n-url", closed.url("")}});
    FetchServices s{host, keys.reader(), http};
    s.hosts = {closed.url(""), closed.url(""), closed.url(""), closed.url(""), closed.url("")};
    for (Fetch f : {fetch_calcom, fetch_n8n}) local_ai::testkit::run(runtime, nullptr, f(s));
    EXPECT_TRUE(sent().empty());
    for (bool english : {true, false}) {
        Language language(english);
        local_ai::testkit::run(runtime, nullptr, fetch_stripe(s));
        const auto out = sent();
        ASSERT_EQ(out.size(), 1u);
        const Json entry = core::parse_json(out[0]).value();
        EXPECT_EQ(entry["data"], Json::object());
        EXPECT_TRUE(entry["error"].get<std::string>().starts_with(english ? "No connection: "
                                                                          : "Sem conexão: "))
            << entry["error"];
        EXPECT_GT(entry["error"].get<std::string>().size(), std::string("Sem conexão: ").size());
    }
}

TEST_F(Fetchers, StatusErrorsBecomeErrorEntries) {
    keys.set({{"calcom-api-key", "k"},
              {"notion-api-key", "k"},
              {"resend-api-key", "k"},
              {"vercel-token", "k"},
              {"stripe-api-key", "k"}});
    struct Case {
        Fetch fetch;
        const char* path;
        const char* method;
        int status;
        bool english;
        const char* entry;
    };
    const Case cases[] = {
        {fetch_resend, "/emails", "GET", 500, true,
         R"({"id":"integration_resend","data":{},"error":"API error 500","event":null})"},
        {fetch_calcom, "/v2/bookings", "GET", 401, true,
         R"j({"id":"integration_calcom","data":{},"error":"Invalid API key (401)","event":null})j"},
        {fetch_calcom, "/v2/bookings", "GET", 401, false,
         R"j({"id":"integration_calcom","data":{},"error":"Chave da API inválida (401)","event":null})j"},
        {fetch_notion, "/v1/search", "POST", 403, false,
         R"({"id":"integration_notion","data":{},"error":"A integração não tem acesso","event":null})"},
        {fetch_vercel, "/v6/deployments", "GET", 404, true,
         R"({"id":"integration_vercel","data":{},"error":"API error 404","event":null})"},
        {fetch_vercel, "/v6/deployments", "GET", 403, false,
         R"({"id":"integration_vercel","data":{},"error":"O token não tem acesso","event":null})"},
        {fetch_stripe, "/v1/balance", "GET", 403, true,
         R"j({"id":"integration_stripe","data":{},"error":"Use a secret key (sk_live_… not pk_live_…)","event":null})j"},
        {fetch_resend, "/emails", "GET", 404, false,
         R"({"id":"integration_resend","data":{},"error":"Erro da API 404","event":null})"},
    };
    for (const Case& c : cases) {
        Language language(c.english);
        server.script(c.method, c.path, {HttpAnswer::json(c.status, Json{{"message", "no"}})});
        run(c.fetch);
        EXPECT_EQ(sent(), std::vector<std::string>{c.entry}) << c.path;
    }
}

TEST_F(Fetchers, AnswersThatAreNotJsonGiveEmptyLists) {
    keys.set({{"calcom-api-key", "k"},
              {"notion-api-key", "k"},
              {"resend-api-key", "k"},
              {"vercel-token", "k"},
              {"stripe-api-key", "k"}});
    for (auto [method, path] : {std::pair{"GET", "/v2/bookings"},
                                {"POST", "/v1/search"},
                                {"GET", "/emails"},
                                {"GET", "/v6/deployments"},
                                {"GET", "/v1/balance"},
                                {"GET", "/v1/charges"}})
        server.route(method, path, [](const test::HttpRequest&) {
            return HttpAnswer::text(200, "<html>busy</html>", "text/html");
        });
    for (Fetch f : {fetch_calcom, fetch_notion, fetch_resend, fetch_vercel, fetch_stripe}) run(f);
    EXPECT_EQ(
        sent(),
        (std::vector<std::string>{
            R"({"id":"integration_calcom","data":{"bookings":[]},"error":null,"event":null})",
            R"({"id":"integration_notion","data":{"pages":[]},"error":null,"event":null})",
            R"({"id":"integration_resend","data":{"emails":[],"total":null},"error":null,"event":null})",
            R"({"id":"integration_vercel","data":{"deployments":[]},"error":null,"event":null})",
            R"({"id":"integration_stripe","data":{"balance":0,"currency":"eur","payments":[]},"error":null,"event":null})",
        }));
}

TEST_F(Fetchers, ServiceAnswersBecomeWidgetData) {
    Language en(true);
    keys.set({{"calcom-api-key", "k"}, {"notion-api-key", "k"}, {"resend-api-key", "k"}});
    server.route("GET", "/v2/bookings", [](const test::HttpRequest&) {
        return HttpAnswer::json(200, testkit::fixture("calcom-bookings.json", "upcoming"));
    });
    server.route("POST", "/v1/search", [](const test::HttpRequest&) {
        return HttpAnswer::json(200, testkit::fixture("notion-search.json", "recent"));
    });
    server.route("GET", "/emails", [](const test::HttpRequest&) {
        return HttpAnswer::json(200, testkit::fixture("resend-emails.json", "list"));
    });
    for (Fetch f : {fetch_calcom, fetch_notion, fetch_resend}) run(f);
    const auto out = sent();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(
        out[0],
        R"({"id":"integration_calcom","data":{"bookings":[)"
        R"({"id":"8812","title":"Product demo","start":"2026-12-29T14:00:00.000Z","status":"accepted",)"
        R"("attendeeName":"Ana Souza","attendeeEmail":"ana@example.com","attendeeNotes":"Bring the roadmap"},)"
        R"({"id":"8813","title":"Weekly sync","start":"2026-12-30T09:30:00.000Z","status":"accepted",)"
        R"("attendeeName":null,"attendeeEmail":null,"attendeeNotes":null}]},"error":null,"event":null})");
    EXPECT_EQ(
        out[1],
        R"({"id":"integration_notion","data":{"pages":[)"
        R"({"id":"59833787-2cf9-4fdf-8782-e53db20768a5","title":"Launch plan","emoji":"🚀",)"
        R"("lastEditedAt":"2026-12-27T18:03:00.000Z","url":"https://www.notion.so/Launch-plan-598337872cf94fdf8782e53db20768a5"},)"
        R"({"id":"a1d8b3e2-0c41-4f1e-9a52-3b5a7c1d2e90","title":"Reading list","emoji":null,)"
        R"("lastEditedAt":"2026-12-26T08:00:00.000Z","url":"https://www.notion.so/a1d8b3e20c414f1e9a523b5a7c1d2e90"}]},)"
        R"("error":null,"event":null})");
    EXPECT_EQ(
        out[2],
        R"({"id":"integration_resend","data":{"emails":[)"
        R"({"id":"4ef9a417-02e9-4d39-ad75-9611e0fcc33c","to":["delivered@resend.dev"],"subject":"Your invoice",)"
        R"("createdAt":"2026-12-27 17:01:34.123456+00","lastEvent":"delivered"},)"
        R"({"id":"ae2014de-c168-4c61-8267-70d2662a1ce1","to":["bounced@resend.dev","cc@resend.dev"],"subject":"Welcome",)"
        R"("createdAt":"2026-12-27 16:44:02.3102+00","lastEvent":"bounced"}],"total":null},"error":null,"event":null})");
}

TEST_F(Fetchers, VercelAnnouncesAFinishedDeploymentOnce) {
    keys.set({{"vercel-token", "k"}});
    server.script("GET", "/v6/deployments",
                  {HttpAnswer::json(200, testkit::fixture("vercel-deployments.json", "building")),
                   HttpAnswer::json(200, testkit::fixture("vercel-deployments.json", "ready")),
                   HttpAnswer::json(200, testkit::fixture("vercel-deployments.json", "ready"))});
    LastSeen seen;
    for (int i = 0; i < 3; ++i) run(fetch_vercel, seen);
    const auto out = sent();
    ASSERT_EQ(out.size(), 3u);
    // Building: the error before it comes first, recorded silently.
    EXPECT_EQ(
        out[0],
        R"({"id":"integration_vercel","data":{"deployments":[{"id":"dpl_2","projectName":"shop","url":"shop-2.vercel.app",)"
        R"("state":"ERROR","createdAt":1766840000000.0,"commitMessage":"Break the build","branch":"main"}]},"error":null,"event":null})");
    const Json second = core::parse_json(out[1]).value();
    EXPECT_EQ(second["data"]["deployments"].size(), 2u);
    EXPECT_EQ(second["data"]["deployments"][0]["id"], "dpl_3");
    EXPECT_EQ(core::json_text(second["event"]), R"({"success":true,"label":"shop","detail":null})");
    EXPECT_TRUE(core::parse_json(out[2]).value()["event"].is_null());
}

TEST_F(Fetchers, StripeReadsBalanceThenCharges) {
    keys.set({{"stripe-api-key", "sk_test_1"}});
    server.route("GET", "/v1/balance", [](const test::HttpRequest&) {
        return HttpAnswer::json(200, testkit::fixture("stripe-balance.json", "two_currencies"));
    });
    server.script(
        "GET", "/v1/charges",
        {HttpAnswer::json(200, testkit::fixture("stripe-charges.json", "first")),
         HttpAnswer::json(200, testkit::fixture("stripe-charges.json", "new_one")),
         HttpAnswer::json(401, Json{{"error", {{"message", "Invalid API Key provided"}}}}),
         HttpAnswer::json(200, testkit::fixture("stripe-charges.json", "newer_one"))});
    LastSeen seen;
    Language en(true);
    run(fetch_stripe, seen);
    run(fetch_stripe, seen);
    run(fetch_stripe, seen);  // charges refused: nothing, the balance neither
    {
        Language pt(false);
        run(fetch_stripe, seen);
    }
    const auto out = sent();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(
        out[0],
        R"({"id":"integration_stripe","data":{"balance":500,"currency":"usd","payments":[)"
        R"({"id":"ch_3Ql1","amount":2000,"currency":"usd","description":"Pro plan","createdAt":1766830000000,"status":"succeeded"}]},)"
        R"("error":null,"event":null})");
    const Json second = core::parse_json(out[1]).value();
    EXPECT_EQ(core::json_text(second["event"]),
              R"({"success":true,"label":"12.50","detail":null})");
    EXPECT_EQ(second["data"]["payments"][0]["status"], "failed");
    EXPECT_EQ(core::json_text(core::parse_json(out[2]).value()["event"]),
              R"({"success":true,"label":"3,99","detail":null})");
}

TEST_F(Fetchers, TwoConcurrentFetchesAnnounceOneNewItemOnce) {
    keys.set({{"stripe-api-key", "k"}});
    server.route("GET", "/v1/balance", [](const test::HttpRequest&) {
        return HttpAnswer::json(200, testkit::fixture("stripe-balance.json", "two_currencies"));
    });
    server.route("GET", "/v1/charges", [](const test::HttpRequest&) {
        return HttpAnswer::json(200, testkit::fixture("stripe-charges.json", "new_one"));
    });
    LastSeen seen;
    (void)seen.changed_since_last("stripe", "ch_3Ql1");
    FetchServices s{host, keys.reader(), http, {}, kRequestLimit, seen};
    s.hosts = services().hosts;
    auto both = [](const FetchServices& s) -> asio::awaitable<void> {
        auto a = asio::co_spawn(co_await asio::this_coro::executor, fetch_stripe(s),
                                asio::use_awaitable);
        co_await fetch_stripe(s);
        co_await std::move(a);
    };
    local_ai::testkit::run(runtime, nullptr, both(s));
    const auto out = sent();
    ASSERT_EQ(out.size(), 2u);
    int announced = 0;
    for (const auto& e : out) announced += core::parse_json(e).value()["event"].is_null() ? 0 : 1;
    EXPECT_EQ(announced, 1);
}

TEST_F(Fetchers, AStalledServerEndsAtTheRequestLimit) {
    keys.set({{"vercel-token", "k"}});
    server.route("GET", "/v6/deployments",
                 [](const test::HttpRequest&) { return HttpAnswer::of(HttpAnswer::Mode::silent); });
    FetchServices s = services();
    s.request_limit = 300ms;
    const auto start = std::chrono::steady_clock::now();
    local_ai::testkit::run(runtime, nullptr, fetch_vercel(s), 5s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    EXPECT_TRUE(sent().empty());
}

TEST_F(Fetchers, TestBuildSendsEveryHostToOneAddress) {
    {
        test::ScopedEnv unset("TOVEL_TEST_INTEGRATIONS_URL", std::nullopt);
        const Hosts hosts = hosts_from_env();
        EXPECT_EQ(hosts.stripe, "https://api.stripe.com");
        EXPECT_EQ(hosts.vercel, "https://api.vercel.com");
        EXPECT_EQ(hosts.github, "https://api.github.com");
    }
    test::ScopedEnv set("TOVEL_TEST_INTEGRATIONS_URL", "http://127.0.0.1:9/");
    const Hosts hosts = hosts_from_env();
    for (const std::string* h :
         {&hosts.calcom, &hosts.notion, &hosts.resend, &hosts.vercel, &hosts.stripe, &hosts.github})
        EXPECT_EQ(*h, "http://127.0.0.1:9");
}

// ---- n8n

class N8n : public Fetchers {
  protected:
    void SetUp() override { keys.set({{"n8n-api-key", "nk"}, {"n8n-url", server.base() + "/"}}); }
    void list(std::vector<HttpAnswer> answers) {
        server.script("GET", "/api/v1/executions", std::move(answers));
    }
    static HttpAnswer run_list(const char* name) {
        return HttpAnswer::json(200, testkit::fixture("n8n-executions.json", name));
    }
    LastSeen seen;
};

TEST_F(N8n, ARunGoingAtTheFirstLookIsAnnouncedWhenItEnds) {
    Language en(true);
    list({run_list("running"), run_list("running"), run_list("finished"), run_list("finished")});
    server.route("GET", "/api/v1/executions/1207", [](const test::HttpRequest&) {
        return HttpAnswer::json(200, testkit::fixture("n8n-executions.json", "detail_success"));
    });
    for (int i = 0; i < 4; ++i) run(fetch_n8n, seen);
    const auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(
        out[0],
        R"({"id":"integration_n8n","data":{"workflow":"Nightly sync","status":"success"},"error":null,)"
        R"("event":{"success":true,"label":"Nightly sync","detail":"→ Notify · 2 items\nchannel: #ops\nok: true"}})");
    EXPECT_EQ(server.requests_to("/api/v1/executions/1207").at(0).target,
              "/api/v1/executions/1207?includeData=true");
    const auto lines = test::log_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "n8n execution 1207 success · Nightly sync"),
              1);
}

TEST_F(N8n, AFinishedRunAtTheFirstLookIsOnlyRecorded) {
    list({run_list("finished"), run_list("waiting"), run_list("finished")});
    for (int i = 0; i < 3; ++i) run(fetch_n8n, seen);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(server.requests_to("/api/v1/executions/1207").empty());
}

TEST_F(N8n, TheSecondListAddressAndEveryDetailAddressInTurn) {
    Language pt(false);
    seen.changed_since_last("n8n", "41");
    keys.set({{"n8n-api-key", "nk"}, {"n8n-url", server.base()}});
    list({HttpAnswer::json(404, Json{{"message", "not found"}})});
    server.route("GET", "/rest/executions", [](const test::HttpRequest&) {
        return HttpAnswer::json(200, testkit::fixture("n8n-executions.json", "numeric_failed"));
    });
    server.script("GET", "/api/v1/executions/42",
                  {HttpAnswer::json(500, Json::object()), HttpAnswer::text(200, "oops")});
    server.script(
        "GET", "/rest/executions/42",
        {HttpAnswer::of(HttpAnswer::Mode::close),
         HttpAnswer::json(200, testkit::fixture("n8n-executions.json", "detail_failed"))});
    run(fetch_n8n, seen);
    std::vector<std::string> targets;
    for (const auto& r : server.requests()) targets.push_back(r.target);
    EXPECT_EQ(targets, (std::vector<std::string>{
                           "/api/v1/executions?limit=1&includeData=false",
                           "/rest/executions?limit=1&includeData=false",
                           "/api/v1/executions/42?includeData=true", "/api/v1/executions/42",
                           "/rest/executions/42?includeData=true", "/rest/executions/42"}));
    EXPECT_EQ(
        sent(),
        std::vector<std::string>{
            R"({"id":"integration_n8n","data":{"workflow":"Invoice mailer","status":"error"},"error":null,)"
            R"("event":{"success":false,"label":"Invoice mailer","detail":"Send email\nConnection refused"}})"});
    const auto lines = test::log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "n8n list HTTP 404"), lines.end());
}

TEST_F(N8n, EveryDetailFailingLeavesTheNameWorkflow) {
    seen.changed_since_last("n8n", "1");
    list({run_list("finished")});
    run(fetch_n8n, seen);
    EXPECT_EQ(
        sent(),
        std::vector<std::string>{
            R"({"id":"integration_n8n","data":{"workflow":"Workflow","status":"success"},"error":null,)"
            R"("event":{"success":true,"label":"Workflow","detail":null}})"});
    EXPECT_EQ(server.requests().size(), 5u);
}

TEST_F(N8n, NoListMeansNothing) {
    list({HttpAnswer::json(200, Json{{"data", "x"}})});
    server.route("GET", "/rest/executions",
                 [](const test::HttpRequest&) { return HttpAnswer::json(200, Json::array()); });
    run(fetch_n8n, seen);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
}  // namespace tovel::feeds
