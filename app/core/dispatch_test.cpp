#include "core/dispatch.h"

#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <condition_variable>
#include <future>
#include <iostream>
#include <set>
#include <stdexcept>
#include <thread>

#include "core/log.h"
#include "core/runtime.h"
#include "core/shared.h"
#include "core/system.h"
#include "platform/fake/autostart.h"
#include "platform/fake/power.h"
#include "support/commands.h"
#include "support/fake_host.h"
#include "support/temp_env.h"

namespace tovel::core {
namespace {

using test::call;
using test::log_lines;

using namespace std::chrono_literals;

// Collects the one answer a command gives, from whichever thread.
struct Answers {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Reply> replies;
    std::thread::id thread;

    Responder responder() {
        return [this](Reply r) {
            std::lock_guard lock(mutex);
            replies.push_back(std::move(r));
            thread = std::this_thread::get_id();
            cv.notify_all();
        };
    }
    bool wait(size_t n = 1) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 10s, [&] { return replies.size() >= n; });
    }
};

std::string text_of(const Reply& r) { return r ? "value " + r->dump() : "error " + r.error(); }

std::vector<CommandSpec> test_rows() {
    auto echo = [](const Invocation& inv, Responder answer) {
        auto v = arg<Json>(inv, "v");
        if (!v) return answer(std::unexpected(v.error()));
        answer(*v);
    };
    auto throws = [](const Invocation&, Responder) -> void {
        throw std::runtime_error("disk on fire");
    };
    return {
        {"boot", Runs::main,
         [](const Invocation&, Responder answer) {
             answer(Json{{"ok", true}});
         }},
        {"echo", Runs::main, echo},
        {"echo_task", Runs::task, echo},
        {"throws", Runs::main, throws},
        {"throws_task", Runs::task, throws},
        {"twice", Runs::main,
         [](const Invocation&, Responder answer) {
             answer(1);
             answer(2);
         }},
        {"silent", Runs::task, [](const Invocation&, Responder) {}},
        {"answer_then_throw", Runs::main,
         [](const Invocation&, Responder answer) {
             answer(3);
             throw 7;
         }},
    };
}

TEST(Dispatch, EdgeCases) {
    struct Case {
        std::string name;
        Json args;
        bool handled;
        std::string answer;  // "" : no answer at all
        bool logged = false;
    };
    const Case cases[] = {
        {"boot", {}, true, R"(value {"ok":true})"},
        // Whole, exact, case-sensitive names only.
        {"Boot", {}, false, ""},
        {"boo", {}, false, ""},
        {"boots", {}, false, ""},
        {"boot ", {}, false, ""},
        {"", {}, false, ""},
        {"echo", {{"v", "a\"b\\c\nd ünï"}}, true, R"(value "a\"b\\c\nd ünï")"},
        {"echo", {}, true, "error command echo missing required key v"},
        {"echo_task", {{"v", {1, 2}}}, true, "value [1,2]"},
        {"echo_task", {}, true, "error command echo_task missing required key v"},
        // An answer that cannot be written as JSON is the writer's error.
        {"echo", {{"v", {{"k", "\xff"}}}}, true, "error invalid UTF-8 byte at index 0: 0xFF"},
        {"throws", {}, true, "error command throws failed: disk on fire", true},
        {"throws_task", {}, true, "error command throws_task failed: disk on fire", true},
        {"twice", {}, true, "value 1"},
        {"silent", {}, true, "error command silent ended without an answer"},
        {"answer_then_throw", {}, true, "value 3", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " " + c.args.dump(-1, ' ', false, Json::error_handler_t::replace));
        test::TempEnv env;
        auto runtime = std::make_unique<Runtime>(2, 1);
        Dispatcher d(test_rows(), *runtime);
        Answers got;
        const Json args = c.args.is_null() ? Json::object() : c.args;
        EXPECT_EQ(d.dispatch_command(call(c.name, args), got.responder()), c.handled);
        if (!c.answer.empty()) {
            ASSERT_TRUE(got.wait());
        }
        runtime.reset();  // every task has ended: no later answer can come
        std::lock_guard lock(got.mutex);
        if (c.answer.empty()) {
            EXPECT_TRUE(got.replies.empty());
            continue;
        }
        ASSERT_EQ(got.replies.size(), 1u);
        EXPECT_EQ(text_of(got.replies[0]), c.answer);
        const bool has_log = std::filesystem::exists(local_dir() / "tovel.log");
        EXPECT_EQ(has_log, c.logged);
        if (c.logged && !got.replies[0]) {
            EXPECT_NE(test::read_file(local_dir() / "tovel.log").find(got.replies[0].error()),
                      std::string::npos);
        }
    }
}

TEST(Dispatch, MainRowsRunInsideTheCallTasksOnTheRuntime) {
    Runtime runtime(1, 1);
    Dispatcher d(test_rows(), runtime);
    Answers main_answer, task_answer;
    ASSERT_TRUE(d.dispatch_command(call("echo", {{"v", 1}}), main_answer.responder()));
    // A main row has answered before the call returns, on the calling thread.
    ASSERT_EQ(main_answer.replies.size(), 1u);
    EXPECT_EQ(main_answer.thread, std::this_thread::get_id());
    ASSERT_TRUE(d.dispatch_command(call("echo_task", {{"v", 1}}), task_answer.responder()));
    ASSERT_TRUE(task_answer.wait());
    EXPECT_NE(task_answer.thread, std::this_thread::get_id());
}

TEST(Dispatch, ATaskArgumentErrorIsAnsweredAfterTheDispatchReturned) {
    Runtime runtime(1, 1);
    // Keep the only worker busy until the dispatch has returned.
    std::promise<void> release;
    auto gate = release.get_future().share();
    asio::post(runtime.executor(), [gate] { gate.wait_for(10s); });
    std::vector<CommandSpec> rows = {
        {"needs_flag", Runs::task, [](const Invocation& inv, Responder answer) {
             auto on = arg<bool>(inv, "on");
             if (!on) return answer(std::unexpected(on.error()));
             answer(nullptr);
         }}};
    Dispatcher d(std::move(rows), runtime);
    Answers got;
    EXPECT_TRUE(d.dispatch_command(call("needs_flag", {{"on", "yes"}}), got.responder()));
    EXPECT_TRUE(got.replies.empty());
    release.set_value();
    ASSERT_TRUE(got.wait());
    EXPECT_EQ(text_of(got.replies[0]),
              "error invalid args `on` for command `needs_flag`: invalid type: string \"yes\", "
              "expected a "
              "boolean");
}

TEST(Dispatch, TheFirstOfTwoRowsWithOneNameStays) {
    Runtime runtime(1, 1);
    auto answer_with = [](int n) { return [n](const Invocation&, Responder a) { a(n); }; };
    Dispatcher d({{"b", Runs::main, answer_with(1)},
                  {"a", Runs::main, answer_with(2)},
                  {"b", Runs::main, answer_with(3)}},
                 runtime);
    EXPECT_EQ(d.duplicates(), std::vector<std::string>{"b"});
    Answers got;
    d.dispatch_command(call("b"), got.responder());
    EXPECT_EQ(text_of(got.replies.at(0)), "value 1");
}

// Window commands of the island and the settings hand-off answer only the
// windows they belong to; the handler never runs for another window.
TEST(Dispatch, ACommandAnswersOnlyTheWindowsItsRowNames) {
    struct Case {
        std::string command, window;
        bool runs;
    };
    const Case cases[] = {
        {"set_collapsed", "island", true},
        {"set_collapsed", "settings", false},
        {"reposition", "settings", false},
        {"drag_island", "settings", false},
        {"focus_window", "settings", false},
        {"ingest_file", "settings", false},
        {"approval_decision", "settings", false},
        {"settings_show", "settings", true},
        {"settings_show", "island", false},
        {"settings_hide", "island", true},
        {"settings_hide", "settings", false},
        {"settings_back", "island", true},
        {"settings_back", "settings", true},
        {"settings_back", "tovel", false},
        {"set_collapsed", "", false},
        {"set_collapsed", "Island", false},
        {"open_url", "settings", true},
        {"open_url", "tovel", true},
        {"a_test_row", "anything", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " from " + c.window);
        Runtime runtime(1, 1);
        int ran = 0;
        std::vector<CommandSpec> rows = {
            {c.command, Runs::main, [&](const Invocation&, Responder answer) {
                 ++ran;
                 answer(Json());
             }}};
        Dispatcher d(std::move(rows), runtime);
        Answers got;
        Invocation inv = call(c.command);
        inv.window_label = c.window;
        EXPECT_TRUE(d.dispatch_command(std::move(inv), got.responder()));
        ASSERT_TRUE(got.wait());
        EXPECT_EQ(ran, c.runs ? 1 : 0);
        std::lock_guard lock(got.mutex);
        if (c.runs)
            EXPECT_TRUE(got.replies[0].has_value());
        else
            EXPECT_EQ(got.replies[0].error(),
                      "command " + c.command + " is not open to the window " +
                          (c.window.empty() ? "without a label" : c.window));
    }
}

TEST(ArgumentReader, NamesTheKeyAndTheCommand) {
    const Invocation inv = call("set_paused", {{"b", true},
                                               {"s", "x"},
                                               {"i", -5},
                                               {"big", 18446744073709551615ull},
                                               {"f", 1.5},
                                               {"n", nullptr},
                                               {"list", {1}},
                                               {"map", {{"k", 1}}}});
    auto why = [](std::string key, std::string what) {
        return "invalid args `" + key + "` for command `set_paused`: " + what;
    };
    EXPECT_EQ(arg<bool>(inv, "b").value(), true);
    EXPECT_EQ(arg<std::string>(inv, "s").value(), "x");
    EXPECT_EQ(arg<std::int64_t>(inv, "i").value(), -5);
    EXPECT_EQ(arg<double>(inv, "i").value(), -5.0);
    EXPECT_EQ(arg<double>(inv, "f").value(), 1.5);
    EXPECT_EQ(arg<Json>(inv, "n").value(), nullptr);
    EXPECT_EQ(arg<std::optional<bool>>(inv, "n").value(), std::nullopt);
    EXPECT_EQ(arg<std::optional<bool>>(inv, "absent").value(), std::nullopt);
    EXPECT_EQ(arg<std::optional<std::string>>(inv, "s").value(), "x");

    EXPECT_EQ(arg<bool>(inv, "absent").error(), "command set_paused missing required key absent");
    EXPECT_EQ(arg<bool>(inv, "s").error(),
              why("s", "invalid type: string \"x\", expected a boolean"));
    EXPECT_EQ(arg<bool>(inv, "n").error(), why("n", "invalid type: null, expected a boolean"));
    EXPECT_EQ(arg<std::string>(inv, "b").error(),
              why("b", "invalid type: boolean `true`, expected a string"));
    EXPECT_EQ(arg<std::string>(inv, "list").error(),
              why("list", "invalid type: sequence, expected a string"));
    EXPECT_EQ(arg<std::int64_t>(inv, "f").error(),
              why("f", "invalid type: floating point `1.5`, expected i64"));
    EXPECT_EQ(arg<std::int64_t>(inv, "big").error(),
              why("big", "invalid value: integer `18446744073709551615`, expected i64"));
    EXPECT_EQ(arg<double>(inv, "map").error(), why("map", "invalid type: map, expected f64"));
    EXPECT_EQ(arg<std::optional<bool>>(inv, "i").error(),
              why("i", "invalid type: integer `-5`, expected a boolean"));
}

TEST(CommandCatalog, HoldsEveryCommandOnce) {
    const auto catalog = command_catalog();
    std::set<std::string_view> names;
    size_t tasks = 0;
    for (const auto& e : catalog) {
        names.insert(e.name);
        if (e.runs == Runs::task) ++tasks;
    }
    EXPECT_EQ(catalog.size(), 226u);
    EXPECT_EQ(names.size(), 226u);
    EXPECT_EQ(tasks, 102u);
}

TEST(CommandCatalog, ComparesRowsByNameAndKind) {
    auto none = [](const Invocation&, Responder) {};
    const std::vector<CommandSpec> rows = {
        {"boot", Runs::main, none}, {"update_check", Runs::main, none}, {"Boot", Runs::main, none}};
    const CatalogReport r = compare_with_catalog(rows);
    EXPECT_EQ(r.unknown, std::vector<std::string>{"Boot"});
    EXPECT_EQ(r.wrong_kind, std::vector<std::string>{"update_check"});
    EXPECT_EQ(r.missing.size(), 224u);
}

// The program's table against the catalog. Names still to come are reported,
// not failed: each feature adds its rows as its handlers land.
TEST(CommandCatalog, TheProgramsTableMatches) {
    Runtime runtime(1, 1);
    platform::fake::FakePower power;
    platform::fake::FakeAutostart autostart;
    test::FakeHost host;
    Shared shared(host, runtime, power, autostart);
    std::vector<CommandSpec> rows = system_commands(shared);
    Dispatcher d(std::move(rows), runtime);
    EXPECT_TRUE(d.duplicates().empty());
    const CatalogReport r = compare_with_catalog(d.rows());
    EXPECT_EQ(r.unknown, std::vector<std::string>{});
    EXPECT_EQ(r.wrong_kind, std::vector<std::string>{});
    std::string missing;
    for (const auto& n : r.missing) missing += " " + n;
    std::cout << d.rows().size() << " of " << command_catalog().size()
              << " commands have handlers; " << r.missing.size() << " still missing:" << missing
              << "\n";
    RecordProperty("missing_commands", static_cast<int>(r.missing.size()));
}

}  // namespace
}  // namespace tovel::core
