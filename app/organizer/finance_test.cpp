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
          routes("TOVEL_TEST_HOST_ROUTES", "api.pluggy.ai=" + std::to_string(front.port())),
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
    FinanceServices services{http, secrets, settings, host, io.get_executor(), cache};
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
