#include "organizer/calendar.h"

#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <future>
#include <limits>
#include <thread>

#include "core/secrets.h"
#include "organizer/bridge_script.h"
#include "organizer/testing.h"
#include "platform/fake/clipboard.h"
#include "platform/fake/credentials.h"
#include "settings/store.h"
#include "support/commands.h"
#include "support/fake_host.h"

namespace tovel::organizer {
namespace {

using core::Json;
using test::HttpAnswer;
using namespace testing;

Json ok(Json data) { return {{"ok", true}, {"data", std::move(data)}}; }

Json event(std::string id, double start) {
    return {{"calendarId", "me@x"},   {"id", std::move(id)}, {"title", "Almoço"}, {"start", start},
            {"end", start + 3600000}, {"color", "#7986CB"},  {"colorId", ""}};
}

struct CalendarWorld : WebApp {
    CalendarWorld() {
        services->http = http;
        services->secrets = &secrets;
        services->settings = &store;
        services->host = &host;
        services->clipboard = clipboard;
        rows = calendar_command_rows(services, io.get_executor());
        runner = std::thread([this] { io.run(); });
    }
    ~CalendarWorld() {
        http->stop();
        work.reset();
        runner.join();
        host.stop();
    }
    core::Reply call(const std::string& command, Json args = Json::object()) {
        std::promise<core::Reply> answered;
        for (const auto& row : rows)
            if (row.name == command)
                row.handler(test::call(command, std::move(args)),
                            [&](core::Reply r) { answered.set_value(std::move(r)); });
        auto future = answered.get_future();
        if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
            return std::unexpected(std::string("no answer"));
        return future.get();
    }
    void connected() {
        ASSERT_TRUE(secrets.write_secret("calendar-url", kExec));
        ASSERT_TRUE(secrets.write_secret("calendar-key", "the-key"));
    }
    std::string account() const {
        return store.read([](const settings::Settings& s) { return s.calendarAccount; });
    }

    platform::fake::FakeCredentials credentials;
    secrets::Secrets secrets{credentials};
    settings::SettingsStore store{settings::Settings{}};
    test::FakeHost host;
    std::shared_ptr<platform::fake::FakeClipboard> clipboard =
        std::make_shared<platform::fake::FakeClipboard>();
    std::shared_ptr<core::http::Client> http = std::make_shared<core::http::Client>();
    std::shared_ptr<CalendarServices> services = std::make_shared<CalendarServices>();
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    std::thread runner;
    std::vector<core::CommandSpec> rows;
};

TEST(CalendarCopyScript, PutsTheScriptWithItsKeyOnTheClipboardAsASecret) {
    CalendarWorld world;
    ASSERT_EQ(world.call("calendar_copy_script"), Json());
    const auto key = world.secrets.read_secret("calendar-key");
    ASSERT_TRUE(key);
    std::string expected(kBridgeScript);
    expected.replace(expected.find(kBridgeKeyPlaceholder), kBridgeKeyPlaceholder.size(), *key);
    EXPECT_EQ(world.clipboard->content().text, expected);
    EXPECT_TRUE(world.clipboard->secret());
    ASSERT_EQ(world.call("calendar_copy_script"), Json());
    EXPECT_EQ(world.clipboard->sets().size(), 2u);
    EXPECT_EQ(world.clipboard->sets()[1], expected) << "the same key the second time";
    world.clipboard->fail_sets("clipboard busy");
    EXPECT_EQ(world.call("calendar_copy_script"), std::unexpected(std::string("clipboard busy")));
    EXPECT_TRUE(world.server.requests().empty());
}

TEST(CalendarConnect, SavesTheAddressAndTheAccountAfterHello) {
    struct Case {
        Json data;
        std::string account;
    } cases[] = {
        {{{"version", 5}, {"email", "ana@gmail.com"}}, "ana@gmail.com"},
        {{{"version", 5}}, "Google"},
        {{{"email", ""}}, "Google"},
        {{{"email", 7}}, "Google"},
        {Json(), "Google"},
    };
    for (const auto& c : cases) {
        CalendarWorld world;
        world.answers(HttpAnswer::json(200, ok(c.data)));
        EXPECT_EQ(world.call("calendar_connect", {{"url", " " + kExec + " "}}), Json(c.account));
        EXPECT_EQ(world.secrets.read_secret("calendar-url"), kExec);
        EXPECT_EQ(world.account(), c.account);
        EXPECT_TRUE(world.host.wait_for("settings-changed", std::chrono::seconds(10)));
        auto sent = world.posted();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0]["action"], "hello");
        EXPECT_EQ(Json(world.secrets.read_secret("calendar-key").value_or("")), sent[0]["key"]);
    }
}

TEST(CalendarConnect, AFailureKeepsTheEarlierConnection) {
    CalendarWorld world;
    world.connected();
    world.store.change([](settings::Settings& s) { s.calendarAccount = "old@x"; });
    world.answers(HttpAnswer::json(200, {{"ok", false}, {"error", "badKey"}}));
    const std::string other = "https://script.google.com/macros/s/other/exec";
    world.server.route("POST", "/macros/s/other/exec",
                       [](const test::HttpRequest&) { return redirect(302, kEcho); });
    EXPECT_EQ(world.call("calendar_connect", {{"url", other}}),
              std::unexpected(std::string("badKey")));
    EXPECT_EQ(world.secrets.read_secret("calendar-url"), kExec);
    EXPECT_EQ(world.account(), "old@x");
}

TEST(CalendarConnect, RefusesABadAddressBeforeMakingAKey) {
    CalendarWorld world;
    EXPECT_EQ(world.call("calendar_connect", {{"url", "http://script.google.com/macros/s/x/exec"}}),
              std::unexpected(std::string("badUrl")));
    EXPECT_FALSE(world.secrets.read_secret("calendar-key"));
    EXPECT_TRUE(world.server.requests().empty());
}

TEST(CalendarDisconnect, ForgetsTheAddressKeepsTheKeyAndAnswersTwice) {
    CalendarWorld world;
    world.connected();
    world.store.change([](settings::Settings& s) { s.calendarAccount = "ana@x"; });
    EXPECT_EQ(world.call("calendar_disconnect"), Json());
    EXPECT_EQ(world.call("calendar_disconnect"), Json());
    EXPECT_FALSE(world.secrets.read_secret("calendar-url"));
    EXPECT_EQ(world.secrets.read_secret("calendar-key"), "the-key");
    EXPECT_EQ(world.account(), "");
}

TEST(CalendarEvents, ReadsTheAgendaStrictly) {
    const double t = 1767625200000.0;
    Json timed = event("lunch", t);
    Json all_day = event("trip", t);
    all_day["allDay"] = true;
    all_day["startDay"] = "2026-01-06";
    all_day["endDay"] = "2026-01-07";
    Json old_script = event("old", t);
    old_script.erase("colorId");
    Json no_id = event("x", t);
    no_id.erase("id");
    Json text_start = event("x", t);
    text_start["start"] = "soon";
    struct Case {
        const char* what;
        std::string body;   // the reply as the web app wrote it
        std::string error;  // empty: the agenda
    } cases[] = {
        {"timed days null, own keys kept",
         core::json_text(ok({{"email", ""},
                             {"calendars", {{{"id", "me@x"}, {"color", "#7986CB"}}}},
                             {"events", {timed, all_day, old_script}}})),
         ""},
        {"an event without id", core::json_text(ok({{"events", {timed, no_id}}})),
         "missing field `id`"},
        {"a wrong type", core::json_text(ok({{"events", {text_start}}})), "start"},
        {"a calendar without id", core::json_text(ok({{"calendars", {{{"name", "x"}}}}})),
         "missing field `id`"},
        {"a key twice", R"({"ok":true,"data":{"email":"a@x","email":"b@x"}})",
         "duplicate field `email`"},
        {"a key twice inside", R"({"ok":true,"data":{"events":[{"id":"a","id":"b"}]}})",
         "duplicate field `id`"},
        {"no data", R"({"ok":true})", "expected a map"},
        {"a null default", core::json_text(ok({{"email", nullptr}})), "email"},
    };
    for (const auto& c : cases) {
        CalendarWorld world;
        world.connected();
        world.answers(HttpAnswer::text(200, c.body, "application/json"));
        auto got = world.call("calendar_events", {{"from", t}, {"to", t + 86400000.0}});
        if (!c.error.empty()) {
            ASSERT_FALSE(got) << c.what;
            EXPECT_TRUE(got.error().starts_with("api: ")) << got.error();
            EXPECT_NE(got.error().find(c.error), std::string::npos)
                << c.what << ": " << got.error();
            continue;
        }
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(
            world.posted().at(0),
            Json({{"from", t}, {"to", t + 86400000.0}, {"key", "the-key"}, {"action", "events"}}));
        const Json& events = (*got)["events"];
        EXPECT_EQ(core::json_text((*got)["calendars"]),
                  R"([{"id":"me@x","name":"","color":"#7986CB","writable":false}])");
        EXPECT_EQ(events[0]["startDay"], Json()) << "timed: null days";
        EXPECT_TRUE(events[0].contains("endDay"));
        EXPECT_EQ(events[1]["endDay"], "2026-01-07");
        EXPECT_FALSE(events[2].contains("colorId")) << "left out when the script sent none";
        EXPECT_EQ((*got)["defaultCalendar"], "");
        EXPECT_EQ(world.account(), "") << "an empty email saves nothing";
    }
}

TEST(CalendarEvents, FollowsTheScriptsAccount) {
    for (const std::string email : {"ana@x", "bia@x"}) {
        CalendarWorld world;
        world.connected();
        world.store.change([](settings::Settings& s) { s.calendarAccount = "ana@x"; });
        world.answers(HttpAnswer::json(200, ok({{"email", email}})));
        ASSERT_TRUE(world.call("calendar_events", {{"from", 0}, {"to", 1}}));
        EXPECT_EQ(world.account(), email);
        world.host.drain();
        bool announced = false;
        for (const auto& e : world.host.events()) announced |= e.event == "settings-changed";
        EXPECT_EQ(announced, email != "ana@x") << email;
    }
}

TEST(CalendarEvents, AnswersNoneWithoutAConnection) {
    CalendarWorld world;
    world.answers(HttpAnswer::json(200, ok(Json::object())));
    for (const char* command : {"calendar_events", "calendar_delete"})
        EXPECT_EQ(
            world.call(command,
                       {{"from", 0}, {"to", 1}, {"calendarId", "c"}, {"id", "i"}, {"start", 0}}),
            std::unexpected(std::string("none")))
            << command;
    EXPECT_TRUE(world.server.requests().empty());
}

TEST(EventFields, ChecksBeforeAnyTraffic) {
    auto timed = [](std::string color) {
        EventInput e;
        e.calendarId = "me@x";
        e.title = "  Almoço ";
        e.start = 1000;
        e.end = 2000;
        e.location = " Sala ";
        e.description = " nota ";
        e.colorId = std::move(color);
        return e;
    };
    auto day = [](std::string from, std::string to) {
        EventInput e;
        e.calendarId = " me@x ";
        e.title = "Férias";
        e.allDay = true;
        e.startDay = std::move(from);
        e.endDay = std::move(to);
        return e;
    };
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        EventInput in;
        std::string error;  // empty: passes
    } cases[] = {
        {"11", timed("11"), ""},
        {"7 with blanks", timed(" 7 "), ""},
        {"+7", timed("+7"), ""},
        {"empty colour", timed(""), ""},
        {"0", timed("0"), "api: bad color"},
        {"12", timed("12"), "api: bad color"},
        {"07", timed("07"), "api: bad color"},
        {"a letter", timed("a"), "api: bad color"},
        {"-1", timed("-1"), "api: bad color"},
        {"256", timed("256"), "api: bad color"},
        {"one day", day("2025-01-01", "2025-01-02"), ""},
        {"month 13", day("2025-13-45", "2025-13-46"), ""},
        {"equal days", day("2025-01-01", "2025-01-01"), "badTime"},
        {"no zeros", day("2025-1-1", "2025-1-2"), "badTime"},
        {"slashes", day("2025/01/01", "2025/01/02"), "badTime"},
        {"end = start",
         [&] {
             auto e = timed("");
             e.end = e.start;
             return e;
         }(),
         "badTime"},
        {"end before start",
         [&] {
             auto e = timed("");
             e.end = 10;
             return e;
         }(),
         "badTime"},
        {"endless",
         [&] {
             auto e = timed("");
             e.end = inf;
             return e;
         }(),
         "badTime"},
        {"a blank calendar",
         [&] {
             auto e = timed("5");
             e.calendarId = "  ";
             return e;
         }(),
         "api: no calendar"},
    };
    for (const auto& c : cases) {
        auto got = event_fields(c.in);
        if (c.error.empty())
            EXPECT_TRUE(got) << c.what << ": " << got.error();
        else
            EXPECT_EQ(got, std::unexpected(c.error)) << c.what;
    }
    EXPECT_EQ(
        core::json_text(*event_fields(timed(" 7 "))),
        R"({"calendarId":"me@x","title":"Almoço","allDay":false,"startDay":"","endDay":"","end":2000.0,)"
        R"("location":"Sala","description":" nota ","colorId":"7"})");
    EXPECT_EQ((*event_fields(day("2025-01-01", "2025-01-02")))["calendarId"], " me@x ");
}

TEST(CalendarEdits, SendTheirFieldsAndReadTheEvent) {
    CalendarWorld world;
    world.connected();
    world.answers(HttpAnswer::json(200, ok(event("new", 1000))));
    const Json input = {
        {"calendarId", "me@x"}, {"title", ""},    {"allDay", false}, {"start", 1000},
        {"end", 2000},          {"colorId", "3"}, {"extra", 1}};
    auto made = world.call("calendar_create", {{"event", input}});
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ((*made)["id"], "new");
    auto changed =
        world.call("calendar_update", {{"id", "weekly"}, {"start", 500}, {"event", input}});
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_EQ(
        world.call("calendar_delete", {{"calendarId", "me@x"}, {"id", "weekly"}, {"start", 500}}),
        Json());
    auto sent = world.posted();
    ASSERT_EQ(sent.size(), 3u);
    std::vector<std::string> keys;
    for (const auto& [k, v] : sent[1].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"calendarId", "title", "allDay", "startDay", "endDay",
                                              "end", "location", "description", "colorId", "id",
                                              "start", "newStart", "key", "action"}));
    EXPECT_EQ(sent[1]["start"], 500);
    EXPECT_EQ(sent[1]["newStart"], 1000);
    EXPECT_EQ(sent[0]["start"], 1000);
    EXPECT_EQ(sent[0]["action"], "create");
    EXPECT_EQ(
        core::json_text(sent[2]),
        R"({"calendarId":"me@x","id":"weekly","start":500.0,"key":"the-key","action":"delete"})");

    // The checks and the argument reader answer before any traffic.
    Json bad = input;
    bad["end"] = 1000;
    EXPECT_EQ(world.call("calendar_create", {{"event", bad}}),
              std::unexpected(std::string("badTime")));
    Json missing = input;
    missing.erase("allDay");
    auto refused = world.call("calendar_create", {{"event", missing}});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("allDay"), std::string::npos) << refused.error();
    EXPECT_EQ(world.posted().size(), 3u);
}

TEST(CalendarEdits, PassOnTheScriptsNotFound) {
    CalendarWorld world;
    world.connected();
    world.answers(HttpAnswer::json(200, {{"ok", false}, {"error", "notFound"}}));
    EXPECT_EQ(world.call("calendar_delete", {{"calendarId", "nope"}, {"id", "x"}, {"start", 1}}),
              std::unexpected(std::string("notFound")));
}

}  // namespace
}  // namespace tovel::organizer
