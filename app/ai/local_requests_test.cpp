// Requests to the model server: failures become one text, refusals one log
// line, and the schema-bound JSON answer of the default model.
#include <gtest/gtest.h>

#include "ai/local_ai.h"
#include "ai/testing.h"

namespace tovel::local_ai {
namespace {

using namespace testkit;
using Answer = std::expected<core::Json, std::string>;

constexpr const char* kNoAnswer = "A IA do Tovel não respondeu. Tente de novo.";

// A proxy that refuses everything: requests to the server must not go there.
struct NoProxyEnv {
    test::ScopedEnv http{"http_proxy", "http://127.0.0.1:9"};
    test::ScopedEnv upper{"HTTP_PROXY", "http://127.0.0.1:9"};
    test::ScopedEnv none{"no_proxy", std::nullopt};
    test::ScopedEnv none_upper{"NO_PROXY", std::nullopt};
};

TEST(LocalAiPost, AnswersJsonAndTurnsEveryFailureIntoOneText) {
    NoProxyEnv proxy;
    struct Case {
        const char* name;
        core::Json reply;
        std::optional<core::Json> answer;
        std::optional<std::string> logged;  // the refusal line
    };
    const Case cases[] = {
        {"a completion", {{"content", "hello"}}, core::Json{{"content", "hello"}}, std::nullopt},
        {"400 with a message", {{"status", 400}, {"body", R"({"error":{"code":400,"message":"context too long"}})"}},
         std::nullopt, "local ai: /v1/chat/completions refused: context too long"},
        {"400 without one", {{"status", 400}, {"body", R"({"error":"bad"})"}}, std::nullopt,
         "local ai: /v1/chat/completions refused: ?"},
        {"a message that is no text", {{"status", 503}, {"body", R"({"error":{"message":7}})"}}, std::nullopt,
         "local ai: /v1/chat/completions refused: ?"},
        {"500 that is no JSON", {{"status", 500}, {"body", "upstream exploded"}, {"content_type", "text/plain"}},
         std::nullopt, std::nullopt},
        {"200 that is no JSON", {{"status", 200}, {"body", "<html>"}, {"content_type", "text/html"}}, std::nullopt,
         std::nullopt},
        {"too slow for the limit", {{"content", "late"}, {"delay_ms", 3'000}}, std::nullopt, std::nullopt},
    };
    core::Json replies = core::Json::array();
    for (const Case& c : cases) replies.push_back(c.reply);
    Rig rig(core::Json{{"replies", replies}});
    Lease lease = rig.ensure();
    ASSERT_TRUE(lease) << lease.error();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = log_lines_with("local ai: ").size();
        Answer answer = run(rig.runtime, nullptr,
                            local_ai_post(*rig.ai, 1s, lease->connection, "/v1/chat/completions",
                                          {{"messages", core::Json::array()}}));
        if (c.answer) {
            ASSERT_TRUE(answer) << answer.error();
            EXPECT_EQ((*answer)["choices"][0]["message"]["content"], (*c.answer)["content"]);
        } else {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error(), kNoAnswer);
        }
        const auto lines = log_lines_with("local ai: ");
        ASSERT_EQ(lines.size(), before + (c.logged ? 1 : 0));
        if (c.logged) {
            EXPECT_TRUE(lines.back().ends_with(*c.logged)) << lines.back();
        }
    }
    // The key and the body as the server got them.
    const auto requests = records("requests.jsonl");
    const auto& last = requests.back();
    EXPECT_EQ(last["target"], "/v1/chat/completions");
    EXPECT_EQ(last["authorization"], "Bearer " + lease->connection.key);
    EXPECT_EQ(last["body"], core::Json({{"messages", core::Json::array()}}));
}

TEST(LocalAiPost, NoServerIsTheSameText) {
    Rig rig;
    auto answer = run(rig.runtime, nullptr,
                      local_ai_post(*rig.ai, 2s, {"http://127.0.0.1:9", "k"}, "/v1/chat/completions", {}));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), kNoAnswer);
}

TEST(LocalAiJson, AsksTheDefaultModelForTheSchemasObject) {
    NoProxyEnv proxy;
    struct Case {
        const char* name;
        std::string content;
        std::optional<core::Json> answer;
    };
    const Case cases[] = {
        {"an object", R"({"reply":"Oi!","tone":"casual"})", core::Json{{"reply", "Oi!"}, {"tone", "casual"}}},
        {"blanks around it", "\n  {\"reply\":\"ok\"}\u3000\n", core::Json{{"reply", "ok"}}},
        {"a fenced answer", "```json\n{\"reply\":\"ok\"}\n```", std::nullopt},
        {"prose", "Sure! Here is the JSON you asked for.", std::nullopt},
        {"empty", "", std::nullopt},
    };
    core::Json replies = core::Json::array();
    for (const Case& c : cases) replies.push_back({{"content", c.content}});
    Rig rig(core::Json{{"replies", replies}});
    // Chat's own choice does not count here.
    install_model(row_of("qwen3vl-8b"));
    rig.set([](settings::Settings& s) { s.aiModel = "qwen3vl-8b"; });
    const core::Json schema = {{"type", "object"}, {"properties", {{"reply", {{"type", "string"}}}}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Answer answer = run(rig.runtime, rig.clock.get(), local_ai_json(*rig.ai, "a conversa", "responda em JSON", schema, 200));
        if (c.answer) {
            ASSERT_TRUE(answer) << answer.error();
            EXPECT_EQ(*answer, *c.answer);
        } else {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error(), kNoAnswer);
        }
        EXPECT_EQ(rig.ai->in_use(), 0u);
    }
    const auto starts = server_starts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0]["args"][1], model_path(default_model().model_file).string());

    std::vector<core::Json> asked;
    for (auto& r : records("requests.jsonl"))
        if (r["target"] == "/v1/chat/completions") asked.push_back(r);
    ASSERT_EQ(asked.size(), std::size(cases));
    EXPECT_EQ(asked[0]["body"].dump(),
              R"({"messages":[{"role":"system","content":"responda em JSON"},{"role":"user","content":"a conversa"}],)"
              R"("temperature":0.4,"max_tokens":200,"id_slot":1,"response_format":{"type":"json_schema",)"
              R"("json_schema":{"name":"resposta","schema":{"type":"object","properties":{"reply":{"type":"string"}}}}}})");
}

TEST(LocalAiJson, NotInstalledIsTheDownloadText) {
    Rig rig;
    fs::remove(server_program_path());
    Answer answer = run(rig.runtime, rig.clock.get(), local_ai_json(*rig.ai, "u", "s", core::Json::object(), 10));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "A IA do Tovel ainda não foi baixada. Baixe em Configurações → IA do Tovel.");
}

}  // namespace
}  // namespace tovel::local_ai
