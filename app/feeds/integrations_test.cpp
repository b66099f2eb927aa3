#include "feeds/integrations.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/json.h"
#include "core/text.h"
#include "support/fake_host.h"

namespace tovel::feeds {
namespace {

using core::Json;

Json parse(std::string_view text) { return core::parse_json(text).value(); }

// Sets the interface language for one case.
struct Language {
    explicit Language(bool english) : was_(core::english_ui()) { core::set_english_ui(english); }
    ~Language() { core::set_english_ui(was_); }
    bool was_;
};

TEST(IntegrationEntry, WireFormKeepsItsKeyOrderAndNulls) {
    EXPECT_EQ(
        core::json_text(entry_json({"integration_resend", Json::object(), "API error 500", {}})),
        R"({"id":"integration_resend","data":{},"error":"API error 500","event":null})");
    IntegrationEntry n8n{"integration_n8n",
                         parse(R"({"workflow":"Sync","status":"error"})"),
                         {},
                         IntegrationEvent{false, "Sync", std::nullopt}};
    EXPECT_EQ(core::json_text(entry_json(n8n)),
              R"({"id":"integration_n8n","data":{"workflow":"Sync","status":"error"},"error":null,)"
              R"("event":{"success":false,"label":"Sync","detail":null}})");
    n8n.event->detail = "a\nb";
    EXPECT_NE(core::json_text(entry_json(n8n)).find(R"("detail":"a\nb"})"), std::string::npos);
}

TEST(IntegrationEntry, GoesToTheIslandOnly) {
    test::FakeHost host;
    emit_integration(host, {"integration_vercel", Json{{"deployments", Json::array()}}, {}, {}});
    const auto events = host.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].label, "island");
    EXPECT_EQ(events[0].event, "integration");
    EXPECT_EQ(events[0].payload["data"], parse(R"({"deployments":[]})"));
    host.stop();
}

TEST(StatusErrorText, InBothLanguages) {
    struct Case {
        bool english;
        int status;
        std::string (*forbidden)();
        std::string text;
    };
    const Case cases[] = {
        {true, 401, key_lacks_access, "Invalid API key (401)"},
        {false, 401, integration_lacks_access, "Chave da API inválida (401)"},
        {true, 404, key_lacks_access, "API error 404"},
        {false, 500, key_lacks_access, "Erro da API 500"},
        {true, 403, integration_lacks_access, "Integration lacks access"},
        {false, 403, integration_lacks_access, "A integração não tem acesso"},
        {true, 403, key_lacks_access, "Key lacks access"},
        {false, 403, key_lacks_access, "A chave não tem acesso"},
        {true, 403, token_lacks_access, "Token lacks access"},
        {false, 403, token_lacks_access, "O token não tem acesso"},
        {true, 403, secret_key_hint, "Use a secret key (sk_live_… not pk_live_…)"},
        {false, 403, secret_key_hint, "Use uma chave secreta (sk_live_…, não pk_live_…)"},
    };
    for (const Case& c : cases) {
        Language language(c.english);
        EXPECT_EQ(status_error_text(c.status, c.forbidden()), c.text) << c.status;
    }
    Language en(true);
    EXPECT_EQ(secret_key_hint().size(), 46u);
    Language pt(false);
    EXPECT_EQ(secret_key_hint().size(), 53u);
}

TEST(LastSeen, AnswersOnlyForAChangeAfterAFirstValue) {
    LastSeen seen;
    EXPECT_FALSE(seen.changed_since_last("n8n", "7"));
    EXPECT_FALSE(seen.changed_since_last("n8n", "7"));
    EXPECT_TRUE(seen.changed_since_last("n8n", "8"));
    EXPECT_FALSE(seen.changed_since_last("n8n", "8"));
    EXPECT_FALSE(seen.changed_since_last("stripe", "8"));  // keys are independent
    EXPECT_FALSE(seen.changed_since_last("vercel", "a"));
    EXPECT_FALSE(seen.changed_since_last("stripe", "8"));
    seen.record_if_absent("vercel", "b");  // taken: stays "a"
    EXPECT_TRUE(seen.changed_since_last("vercel", "b"));
    seen.record_if_absent("n8n2", "");
    EXPECT_TRUE(seen.changed_since_last("n8n2", "1"));
}

TEST(LastSeen, ConcurrentCallersSeeOneChange) {
    LastSeen seen;
    (void)seen.changed_since_last("stripe", "old");
    std::atomic<int> changed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            if (seen.changed_since_last("stripe", "new")) ++changed;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(changed, 1);
}

TEST(NowMs, CountsFrom1970AndNeverBelow) {
    using namespace std::chrono;
    EXPECT_EQ(ms_since_1970(system_clock::time_point{}), 0u);
    EXPECT_EQ(ms_since_1970(system_clock::time_point{} - hours(24)), 0u);
    EXPECT_EQ(ms_since_1970(system_clock::time_point{} + microseconds(1'700'000'000'123'999)),
              1'700'000'000'123u);
    EXPECT_GT(now_ms(), 1'700'000'000'000u);
}

struct ParseCase {
    const char* name;
    std::optional<Json> (*parse)(const Json&);
    const char* input;
    const char* expected;  // nullptr: dropped
};

TEST(Parsers, EachElementByTheServiceRules) {
    Language en(true);
    const ParseCase cases[] = {
        {"not an object", parse_booking, R"([1])", nullptr},
        {"booking with a null start", parse_booking,
         R"({"id":1,"start":null,"startTime":"2026-01-01T10:00:00Z"})", nullptr},
        {"booking with startTime only", parse_booking,
         R"({"id":12,"startTime":"2026-01-01T10:00:00Z","attendees":[{"name":"Ana","email":"a@x.io"}],"description":"agenda"})",
         R"({"id":"12","title":"Meeting","start":"2026-01-01T10:00:00Z","status":"accepted","attendeeName":"Ana",)"
         R"("attendeeEmail":"a@x.io","attendeeNotes":"agenda"})"},
        {"booking notes empty beat the description", parse_booking,
         R"({"start":"s","title":"Call","status":"cancelled","attendees":[5],"responses":{"notes":{"value":""}},"description":"x"})",
         R"({"id":"","title":"Call","start":"s","status":"cancelled","attendeeName":null,"attendeeEmail":null,"attendeeNotes":null})"},
        {"booking notes from the answers", parse_booking,
         R"({"id":"b","start":"s","responses":{"notes":{"value":"bring it"}},"description":"x"})",
         R"({"id":"\"b\"","title":"Meeting","start":"s","status":"accepted","attendeeName":null,"attendeeEmail":null,"attendeeNotes":"bring it"})"},
        {"notion page title from its title property", parse_notion_page,
         R"({"object":"page","id":"p1","last_edited_time":"2026-01-02T00:00:00.000Z","url":"https://www.notion.so/p1",)"
         R"("icon":{"type":"emoji","emoji":"📝"},"properties":{"Tags":{"type":"multi_select"},)"
         R"("Empty":{"type":"title","title":[{"plain_text":""}]},"Name":{"type":"title","title":[{"plain_text":"Plan"}]}}})",
         R"({"id":"p1","title":"Plan","emoji":"📝","lastEditedAt":"2026-01-02T00:00:00.000Z","url":"https://www.notion.so/p1"})"},
        {"notion page with only an empty title", parse_notion_page,
         R"({"id":"p2","last_edited_time":"t","icon":{"type":"external","emoji":"x"},"properties":{"Name":{"type":"title","title":[{"plain_text":""}]}}})",
         R"({"id":"p2","title":"Untitled","emoji":null,"lastEditedAt":"t","url":"https://www.notion.so"})"},
        {"notion database uses its own title", parse_notion_page,
         R"({"object":"database","id":"d","last_edited_time":"t","title":[{"plain_text":"Tasks"}],)"
         R"("properties":{"Name":{"type":"title","title":[{"plain_text":"Wrong"}]}}})",
         R"({"id":"d","title":"Tasks","emoji":null,"lastEditedAt":"t","url":"https://www.notion.so"})"},
        {"notion without last_edited_time", parse_notion_page, R"({"id":"p3"})", nullptr},
        {"resend with one recipient", parse_resend_email,
         R"({"id":"e1","to":"a@x.io","subject":"Hi","created_at":"2026-01-01 10:00:00","last_event":"delivered"})",
         R"({"id":"e1","to":["a@x.io"],"subject":"Hi","createdAt":"2026-01-01 10:00:00","lastEvent":"delivered"})"},
        {"resend with nothing but an id", parse_resend_email, R"({"id":"e2","to":7})",
         R"({"id":"e2","to":[],"subject":"","createdAt":"","lastEvent":""})"},
        {"resend numeric id", parse_resend_email, R"({"id":3})", nullptr},
        {"vercel ready deployment", parse_deployment,
         R"({"uid":"dpl_1","name":"site","url":"site.vercel.app","state":"READY","createdAt":1700000000000,)"
         R"("meta":{"gitlabCommitMessage":5,"bitbucketCommitMessage":"fix","githubCommitRef":"main"}})",
         R"({"id":"dpl_1","projectName":"site","url":"site.vercel.app","state":"READY","createdAt":1700000000000.0,)"
         R"("commitMessage":"fix","branch":"main"})"},
        {"vercel without createdAt or meta", parse_deployment,
         R"({"uid":"d","name":"n","state":"CANCELED","url":3})",
         R"({"id":"d","projectName":"n","url":"","state":"CANCELED","createdAt":0.0,"commitMessage":null,"branch":null})"},
        {"vercel still building", parse_deployment, R"({"uid":"d","name":"n","state":"BUILDING"})",
         nullptr},
        {"vercel lower-case state", parse_deployment, R"({"uid":"d","name":"n","state":"ready"})",
         nullptr},
        {"stripe charge", parse_payment,
         R"({"id":"ch_1","amount":1250,"currency":"usd","description":null,"billing_details":{"name":"Ana"},"created":1700000000,"status":"pending"})",
         R"({"id":"ch_1","amount":1250,"currency":"usd","description":"Ana","createdAt":1700000000000,"status":"pending"})"},
        {"stripe created too large", parse_payment,
         R"({"id":"ch_2","amount":-5,"currency":"eur","created":9223372036854776})",
         R"({"id":"ch_2","amount":-5,"currency":"eur","description":null,"createdAt":0,"status":"succeeded"})"},
        {"stripe fractional amount", parse_payment,
         R"({"id":"ch_3","amount":12.5,"currency":"eur"})", nullptr},
        {"stripe integral float amount", parse_payment,
         R"({"id":"ch_3","amount":12.0,"currency":"eur"})", nullptr},
        {"stripe amount too large", parse_payment,
         R"({"id":"ch_4","amount":9223372036854775808,"currency":"eur"})", nullptr},
    };
    for (const ParseCase& c : cases) {
        auto out = c.parse(parse(c.input));
        if (!c.expected) {
            EXPECT_FALSE(out) << c.name;
            continue;
        }
        ASSERT_TRUE(out) << c.name;
        EXPECT_EQ(core::json_text(*out), c.expected) << c.name;
    }
}

TEST(Parsers, FallbacksFollowTheLanguage) {
    Language pt(false);
    EXPECT_EQ((*parse_booking(parse(R"({"start":"s"})")))["title"], "Reunião");
    EXPECT_EQ((*parse_notion_page(parse(R"({"id":"p","last_edited_time":"t"})")))["title"],
              "Sem título");
}

TEST(WholeAnswers, ListsAndTotals) {
    struct Case {
        Json (*build)(const Json&);
        const char* body;
        const char* data;
    };
    const Case cases[] = {
        {calcom_data, R"("not an object")", R"({"bookings":[]})"},
        {notion_data, R"([])", R"({"pages":[]})"},
        {resend_data, R"({})", R"({"emails":[],"total":null})"},
        {vercel_data, R"({"deployments":{}})", R"({"deployments":[]})"},
        {resend_data, R"({"total":3.5,"data":[]})", R"({"emails":[],"total":null})"},
        {resend_data, R"({"count":7})", R"({"emails":[],"total":7})"},
        {resend_data, R"({"total":null,"count":7})", R"({"emails":[],"total":null})"},
        {resend_data, R"({"total":-2})", R"({"emails":[],"total":-2})"},
        {resend_data,
         R"({"total":6,"data":[{"id":"1"},{"id":"2"},{"id":3},{"id":"4"},{"id":"5"},{"id":"6"}]})",
         R"({"emails":[{"id":"1","to":[],"subject":"","createdAt":"","lastEvent":""},)"
         R"({"id":"2","to":[],"subject":"","createdAt":"","lastEvent":""},)"
         R"({"id":"4","to":[],"subject":"","createdAt":"","lastEvent":""},)"
         R"({"id":"5","to":[],"subject":"","createdAt":"","lastEvent":""}],"total":6})"},
        {vercel_data,
         R"({"deployments":[{"uid":"b","name":"web","state":"BUILDING"},{"uid":"a","name":"web","state":"ERROR","createdAt":1.5}]})",
         R"({"deployments":[{"id":"a","projectName":"web","url":"","state":"ERROR","createdAt":1.5,"commitMessage":null,"branch":null}]})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(core::json_text(c.build(parse(c.body))), c.data) << c.body;
}

TEST(StripeBalance, SumsTheShownCurrencyOnly) {
    struct Case {
        const char* body;
        std::int64_t balance;
        const char* currency;
    };
    const Case cases[] = {
        {R"({"available":[{"amount":500,"currency":"usd"}],"pending":[{"amount":-200,"currency":"eur"}]})",
         500, "usd"},
        {R"({"available":[{"amount":500,"currency":"usd"}],"pending":[{"amount":-200,"currency":"usd"}]})",
         300, "usd"},
        {R"({"available":[{"amount":1.5,"currency":"eur"},{"amount":7}],"pending":"x"})", 0, "eur"},
        {R"({"available":[{"amount":100}],"pending":[{"amount":5,"currency":"eur"}]})", 5, "eur"},
        {R"({"available":[{"amount":9223372036854775807,"currency":"brl"},{"amount":1,"currency":"brl"},)"
         R"({"amount":-7,"currency":"brl"}]})",
         9223372036854775800, "brl"},
        {R"("not json")", 0, "eur"},
    };
    for (const Case& c : cases) {
        const StripeBalance b = stripe_balance(parse(c.body));
        EXPECT_EQ(b.balance, c.balance) << c.body;
        EXPECT_EQ(b.currency, c.currency) << c.body;
    }
}

TEST(StripeAmountLabel, TwoDecimalsWithTheLanguagesSeparator) {
    Language en(true);
    EXPECT_EQ(stripe_amount_label(1250), "12.50");
    EXPECT_EQ(stripe_amount_label(5), "0.05");
    EXPECT_EQ(stripe_amount_label(-1999), "-19.99");
    EXPECT_EQ(stripe_amount_label(std::numeric_limits<std::int64_t>::min()),
              "-92233720368547758.08");
    Language pt(false);
    EXPECT_EQ(stripe_amount_label(1250), "12,50");
}

TEST(N8nRunSummary, SuccessAndFailureShapes) {
    const std::string long_text(60, 'x');
    const Json ok = parse(
        R"({"data":{"resultData":{"lastNodeExecuted":"Send","runData":{"Send":[{"data":{"main":[[)"
        R"({"json":{"text":")" +
        long_text + R"(","tags":[1,2],"meta":{"a":1},"n":12.5,"m":3}},{},{}]]}}]}}}})");
    const Json one = parse(
        R"({"data":{"resultData":{"lastNodeExecuted":"Send","runData":{"Send":[{"data":{"main":[[{"json":{}}]]}}]}}}})");
    struct Case {
        bool english;
        const Json body;
        bool success;
        std::optional<std::string> detail;
    };
    const Case cases[] = {
        {true, ok, true,
         "→ Send · 3 items\ntext: " + std::string(50, 'x') + "\ntags: [2]\nmeta: {…}\nn: 12.5"},
        {false, ok, true,
         "→ Send · 3 itens\ntext: " + std::string(50, 'x') + "\ntags: [2]\nmeta: {…}\nn: 12.5"},
        {true, one, true, "→ Send · 1 item"},
        {false, one, true, "→ Send · 1 item"},
        {true, parse(R"({"data":{"resultData":{"lastNodeExecuted":"X","runData":{"X":[]}}}})"),
         true, std::nullopt},
        {true, parse(R"({"data":{}})"), true, std::nullopt},
        {true,
         parse(R"({"data":{"resultData":{"error":{"message":"boom","node":{"name":"HTTP"}}}}})"),
         false, "HTTP\nboom"},
        {true, parse(R"({"data":{"resultData":{"error":{"message":"boom","node":{"name":""}}}}})"),
         false, "boom"},
        {true, parse(R"({"data":{"resultData":{"error":"odd"}}})"), false, ""},
        {true,
         parse(
             R"({"data":{"resultData":{"runData":{"A":[{"data":{}}],"B":[{"error":{"message":"bad"}}],"C":[{"error":{"message":"c"}}]}}}})"),
         false, "B\nbad"},
        {true, parse(R"({"data":{"resultData":{"runData":{"A":[]}}}})"), false, std::nullopt},
        {true, parse(R"({"data":{"resultData":5}})"), false, std::nullopt},
    };
    for (const Case& c : cases) {
        Language language(c.english);
        EXPECT_EQ(n8n_run_summary(c.body, c.success), c.detail) << c.body.dump();
    }
    // Characters, not bytes: an accented text is not cut inside a letter.
    std::string accented, cut;
    for (int i = 0; i < 60; ++i) accented += "ã";
    for (int i = 0; i < 50; ++i) cut += "ã";
    const Json accents = parse(
        R"({"data":{"resultData":{"lastNodeExecuted":"S","runData":{"S":[{"data":{"main":[[{"json":{"t":")" +
        accented + R"("}}]]}}]}}}})");
    EXPECT_EQ(n8n_run_summary(accents, true), "→ S · 1 item\nt: " + cut);
}

}  // namespace
}  // namespace tovel::feeds
