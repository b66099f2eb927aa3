#include "organizer/finance.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <future>

#include "ai/testing.h"
#include "core/secrets.h"
#include "platform/fake/credentials.h"
#include "settings/store.h"
#include "support/commands.h"
#include "support/fake_host.h"
#include "support/loopback_server.h"
#include "support/temp_env.h"
#include "support/tls_front.h"

namespace tovel::organizer {
namespace {

using namespace std::chrono_literals;
using Ids = std::vector<std::string>;

constexpr std::string_view kA = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";
constexpr std::string_view kB = "FFFFFFFF-0000-1111-2222-333333333333";

TEST(FinanceItems, ParsedFromTypedOrPastedText) {
    const std::string a(kA), b(kB);
    const struct {
        std::string text;
        Ids ids;
    } cases[] = {
        {"", {}},
        {a, {a}},
        {a + " \"" + a + "\"", {a}},
        {"'\"" + a + "\"' , " + b, {a, b}},
        {a + "\n" + b, {a, b}},
        {b + ";" + a + "," + b, {b, a}},
        {"\t" + a + "\u00A0\u2003" + b + "\r\n", {a, b}},
        // Letter case is part of the id.
        {b + " ffffffff-0000-1111-2222-333333333333", {b, "ffffffff-0000-1111-2222-333333333333"}},
        // A dash out of place, a missing digit, a stray letter, typographic quotes.
        {"0a1b2c3d4-e5f-6789-abcd-ef0123456789", {}},
        {"0a1b2c3d-4e5f-6789-abcd-ef012345678", {}},
        {"0a1b2c3d-4e5f-6789-abcd-ef012345678g", {}},
        {"\u201C" + a + "\u201D", {}},
        {"items: " + a, {a}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_item_ids(c.text), c.ids) << c.text;
}

TEST(FinanceApiKey, ReusedUntilItsLifeEnds) {
    auto clock = std::make_shared<local_ai::testkit::ManualClock>();
    ApiKeyCache cache(clock);
    EXPECT_FALSE(cache.fresh());

    cache.store("k1");
    clock->advance(5'999s);
    EXPECT_EQ(cache.fresh(), "k1");
    clock->advance(999ms);
    EXPECT_EQ(cache.fresh(), "k1");  // whole seconds: still 5,999
    clock->advance(1ms);
    EXPECT_FALSE(cache.fresh());

    cache.store("k2");
    EXPECT_EQ(cache.fresh(), "k2");
    cache.clear();
    EXPECT_FALSE(cache.fresh());
}

TEST(FinanceJson, FieldRules) {
    const core::Json v = core::Json::parse(R"({
        "s": "text", "empty": "", "n": 2, "f": 2.0, "neg": -3, "big": 18446744073709551615,
        "obj": {}, "results": [{"id": 1}, {"id": 2}]
    })");
    EXPECT_EQ(json_str(v, "s"), "text");
    EXPECT_EQ(json_str(v, "n"), "");
    EXPECT_EQ(json_str(v, "missing"), "");
    EXPECT_EQ(json_opt_str(v, "s"), "text");
    EXPECT_FALSE(json_opt_str(v, "empty"));
    EXPECT_FALSE(json_opt_str(v, "obj"));

    EXPECT_EQ(json_num(v, "n"), 2.0);
    EXPECT_EQ(json_num(v, "f"), 2.0);
    EXPECT_EQ(json_num(v, "neg"), -3.0);
    EXPECT_FALSE(json_num(v, "s"));

    EXPECT_EQ(json_int(v, "n"), 2);
    EXPECT_EQ(json_int(v, "neg"), -3);
    EXPECT_FALSE(json_int(v, "f"));
    EXPECT_FALSE(json_int(v, "big"));
    EXPECT_FALSE(json_int(v, "s"));

    ASSERT_EQ(json_results(v).size(), 2u);
    EXPECT_EQ(json_results(v)[1]["id"], 2);
    EXPECT_TRUE(json_results(core::Json::parse(R"({"results": {}})")).empty());

    // A value that is no object has no fields.
    const core::Json list = core::Json::parse(R"([{"s": "x"}])");
    EXPECT_EQ(json_str(list, "s"), "");
    EXPECT_FALSE(json_num(list, "s"));
    EXPECT_TRUE(json_results(list).empty());
}

using core::Json;
using test::HttpAnswer;
using test::HttpRequest;

template <class T>
std::string error_of(const std::expected<T, std::string>& result) {
    return result ? std::string("(no error)") : result.error();
}

std::uint16_t port_of(const std::string& base) {
    return static_cast<std::uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));
}

Json item_of(std::string_view id, Json connector) {
    Json item = {{"id", id}, {"status", "UPDATED"}};
    if (!connector.is_null()) item["connector"] = std::move(connector);
    return item;
}

Json accounts_of(std::vector<std::pair<std::string, std::string>> names) {
    Json results = Json::array();
    for (auto& [marketing, name] : names) {
        Json a = {{"id", "acc-" + name}, {"type", "BANK"}, {"name", name}};
        if (!marketing.empty()) a["marketingName"] = marketing;
        results.push_back(std::move(a));
    }
    return {{"total", results.size()}, {"results", results}};
}

// The provider's host, over TLS, reaches a loopback server.
struct FinanceWorld {
    FinanceWorld()
        : front(port_of(server.base())),
          routes("TOVEL_TEST_HOST_ROUTES", "api.pluggy.ai=" + std::to_string(front.port()) +
                                               ",cdn.pluggy.ai=" + std::to_string(front.port())),
          root("TOVEL_TEST_CA_FILE", test::TlsFront::root_file()) {
        server.route("POST", "/auth", [this](const HttpRequest&) {
            return HttpAnswer::json(200, {{"apiKey", "key-" + std::to_string(++keys_made)}});
        });
    }
    ~FinanceWorld() {
        http->stop();
        host.stop();
    }

    template <class T>
    T run(asio::awaitable<T> scenario) {
        auto result = asio::co_spawn(io, std::move(scenario), asio::use_future);
        io.restart();
        io.run_for(std::chrono::seconds(60));
        if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the call did not finish";
            return T{};
        }
        return result.get();
    }
    std::expected<std::string, std::string> connect(std::string id, std::string secret,
                                                    std::string items) {
        return run(finance_connect(services, std::move(id), std::move(secret), std::move(items)));
    }
    std::expected<std::string, std::string> api_key() {
        return run(finance_api_key(*http, cache, *secrets));
    }
    void item(std::string_view id, Json connector, HttpAnswer accounts) {
        server.route("GET", "/items/" + std::string(id),
                     [answer = HttpAnswer::json(200, item_of(id, std::move(connector)))](
                         const HttpRequest&) { return answer; });
        account_answers[std::string(id)] = std::move(accounts);
        server.route("GET", "/accounts", [this](const HttpRequest& r) {
            const std::string id = r.target.substr(r.target.find("itemId=") + 7);
            auto it = account_answers.find(id);
            return it == account_answers.end() ? HttpAnswer::json(404, {{"message", "no"}})
                                               : it->second;
        });
    }
    std::optional<std::string> entry(std::string_view name) { return secrets->read_secret(name); }
    std::string banks() { return settings->snapshot().financeBanks; }

    test::TempEnv env;
    test::LoopbackServer server;
    test::TlsFront front;
    test::ScopedEnv routes;
    test::ScopedEnv root;
    int keys_made = 0;
    std::map<std::string, HttpAnswer> account_answers;
    platform::fake::FakeCredentials store;
    std::shared_ptr<secrets::Secrets> secrets = std::make_shared<secrets::Secrets>(store);
    std::shared_ptr<settings::SettingsStore> settings =
        std::make_shared<settings::SettingsStore>(settings::Settings{});
    test::FakeHost host;
    asio::io_context io;
    std::shared_ptr<core::http::Client> http = std::make_shared<core::http::Client>();
    std::shared_ptr<local_ai::testkit::ManualClock> clock =
        std::make_shared<local_ai::testkit::ManualClock>();
    ApiKeyCache cache{clock};
    InstitutionCache institutions{clock};
    FinanceServices services{http,  secrets, settings,    host, io.get_executor(),
                             cache, clock,   institutions};
};

const std::string kItemA(kA), kItemB(kB);
const Json kNubank = {{"id", 212}, {"name", "Nubank"}, {"primaryColor", "820AD1"}};

TEST(FinanceConnect, StoresTheClientAndItemsAndNamesTheBanks) {
    FinanceWorld w;
    w.item(kItemA, kNubank, HttpAnswer::json(200, accounts_of({{"", "Conta"}})));
    // An item whose accounts fail still connects under its connector's name.
    w.item(kItemB, kNubank, HttpAnswer::json(500, {{"message", "down"}}));

    auto banks =
        w.connect("  client-1 ", "\tsecret-1\n", "'" + kItemA + "'\n" + kItemA + "; " + kItemB);
    ASSERT_TRUE(banks) << banks.error();
    EXPECT_EQ(*banks, "Nubank, Nubank");
    EXPECT_EQ(w.entry(kClientIdEntry), "client-1");
    EXPECT_EQ(w.entry(kClientSecretEntry), "secret-1");
    EXPECT_EQ(w.entry(kItemsEntry), kItemA + "," + kItemB);
    EXPECT_EQ(stored_item_ids(*w.secrets), (Ids{kItemA, kItemB}));
    EXPECT_EQ(w.banks(), "Nubank, Nubank");
    auto changed = w.host.wait_for("settings-changed", 5s);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->payload["financeBanks"], "Nubank, Nubank");

    const auto auth = w.server.requests_to("/auth");
    ASSERT_EQ(auth.size(), 1u);
    EXPECT_EQ(auth[0].json(), (Json{{"clientId", "client-1"}, {"clientSecret", "secret-1"}}));
    const auto accounts = w.server.requests_to("/accounts");
    ASSERT_EQ(accounts.size(), 2u);
    EXPECT_EQ(accounts[0].target, "/accounts?itemId=" + kItemA);
    EXPECT_EQ(accounts[1].header("X-API-KEY"), "key-1");
    const auto lines = test::log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "finance: connected (2 item(s))"), lines.end());

    // The key of the connection is the cached one.
    EXPECT_EQ(w.api_key(), "key-1");
    EXPECT_EQ(w.keys_made, 1);
}

TEST(FinanceConnect, LabelsFromAccountsOrNone) {
    const struct {
        Json connector;
        Json accounts;
        std::string banks;
    } cases[] = {
        {{{"name", "MeuPluggy"}}, accounts_of({{"", "Cartão"}, {"", "Conta Itaú"}}), "Itaú"},
        {{{"name", "MeuPluggy"}}, accounts_of({{"Ultravioleta", "Cartão"}}), "Nubank"},
        {{{"name", "MeuPluggy"}}, accounts_of({{"", "conta corrente"}}), "Conta corrente"},
        {Json(), accounts_of({}), "Pluggy"},
        {{{"name", ""}}, accounts_of({{"", ""}}), "Pluggy"},
    };
    for (const auto& c : cases) {
        FinanceWorld w;
        w.item(kItemA, c.connector, HttpAnswer::json(200, c.accounts));
        EXPECT_EQ(w.connect("id", "secret", kItemA), c.banks) << c.connector.dump();
        EXPECT_EQ(w.banks(), c.banks);
    }
}

TEST(FinanceConnect, FailuresStoreNothing) {
    const struct {
        std::string id;
        std::string items;
        HttpAnswer auth;
        HttpAnswer item;
        std::string error;
        bool asks;  // whether the provider is asked at all
    } cases[] = {
        {" \t ", kItemA, {}, {}, "auth", false},
        {"id", "0a1b2c3d4-e5f-6789-abcd-ef0123456789, nothing", {}, {}, "badItems", false},
        {"id", kItemA, HttpAnswer::json(401, {}), {}, "auth", true},
        {"id", kItemA, HttpAnswer::json(403, {}), {}, "auth", true},
        {"id", kItemA, HttpAnswer::json(402, {{"message", "pay"}}), {}, "api: HTTP 402 pay", true},
        {"id", kItemA, HttpAnswer::json(200, {{"apiKey", ""}}), {}, "api: no apiKey", true},
        {"id", kItemA, HttpAnswer::json(200, Json::array()), {}, "api: no apiKey", true},
        {"id", kItemA, HttpAnswer::json(200, {{"apiKey", "k"}}),
         HttpAnswer::json(404, {{"message", "Item not found"}}), "item: " + kItemA, true},
        {"id", kItemA, HttpAnswer::json(200, {{"apiKey", "k"}}), HttpAnswer::json(401, {}), "auth",
         true},
        {"id", kItemA, HttpAnswer::json(200, {{"apiKey", "k"}}),
         HttpAnswer::text(200, "<html>", "text/html"), "", true},
        {"id", kItemA, HttpAnswer::of(HttpAnswer::Mode::reset), {}, "", true},
    };
    for (const auto& c : cases) {
        FinanceWorld w;
        w.server.route("POST", "/auth", [&](const HttpRequest&) { return c.auth; });
        w.server.route("GET", "/items/" + kItemA, [&](const HttpRequest&) { return c.item; });
        auto banks = w.connect(c.id, "secret", c.items);
        ASSERT_FALSE(banks) << c.error;
        if (c.error.empty()) {
            EXPECT_TRUE(banks.error().starts_with("api: ")) << banks.error();
        } else {
            EXPECT_EQ(banks.error(), c.error);
        }
        EXPECT_EQ(w.server.requests().empty(), !c.asks) << c.error;
        EXPECT_FALSE(w.entry(kClientIdEntry));
        EXPECT_FALSE(w.entry(kItemsEntry));
        EXPECT_EQ(w.banks(), "");
        EXPECT_FALSE(w.host.wait_for("settings-changed", 0ms));
        const auto lines = test::log_lines();
        EXPECT_EQ(lines.back(), "finance: connect failed (" + banks.error() + ")");
    }
}

TEST(FinanceConnect, UnreachableProviderIsOffline) {
    FinanceWorld w;
    test::LoopbackSocket closed(-1);
    test::ScopedEnv nowhere("TOVEL_TEST_HOST_ROUTES",
                            "api.pluggy.ai=" + std::to_string(ntohs(closed.address.sin_port)));
    EXPECT_EQ(error_of(w.connect("id", "secret", kItemA)), "offline");
    EXPECT_FALSE(w.entry(kItemsEntry));
}

TEST(FinanceConnect, KeyRenewedAfterItsLifeAndDroppedByA401) {
    FinanceWorld w;
    EXPECT_EQ(error_of(w.api_key()), "none");
    EXPECT_EQ(w.keys_made, 0);
    w.item(kItemA, kNubank, HttpAnswer::json(200, accounts_of({})));
    ASSERT_TRUE(w.connect("id", "secret", kItemA));

    w.clock->advance(5'999s);
    EXPECT_EQ(w.api_key(), "key-1");
    w.clock->advance(1s);
    EXPECT_EQ(w.api_key(), "key-2");
    EXPECT_EQ(w.server.requests_to("/auth").back().json()["clientSecret"], "secret");

    w.server.route("GET", "/items/" + kItemA,
                   [](const HttpRequest&) { return HttpAnswer::json(401, {}); });
    auto item = w.run(finance_get(*w.http, w.cache, "key-2", "items/" + kItemA));
    EXPECT_EQ(error_of(item), "auth");
    EXPECT_FALSE(w.cache.fresh());
    EXPECT_EQ(w.api_key(), "key-3");
}

TEST(FinanceConnect, DisconnectForgetsEverything) {
    FinanceWorld w;
    w.item(kItemA, kNubank, HttpAnswer::json(200, accounts_of({})));
    ASSERT_TRUE(w.connect("id", "secret", kItemA));
    w.host.clear_events();

    const auto rows = finance_command_rows(std::make_shared<FinanceServices>(w.services));
    auto done = test::invoke(rows, "finance_disconnect");
    ASSERT_TRUE(done) << done.error();
    EXPECT_TRUE(done->is_null());
    for (auto entry : {kClientIdEntry, kClientSecretEntry, kItemsEntry})
        EXPECT_FALSE(w.entry(entry)) << entry;
    EXPECT_TRUE(stored_item_ids(*w.secrets).empty());
    EXPECT_EQ(w.banks(), "");
    auto changed = w.host.wait_for("settings-changed", 5s);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->payload["financeBanks"], "");
    EXPECT_FALSE(w.cache.fresh());
    EXPECT_EQ(error_of(w.api_key()), "none");
    EXPECT_EQ(test::log_lines().back(), "finance: disconnected");
}

// The snapshot's world: a stored client and items, and the provider's answers.
struct SnapshotWorld : FinanceWorld {
    SnapshotWorld() {
        (void)secrets->write_secret(kClientIdEntry, "id");
        (void)secrets->write_secret(kClientSecretEntry, "secret");
        (void)secrets->write_secret(kItemsEntry, kItemA + "," + kItemB);
        route_list("/bills", "accountId", bills);
        route_list("/investments", "itemId", investments);
        server.route("GET", "/v2/transactions", [this](const HttpRequest& r) {
            std::lock_guard lock(m);
            auto& pages = transactions[query_value(r.target, "accountId")];
            const std::size_t at = ++pages_asked[query_value(r.target, "accountId")] - 1;
            return at < pages.size() ? pages[at] : HttpAnswer::json(500, {{"message", "no page"}});
        });
    }
    static std::string query_value(const std::string& target, const std::string& key) {
        auto at = target.find(key + "=");
        if (at == std::string::npos) return "";
        auto end = target.find('&', at);
        return target.substr(at + key.size() + 1, end == std::string::npos
                                                      ? std::string::npos
                                                      : end - at - key.size() - 1);
    }
    void route_list(std::string path, std::string key, std::map<std::string, HttpAnswer>& answers) {
        server.route("GET", path, [this, key, &answers](const HttpRequest& r) {
            std::lock_guard lock(m);
            auto it = answers.find(query_value(r.target, key));
            return it == answers.end() ? HttpAnswer::json(200, {{"results", Json::array()}})
                                       : it->second;
        });
    }
    std::expected<Json, std::string> snapshot(std::string from = "2026-11-01") {
        return run(finance_snapshot(services, std::move(from)));
    }
    std::mutex m;
    std::map<std::string, HttpAnswer> bills, investments;
    std::map<std::string, std::vector<HttpAnswer>> transactions;
    std::map<std::string, std::size_t> pages_asked;
};

HttpAnswer page(Json results, Json next = nullptr) {
    return HttpAnswer::json(200, {{"results", std::move(results)}, {"next", std::move(next)}});
}

TEST(FinanceSnapshot, ReadsEveryBankIntoTheRecord) {
    SnapshotWorld w;
    Json item = item_of(kItemA, kNubank);
    item["lastUpdatedAt"] = "2026-12-01T10:00:00.000Z";
    w.server.route("GET", "/items/" + kItemA,
                   [item](const HttpRequest&) { return HttpAnswer::json(200, item); });
    w.server.route("GET", "/items/" + kItemB, [](const HttpRequest&) {
        return HttpAnswer::json(404, {{"message", "gone"}});
    });
    w.account_answers[kItemA] = HttpAnswer::json(200, {{"results",
                                                        {{{"id", "chk"},
                                                          {"type", "BANK"},
                                                          {"subtype", "CHECKING_ACCOUNT"},
                                                          {"name", "Conta"},
                                                          {"number", "123"},
                                                          {"balance", 10.5},
                                                          {"currencyCode", "BRL"}},
                                                         {{"id", "card"},
                                                          {"type", "CREDIT"},
                                                          {"name", "Cartão"},
                                                          {"marketingName", "Ultravioleta"},
                                                          {"creditData",
                                                           {{"creditLimit", 5000},
                                                            {"brand", "MASTERCARD"},
                                                            {"balanceDueDate", "2026-12-10"},
                                                            {"minimumPayment", "x"}}}}}}});
    w.server.route("GET", "/accounts", [&w](const HttpRequest& r) {
        return w.account_answers.at(SnapshotWorld::query_value(r.target, "itemId"));
    });
    w.bills["card"] = HttpAnswer::json(200, {{"results",
                                              {{{"id", "b1"},
                                                {"dueDate", "2026-12-10"},
                                                {"totalAmount", 321.5},
                                                {"billClosingDate", "2026-12-01"}}}}});
    w.investments[kItemA] = HttpAnswer::json(
        200, {{"results", {{{"id", "i1"}, {"name", "CDB"}, {"type", "FIXED_INCOME"}}}}});
    w.transactions["chk"] = {page({{{"id", "t1"},
                                    {"date", "2026-12-02"},
                                    {"description", "Pix"},
                                    {"amount", -20},
                                    {"type", "DEBIT"},
                                    {"status", "POSTED"},
                                    {"operationType", "PIX"}}})};
    auto card_tx = [](std::string id, Json meta) {
        return Json{{"id", id}, {"amount", 1.25}, {"type", "DEBIT"}, {"creditCardMetadata", meta}};
    };
    w.transactions["card"] = {page(
        {card_tx("c1", {{"installmentNumber", 1}, {"totalInstallments", 1}}),
         card_tx("c2", {{"installmentNumber", 2}, {"totalInstallments", 12}, {"billId", "b1"}}),
         card_tx("c3", {{"installmentNumber", 2.0}, {"totalInstallments", 12}}),
         card_tx("c4", {{"installmentNumber", 0}, {"totalInstallments", 2}}),
         Json{{"id", "c5"}, {"creditCardMetadata", "x"}}})};

    auto snap = w.snapshot();
    ASSERT_TRUE(snap) << snap.error();
    const Json expected = Json::parse(R"({"banks":[
      {"itemId":"ITEM_A","name":"Nubank","color":"#820AD1","logo":null,"status":"UPDATED",
       "syncedAt":"2026-12-01T10:00:00.000Z","error":null,
       "accounts":[
        {"id":"chk","kind":"BANK","subtype":"CHECKING_ACCOUNT","name":"Conta","number":"123",
         "balance":10.5,"currency":"BRL","credit":null,"bills":[],
         "transactions":[{"id":"t1","date":"2026-12-02","description":"Pix","amount":-20.0,
           "kind":"DEBIT","status":"POSTED","category":null,"instalment":null,"bill":null,
           "operation":"PIX"}]},
        {"id":"card","kind":"CREDIT","subtype":"","name":"Ultravioleta","number":"",
         "balance":0.0,"currency":"BRL",
         "credit":{"limit":5000.0,"available":null,"dueDate":"2026-12-10","closeDate":null,
                   "minimum":null,"brand":"MASTERCARD"},
         "bills":[{"id":"b1","dueDate":"2026-12-10","closeDate":"2026-12-01","total":321.5,
                   "minimum":null}],
         "transactions":[
          {"id":"c1","date":"","description":"","amount":1.25,"kind":"DEBIT","status":null,
           "category":null,"instalment":null,"bill":null,"operation":null},
          {"id":"c2","date":"","description":"","amount":1.25,"kind":"DEBIT","status":null,
           "category":null,"instalment":"2/12","bill":"b1","operation":null},
          {"id":"c3","date":"","description":"","amount":1.25,"kind":"DEBIT","status":null,
           "category":null,"instalment":null,"bill":null,"operation":null},
          {"id":"c4","date":"","description":"","amount":1.25,"kind":"DEBIT","status":null,
           "category":null,"instalment":"0/2","bill":null,"operation":null},
          {"id":"c5","date":"","description":"","amount":0.0,"kind":"","status":null,
           "category":null,"instalment":null,"bill":null,"operation":null}]}],
       "investments":[{"id":"i1","name":"CDB","kind":"FIXED_INCOME","balance":0.0}]},
      {"itemId":"ITEM_B","name":"","color":"","logo":null,"status":"","syncedAt":null,
       "error":"notFound","accounts":[],"investments":[]}]})");
    std::string text = expected.dump();
    for (auto [from, to] : {std::pair{"ITEM_A", kItemA}, std::pair{"ITEM_B", kItemB}})
        text.replace(text.find(from), 6, to);
    EXPECT_EQ(core::json_text(*snap), core::json_text(Json::parse(text)));
    // Only the credit account's bills are asked for, with the day as given.
    ASSERT_EQ(w.server.requests_to("/bills").size(), 1u);
    EXPECT_EQ(w.server.requests_to("/v2/transactions")[0].target,
              "/v2/transactions?accountId=chk&dateFrom=2026-11-01");
}

TEST(FinanceSnapshot, WholeCommandErrors) {
    {
        FinanceWorld empty;
        EXPECT_EQ(error_of(empty.run(finance_snapshot(empty.services, "2026-11-01"))), "none");
    }
    for (std::string from : {"2026-11-1", "2026-11-011"}) {
        SnapshotWorld w;
        EXPECT_EQ(error_of(w.snapshot(from)), "api: bad date");
        EXPECT_TRUE(w.server.requests().empty());
    }
    // A 401 on the second item's accounts ends everything, the first bank read.
    SnapshotWorld w;
    w.item(kItemA, kNubank, HttpAnswer::json(200, accounts_of({})));
    w.item(kItemB, kNubank, HttpAnswer::json(401, {}));
    EXPECT_EQ(error_of(w.snapshot()), "auth");
    EXPECT_FALSE(w.cache.fresh());
}

TEST(FinanceSnapshot, FailedAccountsMarkOnlyTheirBank) {
    SnapshotWorld w;
    w.item(kItemA, kNubank, HttpAnswer::json(500, {{"message", "down"}}));
    w.item(kItemB, {{"name", "Inter"}}, HttpAnswer::json(200, accounts_of({})));
    auto snap = w.snapshot("not a day!");
    ASSERT_TRUE(snap) << snap.error();
    EXPECT_EQ((*snap)["banks"][0]["error"], "api: HTTP 500 down");
    EXPECT_EQ((*snap)["banks"][0]["name"], "");
    EXPECT_EQ((*snap)["banks"][1]["error"], nullptr);
    EXPECT_EQ((*snap)["banks"][1]["name"], "Inter");
    EXPECT_EQ((*snap)["banks"][1]["color"], "#FF7A00");
}

TEST(FinanceSnapshot, TransactionsFollowTheCursorForAtMostEightPages) {
    const std::string next = "https://api.pluggy.ai/v2/transactions?x=1&after=abc%3D";
    const struct {
        std::vector<HttpAnswer> pages;
        std::size_t asked;
        std::size_t kept;
        bool logged;
    } cases[] = {
        {{page({{{"id", "1"}}}, next), page({{{"id", "2"}}})}, 2, 2, false},
        {{page({{{"id", "1"}}}, "https://api.pluggy.ai/v2/transactions")}, 1, 1, false},
        {std::vector<HttpAnswer>(12, page({{{"id", "n"}}}, next)), 8, 8, false},
        {{page({{{"id", "1"}}}, next), page({{{"id", "2"}}}, next),
          HttpAnswer::json(500, {{"message", "boom"}})},
         3,
         0,
         true},
    };
    for (const auto& c : cases) {
        SnapshotWorld w;
        (void)w.secrets->write_secret(kItemsEntry, kItemA);
        w.item(kItemA, kNubank, HttpAnswer::json(200, accounts_of({{"", "chk"}})));
        w.transactions["acc-chk"] = c.pages;
        auto snap = w.snapshot();
        ASSERT_TRUE(snap) << snap.error();
        const auto asked = w.server.requests_to("/v2/transactions");
        ASSERT_EQ(asked.size(), c.asked);
        if (c.asked > 1) {
            EXPECT_EQ(asked[1].target,
                      "/v2/transactions?accountId=acc-chk&dateFrom=2026-11-01&after=abc%3D");
        }
        EXPECT_EQ((*snap)["banks"][0]["accounts"][0]["transactions"].size(), c.kept);
        const auto lines = test::log_lines();
        const auto failed = std::count(lines.begin(), lines.end(),
                                       "finance: transactions failed (api: HTTP 500 boom)");
        EXPECT_EQ(failed, c.logged ? 1 : 0);
    }
}

TEST(FinanceSnapshot, NextCursor) {
    const struct {
        Json answer;
        std::optional<std::string> cursor;
    } cases[] = {
        {{{"next", "https://h/p?x=1&after=abc%3D"}}, "abc="},
        {{{"next", "https://h/p?after=a+b%2Fc%zz&after=second"}}, "a+b/c%zz"},
        {{{"next", "https://h/p?xafter=1&after=%C3%A9"}}, "é"},
        {{{"next", "https://h/p?after=%FF"}}, std::nullopt},
        {{{"next", "https://h/p?after="}}, std::nullopt},
        {{{"next", "https://h/p?x=1"}}, std::nullopt},
        {{{"next", "https://h/p/after=1"}}, std::nullopt},
        {{{"next", nullptr}}, std::nullopt},
        {Json::array(), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(next_cursor(c.answer), c.cursor) << c.answer.dump();
}

Institution institution(std::string name, std::string type, std::string image = "x") {
    return {std::move(name), std::move(type), std::move(image), ""};
}

TEST(FinanceLogos, TheInstitutionThatStandsForABank) {
    const struct {
        std::string bank;
        std::vector<Institution> list;
        std::optional<std::size_t> chosen;
    } cases[] = {
        {"Nubank",
         {institution("Nubank Empresas", "BUSINESS_BANK"), institution("Nubank", "PERSONAL_BANK")},
         1},
        {"Nubank", {institution("Nubank Empresas", "BUSINESS_BANK")}, 0},
        // By alias: another name of the same row matches, another row does not.
        {"Nubank", {institution("Nu Pagamentos S.A.", "PERSONAL_BANK")}, 0},
        {"Nubank", {institution("Inter", "PERSONAL_BANK")}, std::nullopt},
        // Only entries with an image count.
        {"Nubank",
         {institution("Nubank", "PERSONAL_BANK", ""), institution("Nubank PJ", "BUSINESS_BANK")},
         1},
        // The shorter name on equal scores, the later entry on equal keys.
        {"Itaú",
         {institution("Itaú Unibanco", "PERSONAL_BANK"), institution("Itaú", "PERSONAL_BANK")},
         1},
        {"Itaú", {institution("Itaú", "PERSONAL_BANK"), institution("Itaú", "PERSONAL_BANK")}, 1},
        // Without an alias only the very same words match.
        {"Banco Fictício", {institution("Banco Fictício S.A.", "PERSONAL_BANK")}, std::nullopt},
        {"Banco Fictício",
         {institution("Banco Fictício S.A.", "PERSONAL_BANK"), institution("BANCO FICTICIO", "")},
         1},
        {"---", {institution("---", "PERSONAL_BANK")}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(matching_institution(c.bank, c.list), c.chosen)
            << c.bank << " " << c.list[0].name;
}

TEST(FinanceLogos, AddressesAndSlugs) {
    const struct {
        std::string address;
        bool allowed;
    } cases[] = {
        {"https://cdn.pluggy.ai/assets/connector-icons/212.svg", true},
        {"https://pluggy.ai/logo.png", true},
        {"https://CDN.Pluggy.AI/logo.png", true},
        {"http://cdn.pluggy.ai/logo.png", false},
        {"https://notpluggy.ai/logo.png", false},
        {"https://pluggy.ai.example.com/logo.png", false},
        {"https://example.com/cdn.pluggy.ai/logo.png", false},
        {"ftp://cdn.pluggy.ai/logo.png", false},
        {"not an address", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(logo_address_allowed(c.address), c.allowed) << c.address;

    EXPECT_EQ(bank_slug("Banco do Brasil"), "banco-do-brasil");
    EXPECT_EQ(bank_slug("Itaú Unibanco S.A."), "itau-unibanco-s-a");
    EXPECT_EQ(bank_slug("— / —"), "");
    EXPECT_EQ(logo_data_address("image/png", "PNG1"), "data:image/png;base64,UE5HMQ==");
}

// A snapshot of one Nubank item whose institution's image lies at kLogoPath.
struct LogoWorld : SnapshotWorld {
    static constexpr const char* kLogoPath = "/assets/nubank.png";
    LogoWorld() {
        (void)secrets->write_secret(kItemsEntry, kItemA);
        item(kItemA, kNubank, HttpAnswer::json(200, accounts_of({})));
        connectors(
            Json::array({connector("Nubank", std::string("https://cdn.pluggy.ai") + kLogoPath)}));
    }
    static Json connector(std::string name, std::string image, std::string colour = "") {
        return {{"id", 1},
                {"name", std::move(name)},
                {"type", "PERSONAL_BANK"},
                {"imageUrl", std::move(image)},
                {"primaryColor", std::move(colour)}};
    }
    void connectors(Json results, Json total = 1) {
        Json page = {{"results", std::move(results)}, {"page", 1}};
        if (!total.is_null()) page["totalPages"] = std::move(total);
        server.route("GET", "/connectors",
                     [page](const HttpRequest&) { return HttpAnswer::json(200, page); });
    }
    void logo(HttpAnswer answer) {
        server.route("GET", kLogoPath, [answer](const HttpRequest&) { return answer; });
    }
    std::filesystem::path folder() const {
        return env.localappdata() / "br.haldenvoss.tovel" / "banks";
    }
    Json first_bank() {
        auto snap = snapshot();
        if (!snap) {
            ADD_FAILURE() << snap.error();
            return Json();
        }
        return (*snap)["banks"][0];
    }
};

HttpAnswer image(std::string bytes, std::string type = "image/png") {
    return HttpAnswer::text(200, std::move(bytes), std::move(type));
}

HttpAnswer moved(std::string to) {
    HttpAnswer a = image("", "text/html");
    a.status = 302;
    a.headers.emplace_back("Location", std::move(to));
    return a;
}

TEST(FinanceLogos, DownloadedOnceFromTheProviderAndKept) {
    const std::string big(kLogoLimit + 1, 'x'), limit(kLogoLimit, 'y');
    const struct {
        HttpAnswer answer;
        std::string logo;  // "" for none
        std::string file;  // the file kept, "" for none
    } cases[] = {
        {image("PNG1"), "data:image/png;base64,UE5HMQ==", "nubank.png"},
        {image("<svg/>", "Image/SVG+XML; charset=utf-8"), "data:image/svg+xml;base64,PHN2Zy8+",
         "nubank.svg"},
        {image(limit, "image/webp"), logo_data_address("image/webp", limit), "nubank.webp"},
        {moved("https://cdn.pluggy.ai/other.png"), "", ""},
        {image("<html></html>", "text/html"), "", ""},
        {image("GIF89a", "image/gif"), "", ""},
        {image(big), "", ""},
        {image(""), "", ""},
        {HttpAnswer::json(404, {{"message", "gone"}}), "", ""},
    };
    for (const auto& c : cases) {
        LogoWorld w;
        w.logo(c.answer);
        const Json bank = w.first_bank();
        if (c.logo.empty()) {
            EXPECT_TRUE(bank["logo"].is_null()) << c.answer.status << " " << c.answer.body.size();
            EXPECT_FALSE(std::filesystem::exists(w.folder()));
        } else {
            EXPECT_EQ(bank["logo"], c.logo);
            EXPECT_EQ(test::list_dir(w.folder()), std::vector<std::string>{c.file});
            EXPECT_EQ(test::read_file(w.folder() / c.file), c.answer.body);
        }
        const auto asked = w.server.requests_to(LogoWorld::kLogoPath);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_FALSE(asked[0].header("X-API-KEY"));
        EXPECT_EQ(asked[0].header("Host"), "cdn.pluggy.ai");
    }
}

TEST(FinanceLogos, TheKeptFileComesFirstAndOnlyAllowedAddressesAreAsked) {
    {
        // A kept png wins over the svg the institution now publishes.
        LogoWorld w;
        w.connectors(Json::array({LogoWorld::connector("Nubank", "https://cdn.pluggy.ai/n.svg")}));
        test::write_file(w.folder() / "nubank.png", "OLD");
        EXPECT_EQ(w.first_bank()["logo"], "data:image/png;base64,T0xE");
        EXPECT_TRUE(w.server.requests_to("/n.svg").empty());
    }
    for (std::string address : {"http://cdn.pluggy.ai/assets/nubank.png",
                                "https://cdn.pluggy.ai.example/assets/nubank.png"}) {
        LogoWorld w;
        w.connectors(Json::array({LogoWorld::connector("Nubank", address)}));
        w.logo(image("PNG1"));
        EXPECT_TRUE(w.first_bank()["logo"].is_null()) << address;
        EXPECT_TRUE(w.server.requests_to(LogoWorld::kLogoPath).empty()) << address;
    }
    {
        // A logo that cannot be kept is shown all the same.
        LogoWorld w;
        w.logo(image("PNG1"));
        test::write_file(w.folder(), "a file where the folder would be");
        EXPECT_EQ(w.first_bank()["logo"], "data:image/png;base64,UE5HMQ==");
        const auto lines = test::log_lines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) {
                                    return l.starts_with("finance: could not keep a logo (");
                                }),
                  1);
    }
}

TEST(FinanceLogos, ColoursFromTheInstitutionOnlyWhereTheBankHasNone) {
    LogoWorld w;
    (void)w.secrets->write_secret(kItemsEntry, kItemA + "," + kItemB);
    w.item(kItemB, {{"name", "Banco Fictício"}}, HttpAnswer::json(200, accounts_of({})));
    w.connectors(Json::array(
        {LogoWorld::connector("Nubank", "https://cdn.pluggy.ai/n.png", "000000"),
         LogoWorld::connector("Banco Ficticio", "https://cdn.pluggy.ai/f.png", "#12ab34")}));
    auto snap = w.snapshot();
    ASSERT_TRUE(snap) << snap.error();
    EXPECT_EQ((*snap)["banks"][0]["color"], "#820AD1");
    EXPECT_EQ((*snap)["banks"][1]["color"], "#12ab34");
}

TEST(FinanceLogos, InstitutionPagesAndTheirDayLongCache) {
    const struct {
        Json total;
        std::size_t asked;
    } cases[] = {{3, 3}, {25, 10}, {nullptr, 1}, {0, 1}, {2.0, 1}, {"3", 1}};
    for (const auto& c : cases) {
        LogoWorld w;
        w.logo(image("PNG1"));
        w.connectors(Json::array({LogoWorld::connector("Nubank",
                                                       "https://cdn.pluggy.ai/assets/nubank.png")}),
                     c.total);
        ASSERT_FALSE(w.first_bank().is_null());
        const auto asked = w.server.requests_to("/connectors");
        ASSERT_EQ(asked.size(), c.asked) << c.total.dump();
        EXPECT_EQ(asked.back().target, "/connectors?countries=BR&page=" + std::to_string(c.asked));
    }

    LogoWorld w;
    w.logo(image("PNG1"));
    ASSERT_FALSE(w.first_bank()["logo"].is_null());
    w.clock->advance(86'399s);
    ASSERT_FALSE(w.first_bank()["logo"].is_null());
    EXPECT_EQ(w.server.requests_to("/connectors").size(), 1u);
    w.clock->advance(1s);
    // A day later the list is fetched again; a failed fetch gives no logo, not
    // even from the kept file, and the stale list is not used.
    w.server.route("GET", "/connectors", [](const HttpRequest&) {
        return HttpAnswer::json(500, {{"message", "down"}});
    });
    EXPECT_TRUE(w.first_bank()["logo"].is_null());
    EXPECT_TRUE(w.first_bank()["logo"].is_null());
    EXPECT_EQ(w.server.requests_to("/connectors").size(), 3u);
    const auto lines = test::log_lines();
    EXPECT_EQ(
        std::count(lines.begin(), lines.end(), "finance: institutions failed (api: HTTP 500 down)"),
        2);
}

TEST(FinanceLogos, APageFailingLaterKeepsTheEarlierPages) {
    LogoWorld w;
    w.logo(image("PNG1"));
    Json first = {
        {"results",
         Json::array({LogoWorld::connector("Nubank", "https://cdn.pluggy.ai/assets/nubank.png")})},
        {"totalPages", 3}};
    w.server.route("GET", "/connectors", [first](const HttpRequest& r) {
        return r.target.ends_with("page=1") ? HttpAnswer::json(200, first)
                                            : HttpAnswer::json(401, {});
    });
    EXPECT_FALSE(w.first_bank()["logo"].is_null());
    EXPECT_EQ(w.server.requests_to("/connectors").size(), 2u);
    EXPECT_FALSE(w.cache.fresh());  // the 401 dropped the key
}

TEST(FinanceLogos, NoNamedBankAsksForNothing) {
    LogoWorld w;
    w.server.route("GET", "/items/" + kItemA,
                   [](const HttpRequest&) { return HttpAnswer::json(404, {}); });
    EXPECT_EQ(w.first_bank()["error"], "notFound");
    EXPECT_TRUE(w.server.requests_to("/connectors").empty());
}

// One named answer of a fixture file, written from the provider's documentation
// and checked against its SDK's typings (api_fixtures_typecheck).
Json pluggy_fixture(const std::string& file, const std::string& name) {
    const auto all =
        core::parse_json(test::read_file(std::filesystem::path(TOVEL_API_FIXTURES) / file));
    if (!all || !all->contains(name)) {
        ADD_FAILURE() << file << " has no " << name;
        return Json();
    }
    return (*all)[name];
}

TEST(FinanceSnapshot, ReadsTheProvidersDocumentedAnswers) {
    SnapshotWorld w;
    (void)w.secrets->write_secret(kItemsEntry, kItemA);
    const std::string card = "c0ffee00-0000-4000-8000-000000000002";
    w.server.route("GET", "/items/" + kItemA, [](const HttpRequest&) {
        return HttpAnswer::json(200, pluggy_fixture("pluggy-items.json", "nubank"));
    });
    w.server.route("GET", "/accounts", [](const HttpRequest&) {
        return HttpAnswer::json(200, pluggy_fixture("pluggy-accounts.json", "nubank"));
    });
    w.bills[card] = HttpAnswer::json(200, pluggy_fixture("pluggy-bills.json", "card"));
    w.investments[kItemA] =
        HttpAnswer::json(200, pluggy_fixture("pluggy-investments.json", "nubank"));
    w.transactions["c0ffee00-0000-4000-8000-000000000001"] = {page(Json::array())};
    w.transactions[card] = {
        HttpAnswer::json(200, pluggy_fixture("pluggy-transactions.json", "card-first")),
        HttpAnswer::json(200, pluggy_fixture("pluggy-transactions.json", "card-last"))};
    w.server.route("GET", "/connectors", [](const HttpRequest&) {
        return HttpAnswer::json(200, pluggy_fixture("pluggy-connectors.json", "nubank"));
    });
    w.server.route("GET", "/assets/connector-icons/212.svg",
                   [](const HttpRequest&) { return image("<svg/>", "image/svg+xml"); });

    auto snap = w.snapshot();
    ASSERT_TRUE(snap) << snap.error();
    const Json& bank = (*snap)["banks"][0];
    EXPECT_EQ(bank["name"], "Nubank");
    EXPECT_EQ(bank["color"], "#820AD1");
    EXPECT_EQ(bank["logo"], "data:image/svg+xml;base64,PHN2Zy8+");  // the personal bank's
    EXPECT_EQ(bank["syncedAt"], "2026-12-20T09:30:00.000Z");
    const Json& accounts = bank["accounts"];
    ASSERT_EQ(accounts.size(), 2u);
    EXPECT_EQ(accounts[0]["name"], "NuConta");
    EXPECT_EQ(accounts[0]["balance"], 1523.42);
    EXPECT_EQ(accounts[1]["credit"],
              Json::parse(R"({"limit":8000.0,"available":7187.6,"dueDate":"2027-01-10",
                              "closeDate":"2027-01-03","minimum":121.86,"brand":"MASTERCARD"})"));
    EXPECT_EQ(accounts[1]["bills"][0]["total"], 812.4);
    EXPECT_EQ(accounts[1]["bills"][0]["closeDate"], "2027-01-03T00:00:00.000Z");
    const Json& txs = accounts[1]["transactions"];
    ASSERT_EQ(txs.size(), 2u);
    EXPECT_EQ(txs[0]["instalment"], "2/6");
    EXPECT_EQ(txs[0]["bill"], "b111ed00-0000-4000-8000-000000000001");
    EXPECT_EQ(txs[0]["category"], "Groceries");
    EXPECT_EQ(txs[1]["instalment"], nullptr);
    EXPECT_TRUE(w.server.requests_to("/v2/transactions")
                    .back()
                    .target.ends_with("&after=eyJpZCI6IjdhMDAifQ%3D%3D"));
    EXPECT_EQ(bank["investments"][0]["balance"], 5000.25);
}

// Runs the refresh with the virtual clock stepped past its waits.
std::expected<Json, std::string> sync(FinanceWorld& w, SyncSkipList& skip) {
    auto result = asio::co_spawn(w.io, finance_sync(w.services, skip), asio::use_future);
    w.io.restart();
    std::thread runner([&w] { w.io.run_for(std::chrono::seconds(60)); });
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (result.wait_for(0ms) != std::future_status::ready &&
           std::chrono::steady_clock::now() < until)
        (void)w.clock->step(5s, 20ms);
    w.io.stop();
    runner.join();
    if (result.wait_for(0ms) != std::future_status::ready) {
        ADD_FAILURE() << "the refresh did not finish";
        return std::unexpected("unfinished");
    }
    return result.get();
}

struct SyncWorld : SnapshotWorld {
    SyncWorld() {
        for (const auto& id : {kItemA, kItemB}) {
            server.route("PATCH", "/items/" + id, [this, id](const HttpRequest&) {
                std::lock_guard lock(m);
                return patch.contains(id) ? patch.at(id) : HttpAnswer::json(200, {{"id", id}});
            });
            server.route("GET", "/items/" + id, [this, id](const HttpRequest&) {
                std::lock_guard lock(m);
                return HttpAnswer::json(200, {{"id", id}, {"status", status[id]}});
            });
        }
    }
    std::size_t patches(const std::string& id) { return server.requests_to("/items/" + id).size(); }
    std::map<std::string, HttpAnswer> patch;
    std::map<std::string, std::string> status;
};

TEST(FinanceSync, UpdatesThenPollsUntilDone) {
    SyncWorld w;
    w.status[kItemA] = "UPDATED";
    w.status[kItemB] = "LOGIN_ERROR";
    SyncSkipList skip;
    auto done = sync(w, skip);
    ASSERT_TRUE(done) << done.error();
    EXPECT_TRUE(done->is_null());
    const auto asked = w.server.requests_to("/items/" + kItemA);
    ASSERT_EQ(asked.size(), 2u);  // the update and one poll
    EXPECT_EQ(asked[0].method, "PATCH");
    EXPECT_EQ(asked[0].json(), Json::object());
    EXPECT_EQ(asked[0].header("X-API-KEY"), "key-1");
    EXPECT_EQ(asked[1].method, "GET");
    EXPECT_EQ(w.clock->now_ms(), 4'000u);
}

TEST(FinanceSync, UpdatingForEverEndsAfterTheLimit) {
    SyncWorld w;
    (void)w.secrets->write_secret(kItemsEntry, kItemA);
    w.status[kItemA] = "UPDATING";
    SyncSkipList skip;
    auto done = sync(w, skip);
    ASSERT_TRUE(done) << done.error();
    EXPECT_TRUE(done->is_null());
    EXPECT_EQ(w.clock->now_ms(), 152'000u);  // 38 polls, the last begun after 148 s
    EXPECT_EQ(w.patches(kItemA), 1u + 38u);
}

TEST(FinanceSync, RefusalsAndErrors) {
    {
        FinanceWorld empty;
        SyncSkipList skip;
        EXPECT_EQ(error_of(sync(empty, skip)), "none");
        EXPECT_TRUE(empty.server.requests().empty());
    }
    {
        // A 401 on the first item ends it before the second is asked.
        SyncWorld w;
        w.patch[kItemA] = HttpAnswer::json(401, {});
        SyncSkipList skip;
        EXPECT_EQ(error_of(sync(w, skip)), "auth");
        EXPECT_EQ(w.patches(kItemB), 0u);
        EXPECT_FALSE(w.cache.fresh());
    }
    // The aggregator's refusal is remembered; another 400 is asked again.
    SyncWorld w;
    w.patch[kItemA] =
        HttpAnswer::json(400, {{"message", "Items from MeuPluggy cannot be updated"}});
    w.patch[kItemB] = HttpAnswer::json(400, {{"message", "Item is already updating"}});
    SyncSkipList skip;
    for (int run = 0; run < 2; ++run) {
        auto done = sync(w, skip);
        ASSERT_TRUE(done) << done.error();
        EXPECT_TRUE(done->is_null());
    }
    EXPECT_EQ(w.patches(kItemA), 1u);
    EXPECT_EQ(w.patches(kItemB), 2u);
    EXPECT_TRUE(skip.contains(kItemA));
    EXPECT_FALSE(skip.contains(kItemB));
    const auto lines = test::log_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "finance: sync not started (api: HTTP 400 Item is already updating)"),
              2);
}

TEST(FinanceConnect, RequestsAreFinalAtARedirectAndEncodeTheirQuery) {
    const core::http::Request r =
        finance_request("GET", "transactions", {{"accountId", "a b"}, {"after", "abc="}});
    EXPECT_EQ(r.url, "https://api.pluggy.ai/transactions?accountId=a+b&after=abc%3D");
    EXPECT_FALSE(r.follow_redirects);
    EXPECT_EQ(r.timeout, std::chrono::milliseconds(30'000));
    EXPECT_EQ(finance_request("POST", "auth").url, "https://api.pluggy.ai/auth");
}

}  // namespace
}  // namespace tovel::organizer
