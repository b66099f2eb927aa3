#include "chat/claude.h"

#include <gtest/gtest.h>

#include "chat/testing.h"
#include "core/base64.h"

namespace tovel::chat::testing {
namespace {

using test::HttpAnswer;

class ClaudeChat : public ::testing::Test {
  protected:
    void SetUp() override { world.keys.set("anthropic-api-key", "sk-ant-test"); }

    // The content blocks of the last request's newest message.
    Json last_blocks() {
        auto sent = world.server.requests_to(kMessagesPath);
        if (sent.empty()) return Json();
        return sent.back().json()["messages"].back()["content"];
    }
    std::size_t history_size() { return history_messages(*world.histories.claude).size(); }

    World world;
};

TEST_F(ClaudeChat, RequestCarriesTheConversationWithTheServiceHeaders) {
    world.server.script("POST", kMessagesPath, {messages_answer("text"), messages_answer("text")});
    ASSERT_TRUE(world.claude("first", std::nullopt, "claude-test-model"));
    auto reply = world.claude("second");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->text, "Hello! How can I help?");
    EXPECT_FALSE(reply->via);
    EXPECT_FALSE(reply->searched);
    EXPECT_TRUE(reply->sources.empty());

    auto sent = world.server.requests_to(kMessagesPath);
    ASSERT_EQ(sent.size(), 2u);
    const auto& r = sent[1];
    EXPECT_EQ(r.method, "POST");
    // The headers in their order, with the key as stored.
    std::vector<std::string> names;
    for (const auto& [name, value] : r.headers) names.push_back(name);
    auto at = [&](const char* name) { return std::ranges::find(names, name) - names.begin(); };
    EXPECT_EQ(r.header("x-api-key"), "sk-ant-test");
    EXPECT_EQ(r.header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(r.header("anthropic-beta"), "server-side-fallback-2026-07-01");
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_LT(at("x-api-key"), at("anthropic-version"));
    EXPECT_LT(at("anthropic-version"), at("anthropic-beta"));
    EXPECT_LT(at("anthropic-beta"), at("content-type"));

    Json body = r.json();
    std::vector<std::string> members;
    for (auto it = body.begin(); it != body.end(); ++it) members.push_back(it.key());
    EXPECT_EQ(members, (std::vector<std::string>{"model", "max_tokens", "system", "tools",
                                                 "fallbacks", "messages"}));
    EXPECT_EQ(body["model"], "claude-opus-5");
    EXPECT_EQ(sent[0].json()["model"], "claude-test-model");
    EXPECT_EQ(body["max_tokens"], 4096);
    EXPECT_EQ(body["system"], kChatSystemPrompt);
    EXPECT_EQ(body["tools"],
              Json::parse(R"([{"type":"web_search_20260209","name":"web_search","max_uses":5}])"));
    EXPECT_EQ(body["fallbacks"], "default");
    // The whole conversation, the answer copied as received.
    ASSERT_EQ(body["messages"].size(), 3u);
    EXPECT_EQ(body["messages"][0],
              Json::parse(R"({"role":"user","content":[{"type":"text","text":"first"}]})"));
    EXPECT_EQ(body["messages"][1]["role"], "assistant");
    EXPECT_EQ(body["messages"][1]["content"], fixture("messages.json", "text")["content"]);
    EXPECT_EQ(body["messages"][2]["content"][0]["text"], "second");
    EXPECT_EQ(history_size(), 4u);
}

TEST_F(ClaudeChat, MissingKeyAsksNothing) {
    World bare;
    English en;
    auto reply = bare.claude("hi");
    EXPECT_EQ(reply.error(), "API key missing. Open settings.");
    core::set_english_ui(false);
    EXPECT_EQ(bare.claude("hi").error(), "Falta a chave da API. Abra as configurações.");
    EXPECT_TRUE(bare.server.requests().empty());
    EXPECT_TRUE(history_messages(*bare.histories.claude).empty());
}

TEST_F(ClaudeChat, WindowContextGoesWithTheFirstMessageOnly) {
    world.server.script(
        "POST", kMessagesPath,
        {messages_answer("text"), messages_answer("text"), messages_answer("text")});
    const WindowContext window{"google_chrome", "Docs", "https://docs.example/a"};
    ASSERT_TRUE(world.claude("what is this?", window));
    EXPECT_EQ(last_blocks(), Json::parse(R"([
        {"type":"text","text":"Context — App: google_chrome, Window: Docs, URL: https://docs.example/a"},
        {"type":"text","text":"what is this?"}])"));
    ASSERT_TRUE(world.claude("and now?", window));
    EXPECT_EQ(last_blocks(), Json::parse(R"([{"type":"text","text":"and now?"}])"));

    history_clear(*world.histories.claude);
    ASSERT_TRUE(world.claude("no address", WindowContext{"code", "main.cpp", std::nullopt}));
    EXPECT_EQ(last_blocks()[0]["text"], "Context — App: code, Window: main.cpp");
}

TEST_F(ClaudeChat, FileContextBlocks) {
    const std::string jpeg = "\xFF\xD8\xFF\xE0 a picture";
    const std::string pdf = "%PDF-1.7 a document";
    struct Case {
        const char* what;
        std::string name;  // on disk and as shown
        std::string bytes;
        Json before_name;  // the blocks before "File: {name}"
    };
    auto text = [](std::string t) {
        return Json::array({{{"type", "text"}, {"text", "File contents:\n" + t}}});
    };
    auto media = [](const char* type, const char* media, const std::string& bytes) {
        return Json::array({{{"type", type},
                             {"source",
                              {{"type", "base64"},
                               {"media_type", media},
                               {"data", core::encode_base64(bytes)}}}}});
    };
    const Case cases[] = {
        {"Photo.JPG is an image/jpeg", "Photo.JPG", jpeg, media("image", "image/jpeg", jpeg)},
        {"png", "shot.png", "png bytes", media("image", "image/png", "png bytes")},
        {"gif", "a.gif", "gif bytes", media("image", "image/gif", "gif bytes")},
        {"webp", "b.webp", "webp bytes", media("image", "image/webp", "webp bytes")},
        {"pdf is a document", "report.pdf", pdf, media("document", "application/pdf", pdf)},
        {"text of exactly 200,000 bytes is inlined", "notes.txt", std::string(200'000, 'a'),
         text(std::string(200'000, 'a'))},
        {"text of 200,001 bytes goes by name only", "big.txt", std::string(200'001, 'a'),
         Json::array()},
        {"a file without an extension is text", "README", "plain words", text("plain words")},
        {"text that is not UTF-8 goes by name only", "latin1.txt", "caf\xe9", Json::array()},
        {"an image of exactly 5,000,000 bytes is attached", "huge.png", std::string(5'000'000, 'p'),
         media("image", "image/png", std::string(5'000'000, 'p'))},
        {"a larger image is left out", "huger.png", std::string(5'000'001, 'p'), Json::array()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        history_clear(*world.histories.claude);
        world.server.script("POST", kMessagesPath, {messages_answer("text")});
        const auto path = world.dropped(c.name, c.bytes);
        ASSERT_TRUE(world.claude("look", FileContext{"shown " + c.name, path.string()}));
        Json expected = c.before_name;
        expected.push_back({{"type", "text"}, {"text", "File: shown " + c.name}});
        expected.push_back({{"type", "text"}, {"text", "look"}});
        EXPECT_TRUE(last_blocks() == expected) << last_blocks().dump().substr(0, 300);
    }
}

TEST_F(ClaudeChat, AnswersGiveTextSearchAndSources) {
    struct Case {
        const char* fixture;
        std::string text;
        bool searched;
        std::vector<Source> sources;
    };
    std::vector<Source> six;
    for (int i = 1; i <= 6; ++i)
        six.push_back(
            {"Source " + std::to_string(i), "https://s" + std::to_string(i) + ".example/"});
    const Case cases[] = {
        {"two_texts", "one \ntwo", false, {}},
        {"searched",
         "Let me look that up.\nIt is sunny in Lisbon today, about 21 °C.",
         true,
         {{"Lisbon weather", "https://weather.example/lisbon"}}},
        {"many_sources", "Eight pages agree.\nAnd a document said so.\nMore of them.", true, six},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        world.server.script("POST", kMessagesPath, {messages_answer(c.fixture)});
        auto reply = world.claude("q");
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(reply->text, c.text);
        EXPECT_EQ(reply->searched, c.searched);
        EXPECT_EQ(reply->sources, c.sources);
    }
}

// Each failure, its text, and what stays in the history.
TEST_F(ClaudeChat, FailuresAndTheHistoryAfterThem) {
    English en;
    const std::string html =
        "<!DOCTYPE html><html><head><title>500 Internal Server Error</title></head><body>" +
        std::string(300, 'x') + "</body></html>";
    const std::string rate_limit =
        fixture("messages-errors.json", "rate_limit")["error"]["message"];
    struct Case {
        const char* what;
        HttpAnswer answer;
        std::string error;  // exact, or the start when `prefix`
        bool prefix;
        std::size_t history_after;  // from one earlier turn of two messages
    };
    Json no_content = fixture("messages.json", "text");
    no_content.erase("content");
    const Case cases[] = {
        {"429 with the error envelope",
         HttpAnswer::json(429, fixture("messages-errors.json", "rate_limit")),
         "Claude API 429: " + rate_limit, false, 2},
        {"500 with an HTML body: its first 200 characters",
         HttpAnswer::text(500, html, "text/html"), "Claude API 500: " + html.substr(0, 200), false,
         2},
        {"an error body without a message", HttpAnswer::json(400, {{"error", "bad"}}),
         R"(Claude API 400: {"error":"bad"})", false, 2},
        {"refusal without details", messages_answer("refusal"), "Claude declined this one.", false,
         2},
        {"refusal with its explanation", messages_answer("refusal_explained"),
         "This looks like malware development.", false, 2},
        {"only a tool-use block: both messages stay", messages_answer("tool_use_only"),
         "No response text.", false, 4},
        {"not JSON", HttpAnswer::text(200, "{\"id\": "), "Bad API response: ", true, 2},
        {"JSON that is not an object", HttpAnswer::json(200, Json::array()),
         "Unexpected API response.", false, 2},
        {"no content array", HttpAnswer::json(200, no_content), "Unexpected API response.", false,
         2},
        {"no answer at all", HttpAnswer::of(HttpAnswer::Mode::close), "Network error: ", true, 2},
        {"the body cut short",
         [] {
             HttpAnswer a = messages_answer("text");
             a.mode = HttpAnswer::Mode::cut;
             return a;
         }(),
         "", true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        history_clear(*world.histories.claude);
        world.server.script("POST", kMessagesPath, {messages_answer("text"), c.answer});
        ASSERT_TRUE(world.claude("earlier"));
        auto reply = world.claude("now");
        ASSERT_FALSE(reply);
        if (c.prefix) {
            EXPECT_TRUE(reply.error().starts_with(c.error)) << reply.error();
            EXPECT_GT(reply.error().size(), c.error.size()) << "the client's own text follows";
        } else {
            EXPECT_EQ(reply.error(), c.error);
        }
        EXPECT_EQ(history_size(), c.history_after);
    }
    core::set_english_ui(false);
    world.server.script("POST", kMessagesPath, {messages_answer("refusal")});
    EXPECT_EQ(world.claude("again").error(), "O Claude recusou este pedido.");
    world.server.script("POST", kMessagesPath,
                        {HttpAnswer::json(429, fixture("messages-errors.json", "rate_limit"))});
    EXPECT_EQ(world.claude("again").error(), "API do Claude 429: " + rate_limit);
}

}  // namespace
}  // namespace tovel::chat::testing
