#include "chat/chat.h"

#include <gtest/gtest.h>

#include "chat/testing.h"

namespace tovel::chat::testing {
namespace {

using test::HttpAnswer;

const char* const kClaudeText = "Hello! How can I help?";
const char* const kGeminiText = "It is sunny in Lisbon today.";
const char* const kCompatText = "an answer of the local model";
const std::string kFallbackLog = "chat: Tovel's AI failed, Gemini instead: the local model failed";

std::vector<std::string> chat_log() {
    std::vector<std::string> out;
    for (const auto& line : test::log_lines()) {
        if (line.starts_with("chat: ")) out.push_back(line);
    }
    return out;
}

// chat_send's route over the chosen provider, the stored keys and the outcome
// of the OpenAI-compatible path, against loopback services.
TEST(ChatRouting, FollowsTheProviderAndTheKeys) {
    English en;
    enum class Path { claude, gemini, compat, none };
    struct Case {
        std::string provider;
        bool anthropic, google;
        bool compat_ok;
        bool gemini_fails;
        Path path;         // which service was asked (besides the compat stand-in)
        std::string text;  // the reply's text, or the error's
        bool ok;
        bool via;
        bool fallback_logged;
    };
    const std::string missing = "API key missing. Open settings.";
    const Case cases[] = {
        {"claude", true, false, false, false, Path::claude, kClaudeText, true, false, false},
        {"claude", false, true, false, false, Path::gemini, kGeminiText, true, false, false},
        {"claude", true, true, false, false, Path::claude, kClaudeText, true, false, false},
        {"claude", false, false, false, false, Path::none, missing, false, false, false},
        {"google", true, false, false, false, Path::claude, kClaudeText, true, false, false},
        {"google", false, true, false, false, Path::gemini, kGeminiText, true, false, false},
        {"", false, true, false, false, Path::gemini, kGeminiText, true, false, false},
        {"gemini", true, false, false, false, Path::claude, kClaudeText, true, false, false},
        {"gemini", true, true, false, false, Path::gemini, kGeminiText, true, false, false},
        {"gemini", false, true, false, false, Path::gemini, kGeminiText, true, false, false},
        {"gemini", false, false, false, false, Path::none, missing, false, false, false},
        {"openai", true, true, true, false, Path::compat, kCompatText, true, false, false},
        {"ollama", true, true, false, false, Path::compat, "the local model failed", false, false,
         false},
        {"tovel", true, true, true, false, Path::compat, kCompatText, true, false, false},
        {"tovel", false, true, false, false, Path::gemini, kGeminiText, true, true, true},
        {"tovel", true, false, false, false, Path::compat, "the local model failed", false, false,
         false},
        {"tovel", false, true, false, true, Path::gemini,
         "Gemini API 400: API key not valid. Please pass a valid API key.", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("provider \"" + c.provider + "\", keys " + (c.anthropic ? "A" : "-") +
                     (c.google ? "G" : "-"));
        World world;
        if (c.anthropic) world.keys.set("anthropic-api-key", "a");
        if (c.google) world.keys.set("gemini-api-key", "g");
        world.server.route("POST", kMessagesPath,
                           [](const auto&) { return messages_answer("text"); });
        world.server.route("POST", gemini_path("gemini-3.8-flash"), [&c](const auto&) {
            return c.gemini_fails ? gemini_error(400, "bad_request") : gemini_answer("grounded");
        });
        Commands commands(world);
        commands.set_provider(c.provider);
        if (c.compat_ok) commands.compat_answer = ChatReply{kCompatText, std::nullopt, false, {}};

        auto reply = commands.call("chat_send", {{"query", "hello"}});
        if (c.ok) {
            ASSERT_TRUE(reply) << reply.error();
            EXPECT_EQ((*reply)["text"], c.text);
            EXPECT_EQ(reply->contains("via"), c.via);
            if (c.via) {
                EXPECT_EQ((*reply)["via"], "Gemini");
            }
            EXPECT_TRUE((*reply)["sources"].is_array());
        } else {
            ASSERT_FALSE(reply);
            EXPECT_EQ(reply.error(), c.text);
        }
        const bool compat_asked =
            c.provider == "tovel" || c.provider == "openai" || c.provider == "ollama";
        EXPECT_EQ(commands.compat_questions.size(), compat_asked ? 1u : 0u);
        EXPECT_EQ(world.server.requests_to(kMessagesPath).size(), c.path == Path::claude ? 1u : 0u);
        EXPECT_EQ(world.server.requests_to(gemini_path("gemini-3.8-flash")).size(),
                  c.path == Path::gemini ? 1u : 0u);
        EXPECT_EQ(chat_log(), c.fallback_logged ? std::vector<std::string>{kFallbackLog}
                                                : std::vector<std::string>{});
    }
}

TEST(ChatRouting, ReplyCarriesItsMembersInOrder) {
    World world;
    world.keys.set("anthropic-api-key", "a");
    world.server.script("POST", kMessagesPath, {messages_answer("searched")});
    Commands commands(world);
    commands.set_provider("claude");
    auto reply = commands.call("chat_send", {{"query", "weather?"}, {"context", nullptr}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(
        reply->dump(),
        Json::parse(R"({"text":"Let me look that up.\nIt is sunny in Lisbon today, about 21 °C.",
        "searched":true,"sources":[{"title":"Lisbon weather","url":"https://weather.example/lisbon"}]})")
            .dump());
    // The copy taken at the start decides: the model of the settings.
    EXPECT_EQ(world.server.requests().at(0).json()["model"], "claude-opus-5");
}

TEST(ChatRouting, ArgumentErrorsEndTheCommandBeforeAnything) {
    World world;
    world.keys.set("anthropic-api-key", "a");
    Commands commands(world);
    commands.set_provider("claude");
    struct Case {
        Json args;
        std::string error;
    };
    const Case cases[] = {
        {Json::object(), "command chat_send missing required key query"},
        {{{"query", 3}},
         "invalid args `query` for command `chat_send`: invalid type: integer `3`, expected a "
         "string"},
        {{{"query", "q"}, {"context", {{"kind", "screen"}}}},
         "invalid args `context` for command `chat_send`: unknown variant `screen`, expected "
         "`file` or `window`"},
        {{{"query", "q"}, {"context", {{"kind", "file"}, {"name", "a"}}}},
         "invalid args `context` for command `chat_send`: missing field `path`"},
        {{{"query", "q"}, {"context", {{"kind", "window"}, {"app_name", "x"}, {"title", 5}}}},
         "invalid args `context` for command `chat_send`: invalid type: integer `5`, expected a "
         "string"},
        {{{"query", "q"},
          {"context", {{"kind", "window"}, {"app_name", "x"}, {"title", "t"}, {"url", false}}}},
         "invalid args `context` for command `chat_send`: invalid type: boolean `false`, expected "
         "a string"},
        {{{"query", "q"}, {"context", "file"}},
         "invalid args `context` for command `chat_send`: invalid type: string \"file\", expected "
         "a context object"},
        {{{"query", "q"}, {"context", {{"path", "/x"}}}},
         "invalid args `context` for command `chat_send`: missing field `kind`"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(commands.call("chat_send", c.args).error(), c.error) << c.args.dump();
    EXPECT_TRUE(world.server.requests().empty());
    EXPECT_TRUE(history_messages(*world.histories.claude).empty());
}

TEST(ChatContext, ReaderAcceptsBothKinds) {
    auto read = [](Json args) {
        core::Invocation inv;
        inv.command = "chat_send";
        inv.args = std::move(args);
        return read_chat_context(inv, "context");
    };
    EXPECT_EQ(read(Json::object()).value(), std::nullopt);
    EXPECT_EQ(read({{"context", nullptr}}).value(), std::nullopt);
    auto file = read({{"context", {{"kind", "file"}, {"name", "a.txt"}, {"path", "/in/a.txt"}}}});
    ASSERT_TRUE(file && *file);
    EXPECT_EQ(std::get<FileContext>(**file).path, "/in/a.txt");
    auto window =
        read({{"context",
               {{"kind", "window"}, {"app_name", "code"}, {"title", "t"}, {"url", nullptr}}}});
    ASSERT_TRUE(window && *window);
    EXPECT_EQ(std::get<WindowContext>(**window).url, std::nullopt);
    auto with_url =
        read({{"context",
               {{"kind", "window"}, {"app_name", "c"}, {"title", "t"}, {"url", "https://x"}}}});
    EXPECT_EQ(std::get<WindowContext>(**with_url).url, "https://x");
}

TEST(ChatSources, DedupeKeepsTheFirstOfEachAddressUpToSix) {
    std::vector<Source> eight;
    for (int i = 0; i < 8; ++i) eight.push_back({"t" + std::to_string(i), "u" + std::to_string(i)});
    EXPECT_EQ(dedupe_sources(eight), std::vector<Source>(eight.begin(), eight.begin() + 6));
    EXPECT_EQ(dedupe_sources({{"first", "u"}, {"", ""}, {"second", "u"}, {"other", "v"}}),
              (std::vector<Source>{{"first", "u"}, {"other", "v"}}));
}

TEST(ChatPrompt, IsTheFixedText) {
    // 527 characters with two em dashes.
    std::size_t chars = 0;
    for (unsigned char c : kChatSystemPrompt) chars += (c & 0xC0) != 0x80;
    EXPECT_EQ(chars, 527u);
    EXPECT_TRUE(kChatSystemPrompt.starts_with("You are Tovel, a personal AI assistant"));
    EXPECT_TRUE(kChatSystemPrompt.ends_with("avoid big headings: the chat window is small."));
}

}  // namespace
}  // namespace tovel::chat::testing
