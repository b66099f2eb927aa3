#include "pc/pc_ai.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <regex>
#include <string>
#include <vector>

#include "ai/testing.h"
#include "core/log.h"
#include "pc/pc_commands.h"
#include "pc/testing.h"
#include "support/commands.h"

namespace tovel::pc {
namespace {

using chat::testing::English;
using chat::testing::fixture;
using testing::error_of;
using testing::HttpAnswer;
using testing::Json;
using testing::PcWorld;

using Answer = std::expected<std::string, std::string>;

constexpr std::string_view kPng = "iVBORw0KGgo=";

std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

// A conversation with every kind of turn: a stray "system" role goes as the user's.
std::vector<Msg> conversation(bool image) {
    std::vector<Msg> m = {{"system", "be brief", std::nullopt},
                          {"assistant", "{\"look\": true}", std::nullopt},
                          {"user", "here it is", std::nullopt}};
    if (image) m.back().image = std::string(kPng);
    return m;
}

Answer ask(PcWorld& world, std::vector<Msg> messages, bool tovel_only = false) {
    return chat::testing::run(pc_ask(*world.services, "plan it", std::move(messages), tovel_only));
}

void turn_on(PcWorld& world, const std::string& provider) {
    world.set([&](settings::Settings& s) {
        s.pcActions = true;
        s.chatProvider = provider;
        s.model = "claude-opus-5";
        s.geminiModel = "gemini-3.8-flash";
        s.ollamaUrl = world.server.base();
        s.chatModels["ollama"] = "qwen3:8b";
        s.chatModels["openai"] = "gpt-5";
    });
}

// ---- one request per provider family

TEST(PcAsk, SendsEachServiceItsOwnRequest) {
    struct Case {
        std::string provider;
        std::vector<std::pair<std::string, std::string>> keys;
        std::string path;
        std::vector<std::pair<std::string, std::string>> headers;
        std::vector<std::string> body_keys;
        HttpAnswer answer;
        std::string expected;
    };
    const Case cases[] = {
        {"claude",
         {{"anthropic-api-key", "sk-ant-1"}},
         "/v1/messages",
         {{"x-api-key", "sk-ant-1"}, {"anthropic-version", "2023-06-01"}},
         {"model", "max_tokens", "system", "messages"},
         chat::testing::messages_answer("thinking_tool_text"),
         R"({"plan": ["list"]})"},
        {"gemini",
         {{"gemini-api-key", "AIza-1"}},
         "/v1beta/models/gemini-3.8-flash:generateContent",
         {{"x-goog-api-key", "AIza-1"}},
         {"systemInstruction", "contents", "generationConfig"},
         chat::testing::gemini_answer("two_texts"),
         R"({"plan": ["open"]})"},
        {"openai",
         {{"openai-api-key", "sk-oa"}},
         "/v1/chat/completions",
         {{"authorization", "Bearer sk-oa"}},
         {"model", "messages", "max_completion_tokens", "response_format"},
         HttpAnswer::json(200, fixture("chat-completions.json", "text")),
         "Lisbon is the capital of Portugal."},
        {"openrouter",
         {{"openrouter-api-key", "sk-or"}},
         "/api/v1/chat/completions",
         {{"authorization", "Bearer sk-or"}},
         {"model", "messages", "max_tokens"},
         HttpAnswer::json(200, fixture("chat-completions.json", "text")),
         "Lisbon is the capital of Portugal."},
        {"ollama",
         {},
         "/v1/chat/completions",
         {{"authorization", "Bearer ollama"}},
         {"model", "messages", "max_tokens", "stream", "temperature"},
         HttpAnswer::json(200, fixture("chat-completions.json", "text")),
         "Lisbon is the capital of Portugal."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.provider);
        PcWorld world;
        turn_on(world, c.provider);
        for (const auto& [name, value] : c.keys) world.key(name, value);
        world.server.script("POST", c.path, {c.answer});
        auto answer = ask(world, conversation(true));
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, c.expected);
        const auto sent = world.server.requests_to(c.path);
        ASSERT_EQ(sent.size(), 1u);
        for (const auto& [name, value] : c.headers) EXPECT_EQ(sent[0].header(name), value) << name;
        const Json body = sent[0].json();
        EXPECT_EQ(keys_of(body), c.body_keys);

        if (c.provider == "claude") {
            EXPECT_EQ(body["model"], "claude-opus-5");
            EXPECT_EQ(body["max_tokens"], 2048);
            EXPECT_EQ(body["system"], "plan it");
            EXPECT_EQ(body["messages"][0], Json::parse(R"({"role":"user","content":"be brief"})"));
            EXPECT_EQ(body["messages"][1]["role"], "assistant");
            EXPECT_EQ(body["messages"][2], Json::parse(R"({"role":"user","content":[
                {"type":"image","source":{"type":"base64","media_type":"image/png","data":"iVBORw0KGgo="}},
                {"type":"text","text":"here it is"}]})"));
        } else if (c.provider == "gemini") {
            EXPECT_EQ(body["systemInstruction"], Json::parse(R"({"parts":[{"text":"plan it"}]})"));
            EXPECT_EQ(
                body["generationConfig"],
                Json::parse(
                    R"({"responseMimeType":"application/json","maxOutputTokens":2048,"temperature":0.2})"));
            EXPECT_EQ(
                keys_of(body["generationConfig"]),
                (std::vector<std::string>{"responseMimeType", "maxOutputTokens", "temperature"}));
            EXPECT_EQ(body["contents"][0],
                      Json::parse(R"({"role":"user","parts":[{"text":"be brief"}]})"));
            EXPECT_EQ(body["contents"][1]["role"], "model");
            EXPECT_EQ(body["contents"][2], Json::parse(R"({"role":"user","parts":[
                {"inlineData":{"mimeType":"image/png","data":"iVBORw0KGgo="}},{"text":"here it is"}]})"));
        } else {
            const Json& messages = body["messages"];
            ASSERT_EQ(messages.size(), 4u);
            EXPECT_EQ(messages[0], Json::parse(R"({"role":"system","content":"plan it"})"));
            EXPECT_EQ(messages[1], Json::parse(R"({"role":"user","content":"be brief"})"));
            EXPECT_EQ(messages[2]["role"], "assistant");
            EXPECT_EQ(messages[3],
                      Json::parse(R"({"role":"user","content":[{"type":"text","text":"here it is"},
                {"type":"image_url","image_url":{"url":"data:image/png;base64,iVBORw0KGgo="}}]})"));
            if (c.provider == "openai") {
                EXPECT_EQ(body["model"], "gpt-5");
                EXPECT_EQ(body["response_format"], Json::parse(R"({"type":"json_object"})"));
            }
            if (c.provider == "openrouter") {
                EXPECT_EQ(body["model"], "openrouter/auto");
            }
            if (c.provider == "ollama") {
                EXPECT_EQ(body["model"], "qwen3:8b");
                EXPECT_EQ(body["stream"], false);
                EXPECT_EQ(body["temperature"], 0.2);
            }
        }
    }
}

TEST(PcAsk, ReadsTheAnswerTextOfEachReplyShape) {
    struct Case {
        std::string provider;
        std::string key;
        std::string path;
        HttpAnswer answer;
        std::string expected;
    };
    const Case cases[] = {
        {"gemini", "gemini-api-key", "/v1beta/models/gemini-3.8-flash:generateContent",
         chat::testing::gemini_answer("no_candidates"), ""},
        {"claude", "anthropic-api-key", "/v1/messages",
         chat::testing::messages_answer("tool_use_only"), ""},
        {"claude", "anthropic-api-key", "/v1/messages", chat::testing::messages_answer("two_texts"),
         "one two"},
        {"openai", "openai-api-key", "/v1/chat/completions",
         HttpAnswer::json(200, fixture("chat-completions.json", "no_choices")), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.provider);
        PcWorld world;
        turn_on(world, c.provider);
        world.key(c.key, "k");
        world.server.script("POST", c.path, {c.answer});
        auto answer = ask(world, conversation(false));
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, c.expected);
    }
}

// A local server keeps its own key; only without one does the word "ollama" go.
TEST(PcAsk, SendsTheCustomServersBoundKey) {
    PcWorld world;
    turn_on(world, "custom");
    world.set([&](settings::Settings& s) {
        s.customUrl = world.server.base();
        s.chatModels["custom"] = "llama";
    });
    world.key("openai-compatible-key",
              Json{{"url", world.server.base()}, {"key", "own-key"}}.dump());
    world.server.script("POST", "/v1/chat/completions",
                        {HttpAnswer::json(200, fixture("chat-completions.json", "text"))});
    ASSERT_TRUE(ask(world, conversation(false)));
    ASSERT_EQ(world.server.requests().size(), 1u);
    EXPECT_EQ(world.server.requests()[0].header("authorization"), "Bearer own-key");
}

// ---- the switch

TEST(PcAsk, TextOnlyTurnsOfTheOwnCommandsRunWithTheSwitchOff) {
    struct Case {
        bool tovel_only;
        bool image;
        bool runs;
    };
    const Case cases[] = {{true, false, true}, {true, true, false}, {false, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.tovel_only) + " image=" + std::to_string(c.image));
        English en;
        PcWorld world;
        turn_on(world, "claude");
        world.set([](settings::Settings& s) { s.pcActions = false; });
        world.key("anthropic-api-key", "sk");
        world.server.script("POST", "/v1/messages", {chat::testing::messages_answer("text")});
        auto answer = ask(world, conversation(c.image), c.tovel_only);
        if (c.runs) {
            EXPECT_EQ(answer.value_or(""), "Hello! How can I help?");
        } else {
            EXPECT_EQ(error_of(answer), "Turn on Ações no PC in Settings first.");
            EXPECT_TRUE(world.server.requests().empty());
        }
    }
}

// ---- what cannot be asked, and what the services answer

TEST(PcAsk, NamesWhatIsMissingBeforeAnythingIsSent) {
    struct Case {
        std::string provider;
        std::function<void(settings::Settings&)> edit;
        std::string expected;
    };
    const auto none = [](settings::Settings&) {};
    const Case cases[] = {
        {"claude", none, "Add an API key for the chat in Settings → Chat first."},
        {"gemini", none, "Add an API key for the chat in Settings → Chat first."},
        {"openai", none, "OpenAI API key missing. Add it in Settings."},
        {"openrouter", none, "OpenRouter API key missing. Add it in Settings."},
        {"ollama", [](settings::Settings& s) { s.chatModels.erase("ollama"); },
         "Pick a model above the chat box first."},
        {"lmstudio", [](settings::Settings& s) { s.chatModels["lmstudio"] = "  "; },
         "Pick a model above the chat box first."},
        {"ollama", [](settings::Settings& s) { s.ollamaUrl = "  "; },
         "Connect Ollama in Settings → Local models first."},
        {"custom",
         [](settings::Settings& s) {
             s.chatModels["custom"] = "m";
             s.customUrl = "";
         },
         "Connect OpenAI-compatible server in Settings → Local models first."},
        {"ollama", [](settings::Settings& s) { s.ollamaUrl = "ftp://127.0.0.1:11434"; },
         "The address must start with http:// or https://."},
        {"tovel", none, "This chat provider is not available yet."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.provider + ": " + c.expected);
        English en;
        PcWorld world;
        turn_on(world, c.provider);
        world.set(c.edit);
        auto answer = ask(world, conversation(false));
        EXPECT_EQ(error_of(answer), c.expected);
        EXPECT_TRUE(world.server.requests().empty());
    }
    // Portuguese by default.
    PcWorld world;
    turn_on(world, "claude");
    EXPECT_EQ(error_of(ask(world, conversation(false))),
              "Adicione antes uma chave de API para o chat em Configurações → Chat e IA.");
}

TEST(PcAsk, TellsWhatWentWrongWithTheReply) {
    const std::string big(kModelBodyLimit - 2, ' ');
    struct Case {
        const char* what;
        HttpAnswer answer;
        std::string expected;  // a prefix when it ends in "…"
    };
    const Case cases[] = {
        {"refused", HttpAnswer::json(401, fixture("messages-errors.json", "authentication")),
         "Claude 401 Unauthorized: invalid x-api-key"},
        {"refused without a phrase", HttpAnswer::text(599, "{\"message\":\"odd\"}"),
         "Claude 599: odd"},
        {"rate limit", HttpAnswer::json(429, fixture("messages-errors.json", "rate_limit")),
         "Claude 429 Too Many Requests: Number of request tokens has exceeded your per-minute rate "
         "limit"},
        {"exactly the limit", HttpAnswer::text(200, "\"" + big + "\""), ""},
        {"a byte over", HttpAnswer::text(200, "\"" + big + " \""),
         "The server's answer is too large."},
        {"not JSON", HttpAnswer::text(200, "<html>busy</html>"), "Bad API response: …"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        English en;
        PcWorld world;
        turn_on(world, "claude");
        world.key("anthropic-api-key", "sk");
        world.server.script("POST", "/v1/messages", {c.answer});
        auto answer = ask(world, conversation(false));
        if (c.expected.empty()) {
            EXPECT_TRUE(answer) << answer.error();  // a JSON text holds no content: no answer
            EXPECT_EQ(answer.value_or("x"), "");
        } else if (c.expected.ends_with("…")) {
            const std::string prefix = c.expected.substr(0, c.expected.size() - 3);
            EXPECT_TRUE(error_of(answer).starts_with(prefix)) << error_of(answer);
            EXPECT_GT(error_of(answer).size(), prefix.size());
        } else {
            EXPECT_EQ(error_of(answer), c.expected);
        }
    }
}

TEST(PcAsk, ARefusedConnectionIsANetworkError) {
    English en;
    PcWorld world;
    turn_on(world, "claude");
    world.key("anthropic-api-key", "sk");
    test::LoopbackSocket closed(-1);  // bound, never listening
    world.chat->endpoints.anthropic = closed.url("");
    auto answer = ask(world, conversation(false));
    EXPECT_TRUE(error_of(answer).starts_with("Network error: ")) << error_of(answer);
}

TEST(PcAsk, LogsEachTurnWithItsProviderAndOutcome) {
    PcWorld world;
    turn_on(world, "gemini");
    world.key("anthropic-api-key", "sk");
    world.server.script("POST", "/v1/messages",
                        {chat::testing::messages_answer("text"),
                         HttpAnswer::json(429, fixture("messages-errors.json", "rate_limit"))});
    ASSERT_TRUE(ask(world, conversation(false)));
    ASSERT_FALSE(ask(world, conversation(false)));
    std::vector<std::string> turns;
    for (const std::string& line : test::log_lines())
        if (line.starts_with("pc plan via ")) turns.push_back(line);
    ASSERT_EQ(turns.size(), 2u);
    const std::regex shape(R"(pc plan via claude: (ok|failed) in \d+ ms)");
    EXPECT_TRUE(std::regex_match(turns[0], shape)) << turns[0];
    EXPECT_TRUE(turns[0].starts_with("pc plan via claude: ok in ")) << turns[0];
    EXPECT_TRUE(turns[1].starts_with("pc plan via claude: failed in ")) << turns[1];
}

// ---- the built-in model

// Its request has no model: the server runs the light default model for a
// turn without a picture and the chosen one for a turn with one, and stays in
// use until the answer is in.
TEST(PcAsk, AsksTheBuiltInModelInItsOwnSlot) {
    for (const bool image : {false, true}) {
        SCOPED_TRACE(image ? "with a picture" : "text only");
        local_ai::testkit::Rig rig(Json::parse(R"({"replies":[{"content":" {\"ok\": true} "}]})"));
        local_ai::testkit::install_model(local_ai::testkit::row_of("qwen3vl-4b"));
        PcWorld world(false);
        world.compat->local_ai = rig.ai;
        world.set([](settings::Settings& s) {
            s.pcActions = true;
            s.chatProvider = "tovel";
            s.aiModel = "qwen3vl-4b";
        });
        auto answer =
            local_ai::testkit::run(rig.runtime, rig.clock.get(),
                                   pc_ask(*world.services, "plan it", conversation(image), false));
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, R"({"ok": true})");
        EXPECT_EQ(rig.ai->loaded_model_id(), image ? "qwen3vl-4b" : local_ai::default_model().id);
        EXPECT_EQ(rig.ai->in_use(), 0u);
        std::vector<Json> asked;
        for (auto& r : local_ai::testkit::records("requests.jsonl"))
            if (r["target"] == "/v1/chat/completions") asked.push_back(r);
        ASSERT_EQ(asked.size(), 1u);
        const Json& body = asked[0]["body"];
        EXPECT_EQ(keys_of(body), (std::vector<std::string>{"messages", "temperature", "max_tokens",
                                                           "id_slot", "response_format"}));
        EXPECT_EQ(body["id_slot"], 1);
        EXPECT_EQ(body["messages"][0]["content"], "plan it");
        EXPECT_TRUE(asked[0]["authorization"].get<std::string>().starts_with("Bearer "));
        EXPECT_NE(asked[0]["authorization"], "Bearer ");
    }
}

// ---- the command

TEST(PcAskCommand, RefusesMalformedConversationsBeforeSending) {
    PcWorld world;
    turn_on(world, "claude");
    world.key("anthropic-api-key", "sk");
    core::Runtime runtime(1, 1);
    const auto rows = command_rows(world.services, runtime.executor());
    struct Case {
        Json messages;
        std::string expected;
    };
    const Case cases[] = {
        {Json::parse(R"({"role":"user","text":"hi"})"),
         "invalid args `messages` for command `pc_ask`: invalid type: a map, expected a sequence"},
        {Json::parse(R"([{"role":"user"}])"),
         "invalid args `messages` for command `pc_ask`: missing field `text`"},
        {Json::parse(R"([{"text":"hi"}])"),
         "invalid args `messages` for command `pc_ask`: missing field `role`"},
        {Json::parse(R"([{"role":"user","text":"hi","image":5}])"),
         "invalid args `messages` for command `pc_ask`: invalid type: a number, expected a string "
         "for `image`"},
        {Json::parse(R"(["hi"])"),
         "invalid args `messages` for command `pc_ask`: invalid type: a string, expected a message "
         "object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.messages.dump());
        auto reply = test::invoke(rows, "pc_ask", {{"system", "s"}, {"messages", c.messages}});
        EXPECT_EQ(error_of(reply), c.expected);
    }
    EXPECT_EQ(error_of(test::invoke(rows, "pc_ask", {{"system", "s"}})),
              "command pc_ask missing required key messages");
    EXPECT_TRUE(world.server.requests().empty());
}

TEST(PcAskCommand, AnswersWithTheTextAsATask) {
    PcWorld world;
    turn_on(world, "claude");
    world.key("anthropic-api-key", "sk");
    world.server.script("POST", "/v1/messages", {chat::testing::messages_answer("text")});
    core::Runtime runtime(1, 1);
    const auto rows = command_rows(world.services, runtime.executor());
    std::promise<core::Reply> answered;
    for (const auto& row : rows) {
        if (row.name != "pc_ask") continue;
        EXPECT_EQ(row.runs, core::Runs::task);
        const Json args = {
            {"system", "s"},
            {"messages", Json::parse(R"([{"role":"user","text":"hi","image":null,"x":1}])")}};
        row.handler(test::call("pc_ask", args),
                    [&](core::Reply r) { answered.set_value(std::move(r)); });
    }
    auto future = answered.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(future.get().value_or(Json()), Json("Hello! How can I help?"));
    ASSERT_EQ(world.server.requests().size(), 1u);
    EXPECT_EQ(world.server.requests()[0].json()["messages"][0]["content"], "hi");
}

}  // namespace
}  // namespace tovel::pc
