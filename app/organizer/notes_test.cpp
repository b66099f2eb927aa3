#include "organizer/notes.h"

#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <future>
#include <thread>

#include "core/log.h"
#include "core/secrets.h"
#include "organizer/testing.h"
#include "platform/fake/credentials.h"
#include "support/commands.h"

namespace tovel::organizer {
namespace {

using core::Json;
using test::HttpAnswer;
using namespace testing;
using namespace std::chrono_literals;

struct NotesWorld : WebApp {
    NotesWorld() {
        EXPECT_TRUE(secrets->write_secret("calendar-url", kExec));
        EXPECT_TRUE(secrets->write_secret("calendar-key", "the-key"));
        rows = notes_command_rows(services);
        runner = std::thread([this] { io.run(); });
    }
    ~NotesWorld() {
        http->stop();
        work.reset();
        runner.join();
    }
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

    platform::fake::FakeCredentials credentials;
    std::shared_ptr<secrets::Secrets> secrets = std::make_shared<secrets::Secrets>(credentials);
    std::shared_ptr<core::http::Client> http = std::make_shared<core::http::Client>();
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    std::shared_ptr<NotesServices> services = std::make_shared<NotesServices>(
        NotesServices{http, secrets, io.get_executor(), core::local_dir() / "notes.json"});
    std::thread runner;
    std::vector<core::CommandSpec> rows;
};

TEST(NotesScript, PassesTheTwoActionsWithTheBodyAsFields) {
    NotesWorld world;
    const Json pulled = {{"url", "https://drive.google.com/drive/folders/f"},
                         {"docs", Json::array()},
                         {"more", false}};
    world.answers(HttpAnswer::json(200, {{"ok", true}, {"data", pulled}}));
    EXPECT_EQ(
        world.call("notes_script", {{"action", "notes_pull"}, {"body", {{"known", {{"d1", 5}}}}}}),
        pulled);
    EXPECT_EQ(world.call("notes_script", {{"action", "notes_push"}, {"body", nullptr}}), pulled);
    const auto sent = world.posted();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(core::json_text(sent[0]),
              R"({"known":{"d1":5},"key":"the-key","action":"notes_pull"})");
    EXPECT_EQ(core::json_text(sent[1]), R"({"key":"the-key","action":"notes_push"})")
        << "null counts as {}";
}

TEST(NotesScript, RefusesOtherActionsAndBodiesWithoutACall) {
    NotesWorld world;
    struct Case {
        Json args;
        const char* expected;
    } cases[] = {
        {{{"action", "fin_read"}, {"body", Json::object()}}, "badAction"},
        {{{"action", "Notes_pull"}, {"body", Json::object()}}, "badAction"},
        {{{"action", "notes_pull"}, {"body", Json::array()}}, "api: bad body"},
        {{{"action", "notes_push"}, {"body", "ops"}}, "api: bad body"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(world.call("notes_script", c.args), std::unexpected(std::string(c.expected)))
            << c.args;
    auto missing = world.call("notes_script", {{"action", "notes_pull"}});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("body"), std::string::npos) << missing.error();
    EXPECT_TRUE(world.server.requests().empty());
}

TEST(NotesScript, MapsTheBridgeErrors) {
    struct Case {
        Json error;
        const char* expected;
    } cases[] = {
        {"badAction", "oldScript"},
        {"Exception: Required permissions: https://www.googleapis.com/auth/documents", "noAccess"},
        {"badKey", "badKey"},
        {"Service error: Drive", "api: Service error: Drive"},
    };
    for (const auto& c : cases) {
        NotesWorld world;
        world.answers(HttpAnswer::json(200, {{"ok", false}, {"error", c.error}}));
        EXPECT_EQ(world.call("notes_script", {{"action", "notes_pull"}, {"body", Json::object()}}),
                  std::unexpected(std::string(c.expected)));
    }
    NotesWorld world;
    ASSERT_TRUE(world.secrets->delete_secret("calendar-url"));
    EXPECT_EQ(world.call("notes_script", {{"action", "notes_pull"}, {"body", Json::object()}}),
              std::unexpected(std::string("none")));
}

TEST(NotesFile, LoadsSavesCompactAndSetsADamagedFileAside) {
    test::TempEnv env;
    const auto file = core::local_dir() / "notes.json";
    auto services = std::make_shared<NotesServices>(NotesServices{nullptr, nullptr, {}, file});
    auto rows = notes_command_rows(services);
    EXPECT_EQ(test::invoke(rows, "notes_load"), Json()) << "no file";
    EXPECT_EQ(test::invoke(rows, "notes_save", {{"store", nullptr}}), Json());
    EXPECT_EQ(test::read_file(file), "null");
    const Json store =
        Json::parse(R"({"notes":[{"id":"n1","title":"Lista","tab":"Geral"}],"tabs":["Geral"]})");
    EXPECT_EQ(test::invoke(rows, "notes_save", {{"store", store}}), Json());
    EXPECT_EQ(test::read_file(file), core::json_text(store));
    EXPECT_EQ(test::invoke(rows, "notes_load"), store);
    EXPECT_FALSE(test::invoke(rows, "notes_save")) << "the store is required";

    test::write_file(file, "{\"notes\":");
    EXPECT_EQ(test::invoke(rows, "notes_load"), Json());
    EXPECT_FALSE(std::filesystem::exists(file));
    const auto lines = test::log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(file.string() + " could not be read (")) << lines[0];

    // A folder where the file belongs: the write's error, the old state kept.
    std::filesystem::create_directories(file / "x");
    auto refused = test::invoke(rows, "notes_save", {{"store", store}});
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().empty());
}

TEST(NotesFile, SavesAtOnceNeverTearTheFile) {
    test::TempEnv env;
    const auto file = core::local_dir() / "notes.json";
    std::vector<Json> stores;
    for (int i = 0; i < 6; ++i)
        stores.push_back({{"writer", i}, {"text", std::string(200'000, 'a' + i)}});
    std::atomic<bool> torn{false};
    std::vector<std::thread> writers;
    for (const auto& store : stores)
        writers.emplace_back([&, store] {
            for (int round = 0; round < 10; ++round)
                if (notes_save(file, store)) torn = true;
        });
    std::thread reader([&] {
        for (int round = 0; round < 60; ++round) {
            auto seen = notes_load(file);
            if (!seen.is_null() && std::find(stores.begin(), stores.end(), seen) == stores.end())
                torn = true;
        }
    });
    for (auto& w : writers) w.join();
    reader.join();
    EXPECT_FALSE(torn);
    EXPECT_NE(std::find(stores.begin(), stores.end(), notes_load(file)), stores.end());
    EXPECT_TRUE(test::log_lines().empty()) << "no read ever found a damaged file";
}

}  // namespace
}  // namespace tovel::organizer
