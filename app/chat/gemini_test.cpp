#include "chat/gemini.h"

#include <gtest/gtest.h>

#include "chat/testing.h"
#include "core/base64.h"

namespace tovel::chat::testing {
namespace {

using namespace std::chrono_literals;
using test::HttpAnswer;

const std::string kModel = "gemini-3.8-flash";
const std::string kSearchLog = "gemini: search grounding refused (429), chatting without it";

// Log lines without their time, and the "gemini <model> search=... -> ... in N ms"
// lines without their milliseconds.
std::vector<std::string> gemini_log() {
    std::vector<std::string> out;
    for (std::string line : test::log_lines()) {
        if (!line.starts_with("gemini")) continue;
        if (auto at = line.rfind(" in "); at != std::string::npos && line.ends_with(" ms"))
            line.erase(at);
        out.push_back(line);
    }
    return out;
}

class GeminiChatTest : public ::testing::Test {
  protected:
    void SetUp() override { world.keys.set("gemini-api-key", "AIza-test"); }
    std::size_t history_size() { return history_messages(*world.histories.gemini).size(); }
    Json last_body(const std::string& model = kModel) {
        auto sent = world.server.requests_to(gemini_path(model));
        return sent.empty() ? Json() : sent.back().json();
    }
    World world;
};

TEST_F(GeminiChatTest, RequestBodiesAndHeaders) {
    world.server.script("POST", gemini_path(kModel),
                        {gemini_answer("answer"), gemini_answer("answer")});
    auto reply = world.gemini("hello", WindowContext{"slack", "general", std::nullopt});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->text, "Hello! How can I help?");  // the thought part is not shown
    EXPECT_FALSE(reply->searched);
    ASSERT_TRUE(world.gemini("again", WindowContext{"slack", "general", std::nullopt}));

    auto sent = world.server.requests_to(gemini_path(kModel));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header("x-goog-api-key"), "AIza-test");
    EXPECT_EQ(sent[0].header("content-type"), "application/json");
    Json first = sent[0].json();
    std::vector<std::string> members;
    for (auto it = first.begin(); it != first.end(); ++it) members.push_back(it.key());
    EXPECT_EQ(members, (std::vector<std::string>{"systemInstruction", "contents", "tools"}));
    EXPECT_EQ(first["systemInstruction"]["parts"][0]["text"], kChatSystemPrompt);
    EXPECT_EQ(first["tools"], Json::parse(R"([{"googleSearch":{}}])"));
    EXPECT_EQ(first["contents"], Json::parse(R"([{"role":"user","parts":[
        {"text":"Context — App: slack, Window: general"},{"text":"hello"}]}])"));
    // The second turn: the stored answer, thought and signature kept, and no window line.
    Json second = sent[1].json()["contents"];
    ASSERT_EQ(second.size(), 3u);
    Json model_entry = fixture("generate-content.json", "answer")["candidates"][0]["content"];
    EXPECT_EQ(second[1], model_entry);
    EXPECT_EQ(second[2], Json::parse(R"({"role":"user","parts":[{"text":"again"}]})"));
    EXPECT_EQ(history_size(), 4u);
    EXPECT_EQ(gemini_log(), (std::vector<std::string>{"gemini " + kModel + " search=true -> 200",
                                                      "gemini " + kModel + " search=true -> 200"}));
}

TEST_F(GeminiChatTest, FileParts) {
    struct Case {
        const char* what;
        std::string name;
        std::string bytes;
        Json before_name;
    };
    auto inline_data = [](const char* type, const std::string& bytes) {
        return Json::array(
            {{{"inlineData", {{"mimeType", type}, {"data", core::encode_base64(bytes)}}}}});
    };
    const Case cases[] = {
        {"jpeg", "Photo.JPEG", "jpeg bytes", inline_data("image/jpeg", "jpeg bytes")},
        {"png", "p.png", "png bytes", inline_data("image/png", "png bytes")},
        {"webp", "w.webp", "webp", inline_data("image/webp", "webp")},
        {"pdf", "r.pdf", "%PDF-1.4", inline_data("application/pdf", "%PDF-1.4")},
        {"gif adds only its name", "a.gif", "GIF89a", Json::array()},
        {"text of 200,000 bytes", "t.txt", std::string(200'000, 'b'),
         Json::array({{{"text", "File contents:\n" + std::string(200'000, 'b')}}})},
        {"text of 200,001 bytes", "u.txt", std::string(200'001, 'b'), Json::array()},
        {"not UTF-8", "v.csv", "\xff\xfe", Json::array()},
        {"an image above 5,000,000 bytes", "big.jpg", std::string(5'000'001, 'j'), Json::array()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        history_clear(*world.histories.gemini);
        world.server.script("POST", gemini_path(kModel), {gemini_answer("answer")});
        auto path = world.dropped(c.name, c.bytes);
        ASSERT_TRUE(world.gemini("what?", FileContext{c.name, path.string()}));
        Json expected = c.before_name;
        expected.push_back({{"text", "File: " + c.name}});
        expected.push_back({{"text", "what?"}});
        EXPECT_TRUE(last_body()["contents"][0]["parts"] == expected);
    }
}

TEST_F(GeminiChatTest, BusyModelsFallBack) {
    struct Case {
        const char* what;
        std::string model;
        std::vector<std::pair<std::string, HttpAnswer>> answers;  // by model, in turn
        std::vector<std::string> log;
        bool ok;
    };
    const std::string a = "gemini-3.7-flash", b = "gemini-3.5-flash-lite";
    const Case cases[] = {
        {"503 from the asked model, then the first fallback",
         kModel,
         {{kModel, gemini_error(503, "overloaded")}, {a, gemini_answer("answer")}},
         {"gemini " + kModel + " search=true -> 503", "gemini: model busy, trying " + a,
          "gemini " + a + " search=true -> 200"},
         true},
        {"the asked model is the first fallback: only the second is tried",
         a,
         {{a, gemini_error(503, "overloaded")}, {b, gemini_error(500, "overloaded")}},
         {"gemini " + a + " search=true -> 503", "gemini: model busy, trying " + b,
          "gemini " + b + " search=true -> 500"},
         false},
        {"a 400 ends the turn",
         kModel,
         {{kModel, gemini_error(400, "bad_request")}},
         {"gemini " + kModel + " search=true -> 400"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        w.keys.set("gemini-api-key", "k");
        for (const auto& [model, answer] : c.answers)
            w.server.script("POST", gemini_path(model), {answer});
        auto reply = w.gemini("q", std::nullopt, c.model);
        EXPECT_EQ(reply.has_value(), c.ok);
        EXPECT_EQ(gemini_log(), c.log);
        EXPECT_EQ(w.server.requests().size(), c.answers.size());
        EXPECT_EQ(history_messages(*w.histories.gemini).size(), c.ok ? 2u : 0u);
    }
    English en;
    World w;
    w.keys.set("gemini-api-key", "k");
    w.server.script("POST", gemini_path(kModel), {gemini_error(400, "bad_request")});
    EXPECT_EQ(w.gemini("q").error(),
              "Gemini API 400: API key not valid. Please pass a valid API key.");
}

// thoughtSignature belongs to the model that answered: a fallback's is dropped.
TEST_F(GeminiChatTest, SignaturesOfAFallbackModelAreDropped) {
    world.server.script("POST", gemini_path(kModel),
                        {gemini_error(503, "overloaded"), gemini_answer("answer")});
    world.server.script("POST", gemini_path("gemini-3.7-flash"), {gemini_answer("answer")});
    ASSERT_TRUE(world.gemini("one"));
    ASSERT_TRUE(world.gemini("two"));
    Json stored = history_messages(*world.histories.gemini);
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored[1]["parts"],
              Json::parse(R"([{"text":"Let me think about what the user wants.","thought":true},
                                                  {"text":"Hello! How can I help?"}])"));
    EXPECT_EQ(stored[1]["role"], "model");
    EXPECT_EQ(stored[3]["parts"][1]["thoughtSignature"], "CiQB0e2Kb7sYwq");
}

TEST_F(GeminiChatTest, SearchRefusedOnceThenChatsWithoutIt) {
    const Json rate_limit = fixture("generate-content-errors.json", "rate_limit");
    world.server.script(
        "POST", gemini_path(kModel),
        {HttpAnswer::json(429, rate_limit), gemini_answer("answer"), gemini_answer("answer")});
    auto reply = world.gemini("first");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_TRUE(gemini::grounding_refused());
    ASSERT_TRUE(world.gemini("second"));
    auto sent = world.server.requests_to(gemini_path(kModel));
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(sent[0].json().contains("tools"));
    for (int i : {1, 2}) {
        Json body = sent[i].json();
        EXPECT_FALSE(body.contains("tools"));
        EXPECT_EQ(body["systemInstruction"]["parts"][0]["text"],
                  std::string(kChatSystemPrompt) +
                      "\nWeb search is not available right now: answer from what you know, and say "
                      "so when something "
                      "may be out of date.");
    }
    EXPECT_EQ(gemini_log(),
              (std::vector<std::string>{"gemini " + kModel + " search=true -> 429",
                                        "gemini " + kModel + " search=false -> 200", kSearchLog,
                                        "gemini " + kModel + " search=false -> 200"}));
}

TEST_F(GeminiChatTest, RateLimitOnBothBodiesIsAFailure) {
    English en;
    const Json rate_limit = fixture("generate-content-errors.json", "rate_limit");
    world.server.script("POST", gemini_path(kModel),
                        {HttpAnswer::json(429, rate_limit), HttpAnswer::json(429, rate_limit)});
    auto reply = world.gemini("q");
    EXPECT_EQ(reply.error(), "Gemini API 429: Resource has been exhausted (e.g. check quota).");
    EXPECT_FALSE(gemini::grounding_refused());
    EXPECT_EQ(world.server.requests().size(), 2u) << "no fallback model";
    EXPECT_EQ(history_size(), 0u);
}

TEST_F(GeminiChatTest, AnswersAndRefusals) {
    English en;
    struct Case {
        const char* what;
        HttpAnswer answer;
        std::string error;  // empty: a reply
    };
    const Case cases[] = {
        {"blockReason", gemini_answer("blocked"), "Gemini declined this one."},
        {"SAFETY without text", gemini_answer("safety"), "Gemini declined this one."},
        {"no candidates", gemini_answer("no_candidates"), "Unexpected API response."},
        {"empty parts", gemini_answer("empty_parts"), "No response text."},
        {"not JSON", HttpAnswer::text(200, "<html>"), "Bad API response: "},
        {"500 that is not JSON", HttpAnswer::text(500, std::string(250, 'e')),
         "Gemini API 500: " + std::string(200, 'e')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        w.keys.set("gemini-api-key", "k");
        w.server.script("POST", gemini_path(kModel), {gemini_answer("answer"), c.answer});
        // A busy answer goes on to the fallback models.
        w.server.script("POST", gemini_path("gemini-3.7-flash"), {c.answer});
        w.server.script("POST", gemini_path("gemini-3.5-flash-lite"), {c.answer});
        ASSERT_TRUE(w.gemini("earlier"));
        auto reply = w.gemini("now");
        ASSERT_FALSE(reply);
        EXPECT_TRUE(reply.error().starts_with(c.error)) << reply.error();
        EXPECT_EQ(history_messages(*w.histories.gemini).size(), 2u)
            << "the conversation is as before the turn";
    }
    core::set_english_ui(false);
    world.server.script("POST", gemini_path(kModel), {gemini_answer("blocked")});
    EXPECT_EQ(world.gemini("x").error(), "O Gemini recusou este pedido.");
}

TEST_F(GeminiChatTest, GroundingGivesSixSourcesAndTheSearchedMark) {
    world.server.script("POST", gemini_path(kModel),
                        {gemini_answer("grounded"), gemini_answer("queries_only")});
    auto reply = world.gemini("weather?");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_TRUE(reply->searched);
    const std::vector<Source> expected = {
        {"weather.example", "https://vertexaisearch.example/redirect/1"},
        {"news.example", "https://vertexaisearch.example/redirect/2"},
        {"https://vertexaisearch.example/redirect/3", "https://vertexaisearch.example/redirect/3"},
        {"four.example", "https://vertexaisearch.example/redirect/4"},
        {"five.example", "https://vertexaisearch.example/redirect/5"},
        {"six.example", "https://vertexaisearch.example/redirect/6"},
    };
    EXPECT_EQ(reply->sources, expected);
    auto queries = world.gemini("news?");
    ASSERT_TRUE(queries);
    EXPECT_TRUE(queries->searched);
    EXPECT_TRUE(queries->sources.empty());
}

TEST_F(GeminiChatTest, KeyAndModelAreCheckedBeforeAnyRequest) {
    English en;
    for (const char* model : {"", "gemini 3", "models/x", "a:b", "ü"}) {
        EXPECT_EQ(world.gemini("q", std::nullopt, model).error(), "Unexpected API response.")
            << model;
    }
    World bare;
    EXPECT_EQ(bare.gemini("q").error(), "API key missing. Open settings.");
    EXPECT_TRUE(world.server.requests().empty());
    EXPECT_TRUE(bare.server.requests().empty());
    EXPECT_EQ(history_size(), 0u);
}

// ---- the structured requests ----

Json body_of_one_text() {
    return Json::parse(R"({"contents":[{"role":"user","parts":[{"text":"hi"}]}]})");
}

TEST(GeminiRequests, TimedMovesOnWhileBusyAndStopsOtherwise) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, HttpAnswer>> answers;
        std::vector<std::string> models;
        std::optional<std::uint16_t> status;  // of the failure; nothing: success
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"503 then success",
         {{"m1", gemini_error(503, "overloaded")}, {"m2", gemini_answer("answer")}},
         {"m1", "m2", "m3"},
         std::nullopt,
         {"gemini m1 search=false -> 503", "gemini: model busy, trying m2",
          "gemini m2 search=false -> 200"}},
        {"429 ends the list",
         {{"m1", gemini_error(429, "rate_limit")}},
         {"m1", "m2"},
         429,
         {"gemini m1 search=false -> 429"}},
        {"busy to the end: the last failure",
         {{"m1", gemini_error(500, "overloaded")}, {"m2", gemini_error(502, "overloaded")}},
         {"m1", "m2"},
         502,
         {"gemini m1 search=false -> 500", "gemini: model busy, trying m2",
          "gemini m2 search=false -> 502"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        for (const auto& [model, answer] : c.answers)
            w.server.script("POST", gemini_path(model), {answer});
        auto outcome =
            run(gemini::gemini_request_timed(*w.services, 15s, c.models, "k", body_of_one_text()));
        if (c.status) {
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error().status, c.status);
        } else {
            ASSERT_TRUE(outcome) << outcome.error().text;
            EXPECT_EQ(*outcome, fixture("generate-content.json", "answer"));
        }
        EXPECT_EQ(gemini_log(), c.log);
    }
    World w;
    auto none = run(gemini::gemini_request_timed(*w.services, 15s, {}, "k", body_of_one_text()));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), (gemini::GeminiFailure{std::nullopt, ""}));
}

// A model that stays silent is abandoned after its attempt limit (7 s in the
// program, 1 s here) and the next one gets the rest.
TEST(GeminiRequests, SilentModelIsAbandonedAfterItsAttemptLimit) {
    static_assert(gemini::kAttemptLimit == 7s);
    English en;
    World w;
    w.server.script("POST", gemini_path("slow"), {HttpAnswer::of(HttpAnswer::Mode::silent)});
    w.server.script("POST", gemini_path("next"), {gemini_answer("answer")});
    const auto start = std::chrono::steady_clock::now();
    auto outcome = run(gemini::gemini_request_timed(*w.services, 15s, {"slow", "next", "last"}, "k",
                                                    body_of_one_text(), 1s));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(outcome) << outcome.error().text;
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 6s);
    EXPECT_EQ(gemini_log(), (std::vector<std::string>{"gemini slow -> no answer within 1 s",
                                                      "gemini: model busy, trying next",
                                                      "gemini next search=false -> 200"}));

    // With one model, the budget is its limit, and the time-out its text.
    World alone;
    alone.server.script("POST", gemini_path("slow"), {HttpAnswer::of(HttpAnswer::Mode::silent)});
    auto late = run(
        gemini::gemini_request_timed(*alone.services, 1500ms, {"slow"}, "k", body_of_one_text()));
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(),
              (gemini::GeminiFailure{504, "Gemini took too long to answer. Try again."}));
    EXPECT_EQ(gemini_log().back(), "gemini slow -> no answer within 1 s");
}

TEST(GeminiRequests, RequestOutcomes) {
    English en;
    World w;
    w.server.script("POST", gemini_path("m"),
                    {HttpAnswer::of(HttpAnswer::Mode::close), HttpAnswer::text(204, ""),
                     gemini_error(400, "bad_request")});
    auto closed = run(gemini::gemini_request(*w.services, "k", "m", body_of_one_text()));
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().status, std::nullopt);
    EXPECT_TRUE(closed.error().text.starts_with("Network error: ")) << closed.error().text;
    auto empty = run(gemini::gemini_request(*w.services, "k", "m", body_of_one_text()));
    ASSERT_FALSE(empty);
    EXPECT_TRUE(empty.error().text.starts_with("Bad API response: ")) << empty.error().text;
    auto bad = run(gemini::gemini_request(*w.services, "k", "m", body_of_one_text()));
    EXPECT_EQ(bad.error(),
              (gemini::GeminiFailure{
                  400, "Gemini API 400: API key not valid. Please pass a valid API key."}));
    const auto log = gemini_log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_TRUE(log[0].starts_with("gemini m search=false -> Network error: ")) << log[0];
    EXPECT_EQ(log[2], "gemini m search=false -> 400");
}

TEST(GeminiRequests, StructuredAnswers) {
    struct Case {
        const char* what;
        HttpAnswer answer;
        Json result;
    };
    const Case cases[] = {
        {"fenced JSON", gemini_answer("structured_fenced"),
         Json::parse(R"({"texto":"Abrindo o Spotify","comando":"abrir"})")},
        {"prose", gemini_answer("structured_prose"),
         Json::parse(R"({"texto":"","comando":"nenhum"})")},
        {"no candidates", gemini_answer("no_candidates"),
         Json::parse(R"({"texto":"","comando":"nenhum"})")},
    };
    const Json schema =
        Json::parse(R"({"type":"OBJECT","properties":{"texto":{"type":"STRING"}}})");
    const Json parts = Json::parse(R"([{"text":"abre o spotify"}])");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        w.keys.set("gemini-api-key", "k");
        w.server.script("POST", gemini_path("m"), {c.answer});
        auto result = run(gemini::gemini_structured(*w.services, parts, {"m"},
                                                    "Understand the command.", schema));
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(*result, c.result);
        Json body = w.server.requests().at(0).json();
        EXPECT_EQ(body.dump(),
                  Json({{"systemInstruction", {{"parts", {{{"text", "Understand the command."}}}}}},
                        {"contents", {{{"role", "user"}, {"parts", parts}}}},
                        {"generationConfig",
                         {{"temperature", 0},
                          {"responseMimeType", "application/json"},
                          {"responseSchema", schema},
                          {"thinkingConfig", {{"thinkingLevel", "low"}}},
                          {"maxOutputTokens", 1024}}}})
                      .dump());
    }
    English en;
    World bare;
    EXPECT_EQ(run(gemini::gemini_structured(*bare.services, parts, {"m"}, "i", schema)).error(),
              "API key missing. Open settings.");
}

TEST(GeminiRequests, FenceStrippingAndPartTexts) {
    struct Case {
        const char* text;
        Json result;
    };
    const Case cases[] = {
        {"  ```json```json\n{\"a\":1}\n```  ", Json::parse(R"({"a":1})")},
        {"```json\n```json\n{\"a\":1}", Json::parse(R"({"texto":"","comando":"nenhum"})")},
        {"```\n[1,2]\n``````", Json::parse("[1,2]")},
        {"{\"a\": true}", Json::parse(R"({"a":true})")},
        {"Here: ```json {\"a\":1}```", Json::parse(R"({"texto":"","comando":"nenhum"})")},
    };
    for (const Case& c : cases) {
        World w;
        w.keys.set("gemini-api-key", "k");
        Json answer = fixture("generate-content.json", "structured_prose");
        answer["candidates"][0]["content"]["parts"] = Json::array({{{"text", c.text}}});
        w.server.script("POST", gemini_path("m"), {HttpAnswer::json(200, answer)});
        auto result =
            run(gemini::gemini_structured(*w.services, Json::array(), {"m"}, "i", Json::object()));
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, c.result) << c.text;
    }
    const Json parts =
        Json::parse(R"([{"text":"thinking","thought":true},{"text":"said"},{"inlineData":{}},"x",
                                       {"text":"also","thought":false}])");
    EXPECT_EQ(gemini::gemini_answer_text(parts), (std::vector<std::string>{"said", "also"}));
    EXPECT_EQ(gemini::gemini_part_texts(parts),
              (std::vector<std::string>{"thinking", "said", "also"}));
}

}  // namespace
}  // namespace tovel::chat::testing
