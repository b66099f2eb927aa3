#include "agent/recap.h"

#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/text.h"
#include "platform/fake/launch.h"
#include "platform/files.h"
#include "support/commands.h"
#include "support/fake_host.h"
#include "support/temp_env.h"

namespace tovel::recap {
namespace {

namespace fs = std::filesystem;
namespace files = platform::files;
using core::Json;

constexpr std::int64_t kT = 1'772'870'000;  // early March 2026

Json event(const std::string& name, const std::string& session = "s1",
           Json extra = Json::object()) {
    Json p = {{"hook_event_name", name}, {"session_id", session}, {"cwd", "/home/me/work/tovel"}};
    for (auto it = extra.begin(); it != extra.end(); ++it) p[it.key()] = it.value();
    return p;
}

Json post_tool(const std::string& tool, Json input, const std::string& session = "s1") {
    return event("PostToolUse", session, {{"tool_name", tool}, {"tool_input", std::move(input)}});
}

std::string numbered_lines(int n, const char* prefix = "line ") {
    std::string t;
    for (int i = 0; i < n; ++i) t += prefix + std::to_string(i) + "\n";
    return t;
}

// ---- the pure rules ----

TEST(RecapRules, LinesAndLineChanges) {
    EXPECT_EQ(split_lines(""), std::vector<std::string_view>{});
    EXPECT_EQ(split_lines("a\r\nb"), (std::vector<std::string_view>{"a\r", "b"}));
    EXPECT_EQ(split_lines("a\n\n"), (std::vector<std::string_view>{"a", ""}));
    struct Case {
        std::string old_text, new_text;
        std::uint32_t added, removed;
    } cases[] = {
        {"", "a\nb\n", 2, 0},
        {"a\nb\nc\n", "a\nc\nd\n", 1, 1},
        {"same\nlines\n", "same\nlines", 0, 0},
        // Past 4,000 lines every line counts, equal or not.
        {numbered_lines(3000), numbered_lines(3000), 3000, 3000},
        {numbered_lines(1000), numbered_lines(1000), 0, 0},
        // Past 1,000,000 line pairs.
        {numbered_lines(1001), numbered_lines(1000), 1000, 1001},
        // Past 204,800 bytes.
        {std::string(102'401, 'x'), std::string(102'401, 'x'), 1, 1},
    };
    for (const auto& c : cases) {
        const LineChanges got = line_change_counts(c.old_text, c.new_text);
        EXPECT_EQ(got.added, c.added) << c.old_text.size() << "/" << c.new_text.size();
        EXPECT_EQ(got.removed, c.removed) << c.old_text.size() << "/" << c.new_text.size();
    }
}

TEST(RecapRules, AgentKeysAndProjectNames) {
    const std::pair<Json, std::string> keys[] = {
        {{{"tovel_agent", "codex"}}, "agent_codex"},
        {{{"tovel_agent", "gemini-cli-2"}}, "agent_gemini-cli-2"},
        {{{"tovel_agent", "claude"}}, "integration_claude"},
        {{{"tovel_agent", "Codex"}}, "integration_claude"},
        {{{"tovel_agent", std::string(25, 'a')}}, "integration_claude"},
        {{{"tovel_agent", std::string(24, 'a')}}, "agent_" + std::string(24, 'a')},
        {{{"tovel_agent", "x y"}, {"term_editor", "cursor"}}, "agent_cursor"},
        {{{"tovel_agent", 5}, {"term_editor", "vscode"}}, "integration_claude"},
        {Json("not an object"), "integration_claude"},
    };
    for (const auto& [payload, key] : keys)
        EXPECT_EQ(recap_integration_key(payload), key) << payload.dump();

    const std::pair<Json, std::string> names[] = {
        {"C:\\work\\my app", "my app"},
        {"/home/me/tovel", "tovel"},
        {"/home/me/tovel/", ""},
        {"plain", "plain"},
        {"/x/a\tb\u0085c\u007f", "abc"},
        {"/x/" + std::string(70, 'n'), std::string(64, 'n')},
        {"/x/" +
             [] {
                 std::string s;
                 for (int i = 0; i < 65; ++i) s += "\u00e7";
                 return s;
             }(),
         [] {
             std::string s;
             for (int i = 0; i < 64; ++i) s += "\u00e7";
             return s;
         }()},
        {5, ""},
    };
    for (const auto& [cwd, name] : names)
        EXPECT_EQ(project_name(Json{{"cwd", cwd}}), name) << cwd.dump();
}

TEST(RecapRules, Retention) {
    History h;
    h.turns = {{"a", "", kT - kRetentionSeconds - 1, kT, 0, 0, 0, 0, 0},
               {"b", "", kT - kRetentionSeconds, kT, 0, 0, 0, 0, 0}};
    h.decisions = {{"a", kT - kRetentionSeconds - 1, "allow"}, {"b", kT, "deny"}};
    recap_retain(h, kT);
    ASSERT_EQ(h.turns.size(), 1u);
    EXPECT_EQ(h.turns[0].agent, "b");
    ASSERT_EQ(h.decisions.size(), 1u);
    EXPECT_EQ(h.decisions[0].agent, "b");

    // Above 10,000 the earliest go; equal times keep their order.
    h.turns.clear();
    for (int i = 0; i < 10'002; ++i)
        h.turns.push_back({std::to_string(i), "", kT - (i % 2 == 0 ? 10 : 20), kT, 0, 0, 0, 0, 0});
    recap_retain(h, kT);
    ASSERT_EQ(h.turns.size(), kMaxKept);
    EXPECT_EQ(h.turns.front().agent, "5");  // the odd ones (earlier) sorted first, 1 and 3 dropped
    EXPECT_EQ(h.turns.back().agent, "10000");
}

TEST(RecapRules, Base64AndWeeks) {
    struct Case {
        std::string text;
        std::optional<std::string> bytes;
    } cases[] = {
        {"TWFu", "Man"},
        {"TWE=", "Ma"},
        {"TQ==", "M"},
        {"TQ", "M"},
        {"TW\r\nFu\n", "Man"},
        {"TQ==\r\n=", "M"},
        {"", ""},
        {"+/+/", "\xFB\xFF\xBF"},
        {"TQ==TQ==", std::nullopt},
        {"TW-u", std::nullopt},
        {"TW_u", std::nullopt},
        {"TW u", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_base64(c.text), c.bytes) << c.text;

    for (const char* ok : {"2026-03-02", "2026-13-45", "0000-00-00"})
        EXPECT_TRUE(valid_week(ok)) << ok;
    for (const char* bad :
         {"2026-3-02", "2026-03-2", "2026-03-021", "2026/03/02", "2026-0a-02", ""})
        EXPECT_FALSE(valid_week(bad)) << bad;
}

// ---- the file ----

TEST(RecapFile, ReaderRules) {
    const std::string turn9 = R"(["integration_claude","tovel",1,2,3,4,5,6,7])";
    struct Case {
        std::string text;
        bool ok;
    } cases[] = {
        {"{}", true},
        {" {}\n", true},
        {R"({"schemaVersion":2,"turns":[],"decisions":[],"prefs":{},"extra":{"a":1}})", true},
        {"[]", true},
        {"[1,[],[],[false]]", true},
        {"[1,[],[],{},5]", false},
        {R"({"turns":[)" + turn9 + "]}", true},
        {R"({"turns":[["a","p",1,2,3,4,5,6]]})", false},
        {R"({"turns":[["a","p",1,2,3,4,5,6,7,8]]})", false},
        {R"({"decisions":[["a",1,"allow"]]})", true},
        {R"({"decisions":[["a",1]]})", false},
        {R"({"decisions":[{"agent":"a","date":1}]})", false},
        {R"({"decisions":[{"agent":"a","date":1,"decision":"allow","why":"x"}]})", true},
        {R"({"prefs":[true,false,"2026-03-02","more"]})", false},
        // A member of the record given twice is an error; any other member is skipped.
        {R"({"turns":[],"turns":[]})", false},
        {R"({"decisions":[{"agent":"a","agent":"b","date":1,"decision":"allow"}]})", false},
        {R"({"prefs":{"enabled":true,"enabled":false}})", false},
        {R"({"turns":[{"agent":"a","project":"p","start":1,"end":2,"filesChanged":0,)"
         R"("linesAdded":0,"linesRemoved":0,"commandsRun":0,"questions":0,"start":3}]})",
         false},
        {R"({"extra":1,"extra":2,"turns":[]})", true},
        {R"({"extra":{"turns":1,"turns":2}})", true},
        {R"({"decisions":[{"agent":"a","date":1,"decision":"allow","why":1,"why":2}]})", true},
        {R"({"prefs":{"seen":1,"seen":2,"enabled":false}})", true},
        // Repeats inside a value that a later key replaces are gone with it.
        {R"({"schemaVersion":1,"turns":[{"a":1,"a":2}],"turns":0})", false},
        {R"({"extra":[{"turns":1,"turns":2}],"extra":{},"turns":[]})", true},
        {R"({"extra":{"b":1,"c":{"x":1,"x":2}},"extra":{"b":1},"prefs":{}})", true},
        {R"({"turns":[["a","p",-1,-2,3,4,5,6,7]]})", true},
        {R"({"turns":[["a","p",1,2,-3,4,5,6,7]]})", false},
        {R"({"turns":[["a","p",1,2,4294967295,4,5,6,7]]})", true},
        {R"({"turns":[["a","p",1,2,4294967296,4,5,6,7]]})", false},
        {R"({"turns":[["a","p",1.5,2,3,4,5,6,7]]})", false},
        {R"({"turns":[["a","p",9223372036854775808,2,3,4,5,6,7]]})", false},
        {R"({"schemaVersion":-1})", false},
        {R"({"turns":null})", false},
        {R"({"prefs":{"enabled":"yes"}})", false},
        {R"({"prefs":{"enabled":null}})", false},
        {"{} x", false},
        {"", false},
        {"\"text\"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_history(c.text).has_value(), c.ok) << c.text;

    auto h = parse_history(R"([3,[)" + turn9 +
                           R"(],[{"decision":"deny","date":5,"agent":"x"}],[false]])");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->schema_version, 3u);
    EXPECT_EQ(h->turns[0], (Turn{"integration_claude", "tovel", 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(h->decisions[0], (Decision{"x", 5, "deny"}));
    EXPECT_EQ(h->prefs, (Prefs{false, false, ""}));
}

TEST(RecapFile, CompactForm) {
    History h;
    h.turns = {{"agent_codex", "caf\u00e9", 10, 20, 1, 2, 3, 4, 5}};
    h.decisions = {{"integration_claude", 30, "allow"}};
    h.prefs = {true, true, "2026-03-02"};
    const std::string text = history_text(h);
    EXPECT_EQ(
        text,
        R"({"schemaVersion":1,"turns":[{"agent":"agent_codex","project":"café","start":10,"end":20,)"
        R"("filesChanged":1,"linesAdded":2,"linesRemoved":3,"commandsRun":4,"questions":5}],)"
        R"("decisions":[{"agent":"integration_claude","date":30,"decision":"allow"}],)"
        R"("prefs":{"enabled":true,"hideProjects":true,"lastShownWeek":"2026-03-02"}})");
    auto back = parse_history(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->turns, h.turns);
}

class RecapLoad : public ::testing::Test {
  protected:
    test::TempEnv env;
    test::FixedClock clock{{2026, 3, 7, 9, 5, 2}};
    fs::path file = core::local_dir() / "recap.json";
    std::int64_t now = kT;
    Store::Clock at = [this] { return now; };

    std::vector<std::string> log() const { return test::log_lines(); }
};

TEST_F(RecapLoad, StartsFromTheFileOrEmpty) {
    const fs::path aside = core::local_dir() / "recap.json.corrupt-20260307-090502";
    const std::string kept = R"({"turns":[["a","p",)" + std::to_string(kT - 100) + "," +
                             std::to_string(kT) + R"(,1,2,3,4,5],["old","p",)" +
                             std::to_string(kT - kRetentionSeconds - 1) + "," + std::to_string(kT) +
                             R"(,1,2,3,4,5]],"prefs":{"hideProjects":true},"extra":1})";
    std::string at_limit = "{}";
    at_limit.resize(kMaxFileBytes, ' ');
    struct Case {
        const char* name;
        std::optional<std::string> bytes;  // nothing: no file
        std::size_t turns;
        bool set_aside;
    } cases[] = {
        {"no file", std::nullopt, 0, false},
        {"a file with an old turn and an unknown member", kept, 1, false},
        {"a damaged file", R"({"turns":[)", 0, true},
        {"a member given twice around one with repeats",
         R"({"schemaVersion":1,"turns":[{"a":1,"a":2}],"turns":0})", 0, true},
        {"16 MiB exactly is read", at_limit, 0, false},
        {"one byte more is set aside unread", at_limit + " ", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(core::local_dir());
        if (c.bytes) test::write_file(file, *c.bytes);
        auto store = load_recap_store(file, at);
        EXPECT_EQ(store->persisted().turns.size(), c.turns);
        EXPECT_EQ(fs::exists(aside), c.set_aside);
        if (c.set_aside) {
            EXPECT_EQ(test::read_file(aside), *c.bytes);
            EXPECT_EQ(log().back(),
                      file.string() + " was not usable \u2014 kept as " + aside.string());
        }
        // Nothing is written at start-up; the first save writes the whole store.
        EXPECT_EQ(fs::exists(file), c.bytes.has_value() && !c.set_aside);
        store->set_hide_projects(true);
        auto saved = parse_history(test::read_file(file));
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->turns.size(), c.turns);
        EXPECT_EQ(test::read_file(file).find("extra"), std::string::npos);
    }
}

TEST_F(RecapLoad, AFileThatCannotBeReadIsNeverWrittenOver) {
    test::write_file(file, R"({"turns":[["a","p",1,2,3,4,5,6,7]]})");
    files::inject_fault_for_test(
        {files::Op::read, "recap.json", std::make_error_code(std::errc::permission_denied), 1});
    auto store = load_recap_store(file, at);
    files::clear_faults_for_test();
    EXPECT_EQ(log(), std::vector<std::string>{"can't read " + file.string() +
                                              ": Permission denied (os error 13)"});
    EXPECT_TRUE(store->persisted().turns.empty());
    store->observe(event("UserPromptSubmit"));
    store->observe(event("Stop"));
    store->set_enabled(false);
    EXPECT_EQ(test::read_file(file), R"({"turns":[["a","p",1,2,3,4,5,6,7]]})");
    EXPECT_EQ(test::list_dir(core::local_dir()),
              (std::vector<std::string>{"recap.json", "tovel.log"}));
    // Told once.
    EXPECT_EQ(log().size(), 2u);
}

TEST_F(RecapLoad, AFailedSaveIsLoggedAndTheStoreGoesOn) {
    auto store = load_recap_store(file, at);
    files::inject_fault_for_test(
        {files::Op::rename, "recap.json", std::make_error_code(std::errc::no_space_on_device), 1});
    store->set_hide_projects(true);
    EXPECT_EQ(
        log(),
        std::vector<std::string>{
            "could not save the weekly recap history: No space left on device (os error 28)"});
    EXPECT_TRUE(store->prefs().hide_projects);
    store->mark_shown("2026-03-02");
    EXPECT_EQ(parse_history(test::read_file(file))->prefs, (Prefs{true, true, "2026-03-02"}));
}

// ---- sessions, turns and decisions ----

class RecapStore : public ::testing::Test {
  protected:
    test::TempEnv env;
    std::int64_t now = kT;
    std::shared_ptr<Store> store =
        load_recap_store(core::local_dir() / "recap.json", [this] { return now; });

    std::vector<Turn> turns() const { return store->persisted().turns; }
    // Runs the events of one session and stops it; the turn it became.
    Turn turn_of(const std::vector<Json>& events) {
        for (const Json& e : events) store->observe(e);
        store->observe(event("Stop"));
        EXPECT_FALSE(turns().empty());
        return turns().empty() ? Turn{} : turns().back();
    }
};

TEST_F(RecapStore, CountingChanges) {
    const Json write2 = post_tool("Write", {{"file_path", "/p/a.txt"}, {"content", "one\ntwo\n"}});
    struct Case {
        const char* name;
        std::vector<Json> events;
        std::uint32_t files, added, removed, commands, questions;
    } cases[] = {
        {"a write of two lines", {write2}, 1, 2, 0, 0, 0},
        {"an empty write",
         {post_tool("Write", {{"file_path", "/p/a"}, {"content", ""}})},
         0,
         0,
         0,
         0,
         0},
        {"an edit with the same lines",
         {post_tool("Edit",
                    {{"file_path", "/p/a"}, {"old_string", "x\ny"}, {"new_string", "x\ny\n"}})},
         0,
         0,
         0,
         0,
         0},
        {"two edits of one path",
         {post_tool("Edit", {{"file_path", "/p/a"}, {"old_string", "x"}, {"new_string", "y"}}),
          post_tool("Edit", {{"file_path", "/p/a"}, {"old_string", "y"}, {"new_string", "z\nw"}})},
         1,
         3,
         2,
         0,
         0},
        {"an edit past the line limit",
         {post_tool("Edit", {{"file_path", "/p/a"},
                             {"old_string", numbered_lines(3000)},
                             {"new_string", numbered_lines(3000)}})},
         1,
         3000,
         3000,
         0,
         0},
        {"an edit without its new text",
         {post_tool("Edit", {{"file_path", "/p/a"}, {"old_string", "x"}})},
         0,
         0,
         0,
         0,
         0},
        {"a multi-edit without old texts",
         {post_tool("MultiEdit",
                    {{"file_path", "/p/b"},
                     {"edits", {{{"new_string", "a\nb"}}, {{"new_string", "c"}}, "junk"}}})},
         1,
         3,
         0,
         0,
         0},
        {"a change without a file path", {post_tool("Write", {{"content", "a\n"}})}, 0, 0, 0, 0, 0},
        {"another tool's result",
         {post_tool("Read", {{"file_path", "/p/a"}, {"content", "a\n"}})},
         0,
         0,
         0,
         0,
         0},
        {"commands and questions",
         {event("PreToolUse", "s1", {{"tool_name", "Bash"}}),
          event("PreToolUse", "s1", {{"tool_name", "bash"}}),
          event("PreToolUse", "s1", {{"tool_name", "exec_command"}}),
          event("PreToolUse", "s1", {{"tool_name", "BASH"}}),
          event("PreToolUse", "s1", {{"tool_name", "AskUserQuestion"}})},
         0,
         0,
         0,
         3,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Turn t = turn_of(c.events);
        EXPECT_EQ(t.files_changed, c.files);
        EXPECT_EQ(t.lines_added, c.added);
        EXPECT_EQ(t.lines_removed, c.removed);
        EXPECT_EQ(t.commands_run, c.commands);
        EXPECT_EQ(t.questions, c.questions);
        EXPECT_EQ(t.project, "tovel");
        EXPECT_EQ(store->open_sessions(), 0u);
    }
    // Every case became one turn, written to the file.
    EXPECT_EQ(parse_history(test::read_file(core::local_dir() / "recap.json"))->turns.size(),
              std::size(cases));
}

TEST_F(RecapStore, SessionKeysAgentsAndEnds) {
    // The first event's agent stays the session's.
    store->observe(event("UserPromptSubmit", "s1", {{"tovel_agent", "codex"}}));
    now += 5;
    store->observe(event("PreToolUse", "s1", {{"cwd", "/elsewhere/other"}}));
    now += 5;
    store->observe(event("StopFailure", "s1"));
    EXPECT_EQ(turns().back(), (Turn{"agent_codex", "tovel", kT, kT + 10, 0, 0, 0, 0, 0}));

    // Without a session id one agent's events in one folder are one session.
    store->observe(event("UserPromptSubmit", ""));
    store->observe(event("PreToolUse", "unknown", {{"tool_name", "Bash"}}));
    EXPECT_EQ(store->open_sessions(), 1u);
    store->observe(event("SessionEnd", ""));
    EXPECT_EQ(turns().back().commands_run, 1u);

    // SessionStart opens nothing; a stop of an unknown session files nothing.
    store->observe(event("SessionStart", "s2"));
    store->observe(event("Interrupt", "s2"));
    store->observe(Json("not an object"));
    EXPECT_EQ(store->open_sessions(), 0u);
    EXPECT_EQ(turns().size(), 2u);

    // A clock that went back: the turn ends where it started.
    store->observe(event("UserPromptSubmit", "s3"));
    now -= 100;
    store->observe(event("Stop", "s3"));
    EXPECT_EQ(turns().back().start, turns().back().end);
}

TEST_F(RecapStore, QuietAndEvictedSessionsBecomeTurns) {
    store->observe(event("UserPromptSubmit", "quiet"));
    now += kQuietSeconds;
    store->observe(event("Notification", "other"));
    EXPECT_EQ(store->open_sessions(), 1u);
    now += 1;
    store->observe(event("Notification", "other"));
    EXPECT_EQ(store->open_sessions(), 0u);
    EXPECT_EQ(turns(), (std::vector<Turn>{{"integration_claude", "tovel", kT, kT, 0, 0, 0, 0, 0}}));

    // A full table gives up its least recently seen session.
    for (std::size_t i = 0; i < kMaxSessions; ++i) {
        now += 1;
        store->observe(event("UserPromptSubmit", "s" + std::to_string(i)));
    }
    now += 1;
    store->observe(event("UserPromptSubmit", "s0"));  // seen again: s1 is now the oldest
    store->observe(event("UserPromptSubmit", "newcomer"));
    EXPECT_EQ(store->open_sessions(), kMaxSessions);
    ASSERT_EQ(turns().size(), 2u);
    EXPECT_EQ(turns().back().start, kT + kQuietSeconds + 3);
}

TEST_F(RecapStore, Decisions) {
    store->note_request("r1", event("PermissionRequest", "s1", {{"tovel_agent", "codex"}}));
    store->note_request("r2", event("PermissionRequest"));
    store->note_request("r3", event("PermissionRequest", "s1", {{"tovel_agent", "codex"}}));
    store->decide("r1", "always");
    store->decide("r2", "deny");
    store->decide("never-noted", "allow");
    store->decide("r3", "");  // forgotten, nothing filed
    store->decide("r3", "allow");
    store->decide("r4", "maybe");
    EXPECT_EQ(store->persisted().decisions,
              (std::vector<Decision>{{"agent_codex", kT, "allow"},
                                     {"integration_claude", kT, "deny"},
                                     {"integration_claude", kT, "allow"},
                                     {"integration_claude", kT, "allow"}}));
    EXPECT_EQ(store->noted_requests(), 0u);

    for (int i = 0; i < 64; ++i) store->note_request("n" + std::to_string(i), Json::object());
    EXPECT_EQ(store->noted_requests(), 64u);
    store->note_request("one more", Json::object());
    EXPECT_EQ(store->noted_requests(), 1u);
}

// ---- the commands ----

class RecapCommands : public RecapStore {
  protected:
    test::FakeHost host;
    platform::fake::RecordingLauncher launcher;
    std::vector<core::CommandSpec> rows = command_rows(*store, host, launcher);

    core::Reply call(const std::string& name, Json args = Json::object()) {
        return test::invoke(rows, name, std::move(args));
    }
    std::size_t checks() const {
        std::size_t n = 0;
        for (const auto& e : host.events())
            n += e.event == "recap-check" && e.label == "island" && e.payload.is_null();
        return n;
    }
};

TEST_F(RecapCommands, RecapOffFilesNothingButStillChecks) {
    ASSERT_EQ(*call("recap_observe", {{"payload", event("UserPromptSubmit")}}), nullptr);
    call("recap_note_request", {{"requestId", "r1"}, {"payload", event("PermissionRequest")}});
    EXPECT_EQ(store->open_sessions(), 1u);
    call("recap_set_enabled", {{"enabled", false}});
    EXPECT_EQ(store->open_sessions(), 0u);
    EXPECT_EQ(store->noted_requests(), 0u);
    call("recap_observe", {{"payload", event("SessionStart", "s2")}});
    call("recap_observe", {{"payload", event("UserPromptSubmit", "s2")}});
    call("recap_observe", {{"payload", event("PreToolUse", "s2", {{"tool_name", "Bash"}})}});
    call("recap_observe", {{"payload", event("Stop", "s2")}});
    call("recap_note_request", {{"requestId", "r2"}, {"payload", event("PermissionRequest")}});
    call("recap_decision", {{"requestId", "r2"}, {"decision", "allow"}});
    EXPECT_EQ(store->open_sessions(), 0u);
    EXPECT_TRUE(turns().empty());
    EXPECT_TRUE(store->persisted().decisions.empty());
    EXPECT_EQ(checks(), 3u);

    // Back on: the session open before is gone, filed turns stay.
    call("recap_set_enabled", {{"enabled", true}});
    call("recap_observe", {{"payload", event("UserPromptSubmit", "s3")}});
    call("recap_observe", {{"payload", event("Stop", "s3")}});
    call("recap_observe", {{"payload", event("Stop")}});
    call("recap_set_enabled", {{"enabled", false}});
    call("recap_set_enabled", {{"enabled", true}});
    EXPECT_EQ(turns().size(), 1u);
    EXPECT_EQ(*call("recap_prefs"),
              Json::parse(R"({"enabled":true,"hideProjects":false,"lastShownWeek":""})"));
}

TEST_F(RecapCommands, HistoryPrefsAndClearing) {
    call("recap_observe", {{"payload", event("UserPromptSubmit", "a")}});
    call("recap_observe", {{"payload", event("Stop", "a")}});
    now += 10;
    call("recap_observe", {{"payload", event("UserPromptSubmit", "b")}});
    call("recap_observe", {{"payload", event("Stop", "b")}});
    call("recap_decision", {{"requestId", "x"}, {"decision", "deny"}});
    call("recap_observe", {{"payload", event("UserPromptSubmit", "open")}});

    Json h = *call("recap_history", {{"since", kT + 10}});
    EXPECT_EQ(
        h.dump(),
        Json::parse(
            R"({"turns":[{"agent":"integration_claude","project":"tovel","start":)" +
            std::to_string(kT + 10) + R"(,"end":)" + std::to_string(kT + 10) +
            R"(,"filesChanged":0,"linesAdded":0,"linesRemoved":0,"commandsRun":0,"questions":0}],)"
            R"("decisions":[{"agent":"integration_claude","date":)" +
            std::to_string(kT + 10) +
            R"(,"decision":"deny"}],"prefs":{"enabled":true,"hideProjects":false,"lastShownWeek":""}})")
            .dump());
    EXPECT_EQ((*call("recap_history", {{"since", 0}}))["turns"].size(), 2u);

    for (const char* bad : {"2026-3-02", "2026-03-O2", "2026-03-021"})
        call("recap_mark_shown", {{"week", bad}});
    EXPECT_EQ(store->prefs().last_shown_week, "");
    call("recap_mark_shown", {{"week", "2026-13-45"}});
    call("recap_set_hide_projects", {{"hide", true}});
    call("recap_set_enabled", {{"enabled", false}});
    call("recap_note_request", {{"requestId", "kept"}, {"payload", Json::object()}});
    ASSERT_EQ(*call("recap_clear"), nullptr);
    EXPECT_TRUE(turns().empty());
    EXPECT_TRUE(store->persisted().decisions.empty());
    EXPECT_EQ(store->open_sessions(), 0u);
    EXPECT_EQ(store->noted_requests(), 1u);
    EXPECT_EQ(store->prefs(), (Prefs{false, true, "2026-13-45"}));
    EXPECT_EQ(
        test::read_file(core::local_dir() / "recap.json"),
        R"({"schemaVersion":1,"turns":[],"decisions":[],"prefs":{"enabled":false,"hideProjects":true,"lastShownWeek":"2026-13-45"}})");
}

TEST_F(RecapCommands, ArgumentErrors) {
    const std::pair<const char*, Json> cases[] = {
        {"recap_observe", Json::object()},        {"recap_note_request", {{"payload", 1}}},
        {"recap_decision", {{"requestId", "x"}}}, {"recap_history", {{"since", "yesterday"}}},
        {"recap_set_enabled", {{"enabled", 1}}},  {"recap_set_hide_projects", Json::object()},
        {"recap_mark_shown", {{"week", 2026}}},   {"recap_save_png", {{"data", ""}}},
    };
    for (const auto& [name, args] : cases) {
        auto reply = call(name, args);
        ASSERT_FALSE(reply) << name;
        EXPECT_NE(reply.error().find(name), std::string::npos) << reply.error();
    }
    EXPECT_EQ(call("recap_observe").error(), "command recap_observe missing required key payload");
    EXPECT_EQ(rows.size(), 11u);
    for (const auto& row : rows) EXPECT_EQ(row.runs, core::Runs::main) << row.name;
    EXPECT_EQ(store->noted_requests(), 0u);
    EXPECT_TRUE(host.events().empty());
}

// ---- the picture ----

std::string base64(std::string_view bytes) { return core::encode_base64(bytes); }

const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + "IHDR and the rest";

class RecapPicture : public RecapCommands {
  protected:
    RecapPicture() : english_(core::english_ui()) {
        core::set_english_ui(true);
        fs::create_directories(pictures);
    }
    ~RecapPicture() override { core::set_english_ui(english_); }
    bool english_;
    fs::path home = env.root() / "home";
    fs::path pictures = home / "Pictures";
    test::ScopedEnv config{"XDG_CONFIG_HOME", (env.root() / "config").string()};
    test::ScopedEnv one_drive{"OneDrive", std::nullopt};

    core::Reply save(const std::string& data, const std::string& week = "2026-03-02") {
        return call("recap_save_png", {{"data", data}, {"week", week}});
    }
};

TEST_F(RecapPicture, SavesUnderFreeNamesAndRevealsTheFolder) {
    EXPECT_EQ(*call("recap_reveal_saved"), nullptr);
    EXPECT_TRUE(launcher.opened().empty());
    const std::string url = "data:image/png;base64," + base64(kPng);
    const std::pair<std::string, std::string> saves[] = {
        {url, "Tovel weekly recap 2026-03-02.png"},
        {base64(kPng), "Tovel weekly recap 2026-03-02 (2).png"},
        {url, "Tovel weekly recap 2026-03-02 (3).png"},
    };
    for (const auto& [data, name] : saves) {
        auto path = save(data);
        ASSERT_TRUE(path) << path.error();
        EXPECT_EQ(*path, (pictures / name).string());
        EXPECT_EQ(test::read_file(pictures / name), kPng);
    }
    EXPECT_EQ(*save(url, "week 10"), (pictures / "Tovel weekly recap.png").string());
    call("recap_reveal_saved");
    EXPECT_EQ(launcher.opened(), std::vector<fs::path>{pictures});
}

TEST_F(RecapPicture, RefusedPictures) {
    const std::string jpeg = "data:image/jpeg;base64," + base64("\xFF\xD8\xFF\xE0 JFIF");
    std::string too_large = "data:image/png;base64," + base64(kPng);
    too_large.resize(kMaxPictureText + 1, '\n');
    std::string at_limit = too_large.substr(0, kMaxPictureText);
    const std::pair<std::string, std::string> cases[] = {
        {too_large, "The image is too large."},
        {jpeg, "The image could not be read."},
        {"data:image/png;base64," + base64(kPng) + "!", "The image could not be read."},
        {base64(kPng.substr(0, 7)), "The image could not be read."},
        {"data:no comma", "The image could not be read."},
    };
    for (const auto& [data, message] : cases) {
        auto reply = save(data);
        ASSERT_FALSE(reply) << message;
        EXPECT_EQ(reply.error(), message);
    }
    EXPECT_TRUE(test::list_dir(pictures).empty());
    // The largest accepted text, line breaks and all.
    EXPECT_TRUE(save(at_limit));

    core::set_english_ui(false);
    auto reply = save(jpeg);
    core::set_english_ui(true);
    EXPECT_EQ(reply.error(), "Não foi possível ler a imagem.");
}

TEST_F(RecapPicture, FoldersInOrderOfPreference) {
    const std::string png = base64(kPng);
    // The configured user folder wins over the home's Pictures.
    const fs::path shots = home / "Bilder";
    fs::create_directories(shots);
    test::write_file(env.root() / "config" / "user-dirs.dirs",
                     "# written by xdg-user-dirs-update\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
    EXPECT_EQ(*save(png), (shots / "Tovel weekly recap 2026-03-02.png").string());

    // A folder that does not exist is passed over for Downloads.
    fs::remove_all(shots);
    fs::remove_all(pictures);
    fs::create_directories(home / "Downloads");
    EXPECT_EQ(*save(png), (home / "Downloads" / "Tovel weekly recap 2026-03-02.png").string());

    fs::remove_all(home / "Downloads");
    EXPECT_EQ(save(png).error(), "No Pictures or Downloads folder to save into.");

    // Without a home only the OneDrive folder is tried.
    const fs::path drive = env.root() / "drive";
    fs::create_directories(drive / "Pictures");
    fs::create_directories(home / "Pictures");
    test::ScopedEnv no_profile("USERPROFILE", std::nullopt);
    test::ScopedEnv no_home("HOME", std::nullopt);
    test::ScopedEnv set_drive("OneDrive", drive.string());
    EXPECT_EQ(picture_folders(), std::vector<fs::path>{drive / "Pictures"});
    EXPECT_EQ(*save(png), (drive / "Pictures" / "Tovel weekly recap 2026-03-02.png").string());
}

TEST_F(RecapPicture, NineHundredNinetyNineNamesTaken) {
    test::write_file(pictures / "Tovel weekly recap.png", "");
    for (int n = 2; n <= 999; ++n)
        test::write_file(pictures / ("Tovel weekly recap (" + std::to_string(n) + ").png"), "");
    auto reply = save(base64(kPng), "");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "Could not save the image: too many recap images with this name");
    EXPECT_EQ(test::list_dir(pictures).size(), 999u);
    call("recap_reveal_saved");
    EXPECT_TRUE(launcher.opened().empty());
}

}  // namespace
}  // namespace tovel::recap
