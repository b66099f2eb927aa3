#include "hook/message.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_env.h"

namespace tovel::hook {
namespace {

using Strings = std::vector<std::string>;

TEST(HookArgs, ModesAgentAndFallbackEvent) {
    struct Case {
        Strings args;
        Mode mode;
        std::string agent;
        std::string event;
    } cases[] = {
        {{}, Mode::event, "", ""},
        {{"Stop"}, Mode::event, "", "Stop"},
        {{"--ask", "--consent"}, Mode::consent, "", ""},
        {{"--consent", "--ask", "PreToolUse"}, Mode::question, "", "PreToolUse"},
        {{"--statusline"}, Mode::statusline, "", ""},
        {{"--agent", "codex", "PreToolUse"}, Mode::event, "codex", "PreToolUse"},
        {{"--agent"}, Mode::event, "", ""},
        {{"--agent", "a", "--agent", "b"}, Mode::event, "b", ""},
        {{"", "--other", "First", "Second"}, Mode::event, "", "First"},
        {{"--agent", "--ask"}, Mode::question, "--ask", ""},
    };
    for (const auto& c : cases) {
        Args a = parse_args(c.args);
        EXPECT_EQ(a.mode, c.mode);
        EXPECT_EQ(a.agent, c.agent);
        EXPECT_EQ(a.fallback_event, c.event);
    }
}

TEST(HookStrings, LongStringsAreCutOnACharacterBoundary) {
    const std::string ellipsis = "\xE2\x80\xA6";
    EXPECT_EQ(cut_string(std::string(5000, 'a')), std::string(2000, 'a') + ellipsis);
    EXPECT_EQ(cut_string(std::string(2000, 'a')), std::string(2000, 'a'));
    EXPECT_EQ(cut_string(std::string(2001, 'a')), std::string(2000, 'a') + ellipsis);
    // "é" (2 bytes) at bytes 1999-2000: the cut falls before it.
    std::string two = std::string(1999, 'a') + "\xC3\xA9" + "tail";
    EXPECT_EQ(cut_string(two), std::string(1999, 'a') + ellipsis);
    // A 4-byte character at bytes 1998-2001.
    std::string four = std::string(1998, 'a') + "\xF0\x9F\x98\x80" + "tail";
    EXPECT_EQ(cut_string(four), std::string(1998, 'a') + ellipsis);
    // Ending exactly on the boundary keeps the character.
    std::string whole = std::string(1998, 'a') + "\xC3\xA9" + "b";
    EXPECT_EQ(cut_string(whole), std::string(1998, 'a') + "\xC3\xA9" + ellipsis);

    Json v = Json::parse(R"({"k":[{"deep":"x"}],"short":"s"})");
    v["k"][0]["deep"] = std::string(3000, 'x');
    const std::string long_key(2500, 'q');
    v[long_key] = 1;
    cut_long_strings(v);
    EXPECT_EQ(v["k"][0]["deep"].get<std::string>().size(), 2003u);
    EXPECT_EQ(v["short"], "s");
    EXPECT_TRUE(v.contains(long_key)) << "keys are not touched";
}

class EventLines : public ::testing::Test {
protected:
    test::ScopedEnv term{"TERM_PROGRAM", "vscode"};
    test::ScopedEnv wt{"WT_SESSION", std::nullopt};
    test::ScopedEnv session{"TERM_SESSION_ID", "bad\xff"};
    test::ScopedEnv vscode{"VSCODE_PID", "77"};
    test::ScopedEnv port{"CLAUDE_CODE_SSE_PORT", "5151"};
    std::string here = std::filesystem::current_path().string();

    Json line_of(const std::string& input, Args args = {}) {
        auto line = build_event_line(input, args);
        EXPECT_TRUE(line);
        EXPECT_TRUE(line->line.ends_with("\n"));
        EXPECT_EQ(line->line.find('\n'), line->line.size() - 1);
        return Json::parse(line->line);
    }
};

TEST_F(EventLines, AgentInputBecomesTheRequestLine) {
    auto line = build_event_line(
        R"({"z":1,"hook_event_name":"PreToolUse","tool_response":{"big":1},"transcript_path":"/t","tool_input":{"b":2,"a":1},"cwd":"/work","term_program":"mine"})",
        {});
    ASSERT_TRUE(line);
    EXPECT_EQ(line->event, "PreToolUse");
    // Compact, sorted at every depth, bulky keys gone, terminal fields filled.
    EXPECT_EQ(
        line->line,
        R"({"cwd":"/work","hook_event_name":"PreToolUse","session_pid":"5151","term_program":"mine",)"
        R"("term_session_id":"","tool_input":{"a":1,"b":2},"tovel_parent_pid":)" +
            std::to_string(::getppid()) +
            R"(,"vscode_pid":"77","wt_session":"","z":1})"
            "\n");
}

TEST_F(EventLines, EventNameAgentAndWorkingFolder) {
    struct Case {
        std::string input;
        Args args;
        std::string event;
        std::string cwd;
    } cases[] = {
        {R"({})", {Mode::event, "", "Stop"}, "Stop", here},
        {R"({"hook_event_name":"SubagentStop"})", {Mode::event, "", "Stop"}, "SubagentStop", here},
        {R"({"hook_event_name":""})", {Mode::event, "", "Stop"}, "Stop", here},
        {R"({"hook_event_name":5})", {}, "", here},
        {R"({"cwd":""})", {}, "", here},
        {R"({"cwd":7})", {}, "", here},
        {R"({"cwd":"/x"})", {}, "", "/x"},
    };
    for (const auto& c : cases) {
        Json j = line_of(c.input, c.args);
        EXPECT_EQ(j["hook_event_name"], c.event) << c.input;
        EXPECT_EQ(j["cwd"], c.cwd) << c.input;
        EXPECT_FALSE(j.contains("tovel_agent"));
    }
    EXPECT_EQ(line_of("{}", parse_args(Strings{"--agent", "codex", "PreToolUse"}))["tovel_agent"],
              "codex");
    EXPECT_FALSE(line_of("{}", parse_args(Strings{"--agent"})).contains("tovel_agent"));
    for (const std::string& bad :
         Strings{"", "not json", "[1]", "\"s\"", std::string(200, '[') + std::string(200, ']')}) {
        EXPECT_FALSE(build_event_line(bad, {})) << bad;
    }
}

TEST_F(EventLines, KindIsAddedInItsSortedPlace) {
    auto line = build_event_line(R"({"hook_event_name":"PreToolUse","zz":1})", {});
    ASSERT_TRUE(line);
    auto with = with_kind(line->line, "consent");
    ASSERT_TRUE(with);
    EXPECT_NE(with->find(R"("term_session_id":"","tovel_kind":"consent","tovel_parent_pid":)"),
              std::string::npos)
        << *with;
    EXPECT_FALSE(with_kind("nope\n", "consent"));
}

TEST(StatusLine, Text) {
    struct Case {
        std::string input;
        std::string text;
    } cases[] = {
        {R"({"rate_limits":{"five_hour":{"used_percentage":42.5},"seven_day":{"used_percentage":10}}})",
         "5h 43% \xC2\xB7 7d 10%"},
        {R"({"rate_limits":{"seven_day":{"used_percentage":10}}})", "7d 10%"},
        {R"({"rate_limits":{"five_hour":{"used_percentage":150}}})", "5h 100%"},
        {R"({"rate_limits":{"five_hour":{"used_percentage":-3}}})", "5h 0%"},
        {R"({"rate_limits":{"five_hour":{"used_percentage":0.5}}})", "5h 1%"},
        {R"({"rate_limits":{"five_hour":{"used_percentage":"50"}},"model":{"display_name":"Opus"}})",
         "Opus"},
        {R"({"model":{"display_name":""}})", ""},
        {R"({"model":{"display_name":3}})", "Claude"},
        {"null", "Claude"},
    };
    for (const auto& c : cases) EXPECT_EQ(status_text(Json::parse(c.input)), c.text) << c.input;
}

TEST(StatusLine, MessageHasExactlyFourKeysAndIsNeverCut) {
    const std::string long_id(3000, 's');
    Json input = {{"session_id", long_id},
                  {"rate_limits", {{"five_hour", {{"used_percentage", 1}}}}},
                  {"other", 1}};
    EXPECT_EQ(
        status_line_message(input),
        R"({"hook_event_name":"StatusLine","rate_limits":{"five_hour":{"used_percentage":1}},"session_id":")" +
            long_id +
            R"(","tovel_kind":"statusline"})"
            "\n");
    EXPECT_EQ(
        status_line_message(Json(nullptr)),
        R"({"hook_event_name":"StatusLine","rate_limits":null,"session_id":null,"tovel_kind":"statusline"})"
        "\n");
}

TEST(Decisions, ObjectsTheAgentExpects) {
    EXPECT_EQ(
        permission_decision(true),
        R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow"}}})");
    EXPECT_EQ(
        permission_decision(false),
        R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"deny","message":"Denied from Tovel"}}})");
    EXPECT_EQ(
        consent_denial(),
        R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny","permissionDecisionReason":"Denied from Tovel"}})");
    EXPECT_EQ(
        question_decision(Json::parse(R"({"b":"2","a":"1"})"),
                          Json::parse(R"([{"question":"q","header":"h"}])")),
        R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"allow","updatedInput":)"
        R"({"answers":{"a":"1","b":"2"},"questions":[{"header":"h","question":"q"}]}}})");
}

// A whole run with the pipe replaced: what is sent, with which limit, and what is printed.
struct Sent {
    std::string line;
    bool want_reply;
    std::chrono::seconds limit;
};

struct Outcome {
    std::vector<Sent> sent;
    Strings printed;
};

Outcome run_with(const Strings& args, const std::string& input, std::optional<std::string> reply) {
    Outcome r;
    run(
        parse_args(args), input,
        [&](const std::string& line, bool want, std::chrono::seconds limit) {
            r.sent.push_back({line, want, limit});
            return want ? reply : std::nullopt;
        },
        [&](const std::string& line) { r.printed.push_back(line); });
    return r;
}

TEST(HookRun, ModesRepliesAndOutput) {
    const std::string permission = R"({"hook_event_name":"PermissionRequest","tool_name":"Bash"})";
    const std::string question =
        R"({"hook_event_name":"PreToolUse","tool_input":{"questions":[{"q":"?"}]}})";
    const std::string allow = permission_decision(true), deny = permission_decision(false);
    const std::string answered =
        question_decision(Json::parse(R"({"q":"yes"})"), Json::parse(R"([{"q":"?"}])"));
    struct Case {
        Strings args;
        std::string input;
        std::optional<std::string> reply;
        Strings printed;
        int limit;  // of the one send; -1: nothing sent
        bool want_reply;
    } cases[] = {
        {{}, permission, "allow", {allow}, 110, true},
        {{}, permission, "always", {allow}, 110, true},
        {{}, permission, "deny", {deny}, 110, true},
        {{}, permission, "maybe", {}, 110, true},
        {{}, permission, std::nullopt, {}, 110, true},
        {{"PermissionRequest"}, "{}", "deny", {deny}, 110, true},
        {{}, R"({"hook_event_name":"Stop"})", "deny", {}, 2, false},
        {{"--consent"}, permission, "deny", {consent_denial()}, 115, true},
        {{"--consent"}, permission, "allow", {}, 115, true},
        {{"--ask"}, question, R"({"answers":{"q":"yes"}})", {answered}, 125, true},
        {{"--ask"}, question, R"({"answers":{}})", {}, 125, true},
        {{"--ask"}, question, "allow", {}, 125, true},
        {{"--ask"},
         R"({"tool_input":{"questions":{}}})",
         R"({"answers":{"q":"yes"}})",
         {},
         -1,
         false},
        {{"--ask"}, "{}", R"({"answers":{"q":"yes"}})", {}, -1, false},
        {{}, "", "allow", {}, -1, false},
        {{}, "not json", "allow", {}, -1, false},
        {{"--statusline"}, "", std::nullopt, {}, -1, false},
        {{"--statusline"}, "not json", std::nullopt, {"Claude"}, 2, false},
        {{"--statusline"},
         "\xEF\xBB\xBF{\"model\":{\"display_name\":\"Opus\"}}",
         std::nullopt,
         {"Opus"},
         2,
         false},
    };
    for (const auto& c : cases) {
        Outcome r = run_with(c.args, c.input, c.reply);
        const std::string what = (c.args.empty() ? std::string() : c.args[0]) + " " + c.input;
        EXPECT_EQ(r.printed, c.printed) << what;
        if (c.limit < 0) {
            EXPECT_TRUE(r.sent.empty()) << what;
            continue;
        }
        ASSERT_EQ(r.sent.size(), 1u) << what;
        EXPECT_EQ(r.sent[0].limit.count(), c.limit) << what;
        EXPECT_EQ(r.sent[0].want_reply, c.want_reply) << what;
    }
}

TEST(HookRun, KindsOnTheLine) {
    const std::string input =
        "\xEF\xBB\xBF"
        R"({"hook_event_name":"PreToolUse","tool_input":{"questions":[]}})";
    struct Case {
        Strings args;
        std::string kind;  // empty: no tovel_kind
    } cases[] = {{{}, ""}, {{"--consent"}, "consent"}, {{"--ask"}, "ask_user_question"}};
    for (const auto& c : cases) {
        Outcome r = run_with(c.args, input, std::nullopt);
        ASSERT_EQ(r.sent.size(), 1u);
        Json sent = Json::parse(r.sent[0].line);
        EXPECT_EQ(sent.contains("tovel_kind"), !c.kind.empty());
        if (!c.kind.empty()) {
            EXPECT_EQ(sent["tovel_kind"], c.kind);
        }
    }
    Outcome status = run_with(
        {"--statusline"},
        R"({"session_id":"s","rate_limits":{"five_hour":{"used_percentage":42.5}}})", std::nullopt);
    ASSERT_EQ(status.sent.size(), 1u);
    EXPECT_EQ(status.printed, Strings{"5h 43%"});
    EXPECT_EQ(Json::parse(status.sent[0].line)["tovel_kind"], "statusline");
}

}  // namespace
}  // namespace tovel::hook
