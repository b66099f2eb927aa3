#include "organizer/manual_finance.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <future>
#include <thread>

#include "core/log.h"
#include "core/secrets.h"
#include "organizer/testing.h"
#include "platform/fake/credentials.h"
#include "support/commands.h"
#include "support/fake_host.h"

namespace tovel::organizer {
namespace {

using core::Json;
using test::HttpAnswer;
using namespace testing;
using namespace std::chrono_literals;

Json ok(Json data) { return {{"ok", true}, {"data", std::move(data)}}; }

FinOp upsert(std::string sheet, Json row) { return {std::move(sheet), "upsert", std::move(row)}; }

Json sheet_reply(Json sheets) {
    return {{"url", "https://docs.google.com/spreadsheets/d/1"}, {"sheets", std::move(sheets)}};
}

TEST(ManualStoreRecords, ReadObjectsAndPositionalFormsWithDefaults) {
    struct Case {
        const char* what;
        const char* text;
        std::expected<ManualStore, std::string> expected;
    } cases[] = {
        {"empty object", "{}", ManualStore{}},
        {"other keys ignored", R"({"url":"u","extra":1,"syncedAt":7})",
         ManualStore{"u", Json::object(), {}, 7}},
        {"positional", R"(["u",{"Contas":[]},[["Contas","delete",{"id":"a"}]],9])",
         ManualStore{"u", {{"Contas", Json::array()}}, {{"Contas", "delete", {{"id", "a"}}}}, 9}},
        {"positional, trailing defaults", R"(["u"])", ManualStore{"u", Json::object(), {}, 0}},
        {"op as an object, extra key ignored",
         R"({"pending":[{"sheet":"Contas","op":"upsert","row":null,"x":1}]})",
         ManualStore{"", Json::object(), {{"Contas", "upsert", Json()}}, 0}},
        {"op without row", R"({"pending":[{"sheet":"Contas","op":"upsert"}]})",
         std::unexpected("missing field `row` at pending[0]")},
        {"short positional op", R"({"pending":[["Contas","upsert"]]})",
         std::unexpected("missing field `row` at pending[0]")},
        {"op not text", R"({"pending":[{"sheet":"Contas","op":1,"row":{}}]})",
         std::unexpected("invalid type at pending[0].op: expected a string, got a number")},
        {"syncedAt with a fraction", R"({"syncedAt":1.5})",
         std::unexpected("invalid type at syncedAt: expected an unsigned integer, got a number")},
        {"syncedAt below zero", R"({"syncedAt":-1})",
         std::unexpected("invalid type at syncedAt: expected an unsigned integer, got a number")},
        {"sheets a list", R"({"sheets":[]})",
         std::unexpected("invalid type at sheets: expected a map, got a list")},
        {"not a record", "3", std::unexpected("expected a map, got a number")},
    };
    for (const auto& c : cases) {
        auto value = core::parse_json(c.text);
        ASSERT_TRUE(value) << c.what;
        EXPECT_EQ(read_manual_store(*value), c.expected) << c.what;
    }
}

TEST(ManualStoreRecords, WritesCompactInKeyOrder) {
    ManualStore store{"u",
                      {{"Contas", {{{"id", "a"}, {"nome", "Nubank"}}}}, {"Cartoes", Json::array()}},
                      {{"Contas", "upsert", {{"id", "a"}}}},
                      1767225600123};
    const std::string text = core::json_text(write_manual_store(store));
    EXPECT_EQ(
        text,
        R"({"url":"u","sheets":{"Contas":[{"id":"a","nome":"Nubank"}],"Cartoes":[]},)"
        R"("pending":[{"sheet":"Contas","op":"upsert","row":{"id":"a"}}],"syncedAt":1767225600123})");
    EXPECT_EQ(manual_store_text(store), text) << "the file's writer";
    EXPECT_EQ(read_manual_store(*core::parse_json(text)), store);
}

TEST(ApplyFinOp, ReplacesAppendsAndRemovesByTextId) {
    const Json base = {{"Contas",
                        {{{"id", "a"}, {"v", 1}},
                         "loose",
                         {{"id", 7}},
                         {{"id", "b"}, {"v", 2}},
                         {{"id", "a"}, {"v", 3}}}},
                       {"Odd", "not rows"}};
    struct Case {
        const char* what;
        FinOp op;
        Json expected_tab;
        const char* tab;
    } cases[] = {
        {"upsert replaces the first match",
         upsert("Contas", {{"id", "a"}, {"v", 9}}),
         {{{"id", "a"}, {"v", 9}},
          "loose",
          {{"id", 7}},
          {{"id", "b"}, {"v", 2}},
          {{"id", "a"}, {"v", 3}}},
         "Contas"},
        {"upsert appends",
         upsert("Contas", {{"id", "7"}}),
         {{{"id", "a"}, {"v", 1}},
          "loose",
          {{"id", 7}},
          {{"id", "b"}, {"v", 2}},
          {{"id", "a"}, {"v", 3}},
          {{"id", "7"}}},
         "Contas"},
        {"delete keeps the others' order",
         {"Contas", "delete", {{"id", "b"}}},
         {{{"id", "a"}, {"v", 1}}, "loose", {{"id", 7}}, {{"id", "a"}, {"v", 3}}},
         "Contas"},
        {"unknown delete", {"Contas", "delete", {{"id", "zz"}}}, base["Contas"], "Contas"},
        {"other op", {"Contas", "update", {{"id", "a"}}}, base["Contas"], "Contas"},
        {"row without id", upsert("Contas", {{"v", 5}}), base["Contas"], "Contas"},
        {"id not text", upsert("Contas", {{"id", 1}}), base["Contas"], "Contas"},
        {"row not an object", upsert("Contas", Json::array()), base["Contas"], "Contas"},
        {"tab not rows", upsert("Odd", {{"id", "a"}}), "not rows", "Odd"},
        {"missing tab created", upsert("Cartoes", {{"id", "c"}}), {{{"id", "c"}}}, "Cartoes"},
    };
    for (const auto& c : cases) {
        Json sheets = base;
        apply_fin_op(sheets, c.op);
        EXPECT_EQ(sheets[c.tab], c.expected_tab) << c.what;
        if (std::string(c.tab) == "Cartoes")
            EXPECT_EQ(sheets.size(), 3u) << "added at the end";
        else
            EXPECT_FALSE(sheets.contains("Cartoes")) << c.what;
    }
    Json untouched = Json::object();
    apply_fin_op(untouched, upsert("Contas", {{"v", 1}}));
    EXPECT_EQ(untouched, Json::object()) << "a change that names no row adds no tab";
}

TEST(ScriptFeatureError, MapsTheOldScriptAndAMissingPermission) {
    struct Case {
        const char* error;
        const char* expected;
    } cases[] = {
        {"api: badAction", "oldScript"},
        {"api: badAction!", "api: badAction!"},
        {"api: Exception: You do not have permission to call SpreadsheetApp.openById. Required "
         "permissions: https://www.googleapis.com/auth/spreadsheets",
         "noAccess"},
        {"offline", "offline"},
        {"none", "none"},
        {"api: googleapis.com/auth", "api: googleapis.com/auth"},
    };
    for (const auto& c : cases) EXPECT_EQ(script_feature_error(c.error), c.expected) << c.error;
}

struct SheetWorld : WebApp {
    SheetWorld() {
        EXPECT_TRUE(secrets->write_secret("calendar-url", kExec));
        EXPECT_TRUE(secrets->write_secret("calendar-key", "the-key"));
        rows = manual_finance_command_rows(services);
        runner = std::thread([this] { io.run(); });
    }
    ~SheetWorld() {
        http->stop();
        work.reset();
        runner.join();
        host.stop();
    }
    std::filesystem::path file() const { return core::local_dir() / "finance-manual.json"; }
    core::Reply call(const std::string& command, Json args = Json::object()) {
        std::promise<core::Reply> answered;
        for (const auto& row : rows)
            if (row.name == command)
                row.handler(test::call(command, std::move(args)),
                            [&](core::Reply r) { answered.set_value(std::move(r)); });
        auto future = answered.get_future();
        if (future.wait_for(60s) != std::future_status::ready)
            return std::unexpected(std::string("no answer"));
        return future.get();
    }
    // A sync run as the background one is, its answer kept.
    std::future<std::expected<ManualStore, std::string>> start_sync() {
        auto done = std::make_shared<std::promise<std::expected<ManualStore, std::string>>>();
        auto future = done->get_future();
        asio::co_spawn(
            io, sync_manual_finance(services),
            [done](std::exception_ptr e, std::expected<ManualStore, std::string> r) {
                done->set_value(e ? std::unexpected(std::string("threw")) : std::move(r));
            });
        return future;
    }
    std::expected<ManualStore, std::string> sync() {
        auto f = start_sync();
        if (f.wait_for(60s) != std::future_status::ready)
            return std::unexpected(std::string("no answer"));
        return f.get();
    }
    std::string file_text() const { return test::read_file(file()); }

    platform::fake::FakeCredentials credentials;
    std::shared_ptr<secrets::Secrets> secrets = std::make_shared<secrets::Secrets>(credentials);
    test::FakeHost host;
    std::shared_ptr<core::http::Client> http = std::make_shared<core::http::Client>();
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    std::shared_ptr<ManualFinance> state =
        std::make_shared<ManualFinance>(core::local_dir() / "finance-manual.json");
    std::shared_ptr<ManualFinanceServices> services = std::make_shared<ManualFinanceServices>(
        ManualFinanceServices{http, secrets, host, io.get_executor(), state});
    std::thread runner;
    std::vector<core::CommandSpec> rows;
};

TEST(ManualFinanceFile, LoadsOnFirstUseAndSetsADamagedFileAside) {
    struct Case {
        const char* what;
        const char* text;  // nullptr: no file
        ManualStore expected;
        const char* logged;  // the reason inside the log line, or nullptr for none
    } cases[] = {
        {"no file", nullptr, {}, nullptr},
        {"{}", "{}", {}, nullptr},
        {"positional", R"(["u",{},[],5])", {"u", Json::object(), {}, 5}, nullptr},
        {"op without row",
         R"({"url":"u","pending":[{"sheet":"Contas","op":"upsert"}]})",
         {},
         "missing field `row` at pending[0]"},
        {"not JSON", "{\"url\":", {}, ""},
    };
    for (const auto& c : cases) {
        test::TempEnv env;
        const auto file = core::local_dir() / "finance-manual.json";
        if (c.text) test::write_file(file, c.text);
        ManualFinance state(file);
        EXPECT_EQ(state.load(), c.expected) << c.what;
        const auto lines = test::log_lines();
        if (!c.logged) {
            EXPECT_TRUE(lines.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << c.what;
        EXPECT_TRUE(lines[0].starts_with(file.string() + " could not be read (" + c.logged))
            << lines[0];
        EXPECT_NE(lines[0].find("); kept as " + file.string() + ".corrupt-"), std::string::npos)
            << lines[0];
        EXPECT_FALSE(std::filesystem::exists(file)) << c.what;
        // Loaded once: the empty store stays the process's copy.
        test::write_file(file, R"({"url":"later"})");
        EXPECT_EQ(state.load().url, "") << c.what;
    }
}

TEST(ManualFinWrite, KeepsUpsertsAndDeletesSavesAlwaysAndStartsASync) {
    SheetWorld world;
    world.answers(HttpAnswer::json(200, ok(sheet_reply({{"Contas", Json::array()}}))));
    test::write_file(world.file(), R"({"sheets":{"Contas":[{"id":"a","nome":"Nubank"}]}})");
    const Json ops = {
        {{"sheet", "Contas"}, {"op", "update"}, {"row", {{"id", "a"}}}},
        {{"sheet", "Contas"}, {"op", "upsert"}, {"row", {{"nome", "sem id"}}}},
        {{"sheet", "Cartoes"}, {"op", "upsert"}, {"row", {{"id", "c1"}, {"nome", "Visa"}}}},
        {{"sheet", "Contas"}, {"op", "delete"}, {"row", {{"id", "ghost"}}}},
        Json::array({"Contas", "delete", {{"id", "a"}}}),
    };
    auto reply = world.call("manual_fin_write", {{"ops", ops}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ((*reply)["sheets"],
              Json({{"Contas", Json::array()}, {"Cartoes", {{{"id", "c1"}, {"nome", "Visa"}}}}}));
    ASSERT_EQ((*reply)["pending"].size(), 4u);
    EXPECT_EQ((*reply)["pending"][0]["row"], Json({{"nome", "sem id"}}))
        << "queued though not applied";
    EXPECT_EQ((*reply)["pending"][2]["row"]["id"], "ghost");
    EXPECT_EQ((*reply)["syncedAt"], 0);
    EXPECT_EQ(world.file_text(), core::json_text(*reply)) << "saved before the answer";
    // The background sync sends exactly the four, in order.
    auto event = world.host.wait_for("manual-fin", 20s);
    ASSERT_TRUE(event);
    const auto sent = world.posted();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["action"], "fin_write");
    EXPECT_EQ(sent[0]["ops"], (*reply)["pending"]);
    EXPECT_EQ(event->payload["pending"], Json::array());
    EXPECT_EQ(test::log_lines(), std::vector<std::string>{"manual finance: 4 change(s) sent"});

    // Only dropped changes: still saved, still a sync (now a read).
    std::filesystem::remove(world.file());
    world.host.clear_events();
    auto again = world.call(
        "manual_fin_write",
        {{"ops", Json::array({{{"sheet", "Contas"}, {"op", "UPSERT"}, {"row", {{"id", "x"}}}}})}});
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)["pending"], Json::array());
    EXPECT_TRUE(std::filesystem::exists(world.file()));
    ASSERT_TRUE(world.host.wait_for("manual-fin", 20s));
    ASSERT_EQ(world.posted().size(), 2u);
    EXPECT_EQ(world.posted()[1], Json({{"key", "the-key"}, {"action", "fin_read"}}))
        << "no ops field";
}

TEST(ManualFinWrite, RefusesMalformedChangesWithTheArgumentError) {
    test::TempEnv env;
    test::FakeHost host;
    auto services = std::make_shared<ManualFinanceServices>(ManualFinanceServices{
        nullptr, nullptr, host, asio::io_context().get_executor(),
        std::make_shared<ManualFinance>(core::local_dir() / "finance-manual.json")});
    auto rows = manual_finance_command_rows(services);
    for (const Json& ops : {Json("x"), Json::array({{{"sheet", "Contas"}, {"op", "upsert"}}})}) {
        auto reply = test::invoke(rows, "manual_fin_write", {{"ops", ops}});
        ASSERT_FALSE(reply);
        EXPECT_TRUE(reply.error().starts_with("invalid args `ops` for command `manual_fin_write`"))
            << reply.error();
    }
    EXPECT_FALSE(test::invoke(rows, "manual_fin_write"));
    EXPECT_FALSE(std::filesystem::exists(core::local_dir() / "finance-manual.json"));
    host.stop();
}

TEST(ManualFinSync, ReadsAnEmptyQueueAndWritesAQueuedOneInOrder) {
    SheetWorld world;
    const Json sheets = {{"Contas", {{{"id", "a"}, {"nome", "Itaú"}}}},
                         {"Lancamentos", Json::array()}};
    world.answers(HttpAnswer::json(200, ok(sheet_reply(sheets))));
    const auto before = std::chrono::system_clock::now();
    auto read = world.call("manual_fin_sync");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(world.posted().back(), Json({{"key", "the-key"}, {"action", "fin_read"}}));
    EXPECT_EQ((*read)["sheets"], sheets);
    EXPECT_EQ((*read)["url"], "https://docs.google.com/spreadsheets/d/1");
    EXPECT_GE((*read)["syncedAt"].get<std::uint64_t>(),
              static_cast<std::uint64_t>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(before.time_since_epoch())
                      .count()));
    auto event = world.host.wait_for("manual-fin", 10s);
    ASSERT_TRUE(event);
    EXPECT_TRUE(event->label.empty()) << "to every window";
    EXPECT_EQ(event->payload, *read);
    EXPECT_EQ(world.file_text(), core::json_text(*read));
    EXPECT_TRUE(test::log_lines().empty()) << "a read sends no change";

    world.state->write({upsert("Lancamentos", {{"id", "l1"}}),
                        upsert("Lancamentos", {{"id", "l2"}}),
                        {"Contas", "delete", {{"id", "a"}}}});
    auto wrote = world.sync();
    ASSERT_TRUE(wrote) << wrote.error();
    const auto sent = world.posted().back();
    EXPECT_EQ(sent.begin().key(), "ops") << "the fields before key and action";
    EXPECT_EQ(sent["ops"],
              Json::parse(R"([{"sheet":"Lancamentos","op":"upsert","row":{"id":"l1"}},)"
                          R"({"sheet":"Lancamentos","op":"upsert","row":{"id":"l2"}},)"
                          R"({"sheet":"Contas","op":"delete","row":{"id":"a"}}])"));
    EXPECT_TRUE(wrote->pending.empty());
    EXPECT_EQ(wrote->sheets, sheets) << "the script's sheets as they came";
    EXPECT_EQ(test::log_lines(), std::vector<std::string>{"manual finance: 3 change(s) sent"});
}

TEST(ManualFinSync, AReplyWithoutASheetStillTrimsAndStamps) {
    for (const Json& data : {Json("odd"), Json({{"url", 3}, {"sheets", Json::array()}}), Json()}) {
        SheetWorld world;
        world.answers(HttpAnswer::json(200, ok(data)));
        test::write_file(world.file(),
                         R"({"url":"old","sheets":{"Contas":[{"id":"a"}]},"pending":[)"
                         R"({"sheet":"Contas","op":"upsert","row":{"id":"b"}}]})");
        auto store = world.sync();
        ASSERT_TRUE(store) << store.error();
        EXPECT_EQ(store->url, "old") << data;
        EXPECT_EQ(store->sheets, Json({{"Contas", {{{"id", "a"}}}}})) << data;
        EXPECT_TRUE(store->pending.empty()) << data;
        EXPECT_GT(store->syncedAt, 0u) << data;
        EXPECT_TRUE(world.host.wait_for("manual-fin", 10s)) << data;
    }
}

TEST(ManualFinSync, AFailureChangesNothingAndTellsNoOne) {
    struct Case {
        HttpAnswer answer;
        const char* expected;
    } cases[] = {
        {HttpAnswer::json(200, {{"ok", false}, {"error", "badAction"}}), "oldScript"},
        {HttpAnswer::json(
             200,
             {{"ok", false},
              {"error",
               "Exception: Required permissions: https://www.googleapis.com/auth/spreadsheets"}}),
         "noAccess"},
        {HttpAnswer::json(200, {{"ok", false}, {"error", "badKey"}}), "badKey"},
        {HttpAnswer::text(200, "<html>login</html>", "text/html"), "access"},
    };
    for (const auto& c : cases) {
        SheetWorld world;
        world.answers(c.answer);
        const std::string text =
            R"({"url":"u","sheets":{"Contas":[{"id":"a"}]},"pending":[)"
            R"({"sheet":"Contas","op":"upsert","row":{"id":"b"}}],"syncedAt":5})";
        test::write_file(world.file(), text);
        const auto before = world.state->load();
        EXPECT_EQ(world.call("manual_fin_sync"), std::unexpected(std::string(c.expected)));
        EXPECT_EQ(world.state->load(), before);
        EXPECT_EQ(world.file_text(), text);
        EXPECT_TRUE(world.host.events().empty());
        EXPECT_TRUE(test::log_lines().empty());
    }
    SheetWorld world;
    ASSERT_TRUE(world.secrets->delete_secret("calendar-url"));
    EXPECT_EQ(world.call("manual_fin_sync"), std::unexpected(std::string("none")));
    EXPECT_TRUE(world.server.requests().empty());
}

// The deployment's answer waits for the test; each POST is counted.
struct HeldWebApp {
    explicit HeldWebApp(SheetWorld& world) {
        world.server.route("POST", kExecPath,
                           [](const test::HttpRequest&) { return redirect(302, kEcho); });
        world.server.route("GET", kEchoPath, [this](const test::HttpRequest&) {
            const int turn = answered++;
            if (turn == 0) (void)release.get_future().wait_for(30s);
            Json sheets = {{"Lancamentos", {{{"id", "from-sheet"}, {"turn", turn}}}}};
            return HttpAnswer::json(200, ok(sheet_reply(sheets)));
        });
    }
    std::atomic<int> answered{0};
    std::promise<void> release;
};

TEST(ManualFinSync, WritesDuringASyncStayQueuedAndSyncsRunInTheOrderAsked) {
    SheetWorld world;
    HeldWebApp app(world);
    world.state->write({upsert("Lancamentos", {{"id", "l1"}})});
    auto first = world.start_sync();
    ASSERT_TRUE(world.server.wait_for_requests(2));  // the POST and the held GET
    world.state->write({upsert("Contas", {{"id", "c1"}, {"nome", "Caixa"}})});
    auto second = world.start_sync();
    world.state->write({{"Lancamentos", "delete", {{"id", "from-sheet"}}}});
    EXPECT_EQ(world.server.requests_to(kExecPath).size(), 1u) << "the second waits for the first";
    app.release.set_value();

    ASSERT_EQ(first.wait_for(30s), std::future_status::ready);
    auto one = first.get();
    ASSERT_TRUE(one) << one.error();
    EXPECT_EQ(one->pending.size(), 2u) << "only the one sent is trimmed";
    EXPECT_EQ(one->sheets,
              Json::parse(R"({"Lancamentos":[],"Contas":[{"id":"c1","nome":"Caixa"}]})"))
        << "the later changes laid over the new sheets";
    auto event = world.host.wait_for("manual-fin", 10s);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->payload, write_manual_store(*one));

    ASSERT_EQ(second.wait_for(30s), std::future_status::ready);
    auto two = second.get();
    ASSERT_TRUE(two) << two.error();
    EXPECT_TRUE(two->pending.empty());
    const auto sent = world.posted();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["ops"].size(), 1u);
    EXPECT_EQ(sent[1]["ops"],
              Json::parse(R"([{"sheet":"Contas","op":"upsert","row":{"id":"c1","nome":"Caixa"}},)"
                          R"({"sheet":"Lancamentos","op":"delete","row":{"id":"from-sheet"}}])"));
    EXPECT_EQ(test::log_lines(), (std::vector<std::string>{"manual finance: 1 change(s) sent",
                                                           "manual finance: 2 change(s) sent"}));
}

}  // namespace
}  // namespace tovel::organizer
