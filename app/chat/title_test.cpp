#include <gtest/gtest.h>

#include "chat/chat.h"
#include "chat/testing.h"

namespace tovel::chat::testing {
namespace {

TEST(ChatTitle, CleansTheAnswer) {
    const std::string eighty(80, 'x');
    struct Case {
        std::string answer;
        std::string title;
    };
    const Case cases[] = {
        {"\n  \n\"**Título:** Viagem a Lisboa.\"\nmore", "Viagem a Lisboa"},
        {"Title: Weekend plans", "Weekend plans"},
        {"Titulo: `Planos`", "Planos"},
        {"\u201C# Receita de bolo\u201D", "Receita de bolo"},
        {"'Title: Title: twice'", "Title: twice"},  // each prefix once, in order
        {"title: lower case stays", "title: lower case stays"},
        {"  \n\t\n  ", ""},
        {"", ""},
        {eighty, std::string(60, 'x')},
        {std::string(70, 'a') + "é", std::string(60, 'a')},
        {"Ações rápidas " + std::string(50, 'b'), "Ações rápidas " + std::string(46, 'b')},
    };
    for (const Case& c : cases) EXPECT_EQ(clean_title(c.answer), c.title) << c.answer;
}

TEST(ChatTitle, AsksTheChosenRouteWithThrowAwayHistories) {
    World world;
    world.keys.set("anthropic-api-key", "a");
    Json answer = fixture("messages.json", "text");
    answer["content"][0]["text"] = "\n**Title:** \"Lisbon trip.\"";
    world.server.script("POST", kMessagesPath, {test::HttpAnswer::json(200, answer)});
    Commands commands(world);
    commands.set_provider("claude");
    history_push(*world.histories.claude, Json::parse(R"({"role":"user","content":"mine"})"));

    const std::string question = std::string(999, 'q') + "Q";
    const std::string answer_text = "é" + std::string(700, 'a');
    auto title = commands.call("chat_title", {{"question", question}, {"answer", answer_text}});
    ASSERT_TRUE(title) << title.error();
    EXPECT_EQ(*title, "Lisbon trip");

    Json body = world.server.requests().at(0).json();
    ASSERT_EQ(body["messages"].size(), 1u) << "a fresh conversation";
    EXPECT_EQ(body["messages"][0]["content"][0]["text"],
              "Give this conversation a short title: 2 to 5 words, in the language of the "
              "question, no quotes, no final "
              "period. Reply with the title only, nothing else.\n\nQuestion: " +
                  std::string(600, 'q') + "\n\nAnswer: é" + std::string(599, 'a'));
    EXPECT_EQ(body["system"], kChatSystemPrompt);
    EXPECT_EQ(history_messages(*world.histories.claude).size(), 1u)
        << "the user's conversation is untouched";

    English en;
    World bare;
    Commands none(bare);
    none.set_provider("claude");
    EXPECT_EQ(none.call("chat_title", {{"question", "q"}, {"answer", "a"}}).error(),
              "API key missing. Open settings.");
    EXPECT_EQ(none.call("chat_title", {{"question", "q"}}).error(),
              "command chat_title missing required key answer");
}

TEST(ChatCanSearch, FollowsTheRoute) {
    struct Case {
        std::string provider;
        bool anthropic, google, refused;
        bool answer;
    };
    const Case cases[] = {
        {"tovel", true, true, false, false},
        {"openai", true, true, false, false},
        {"openrouter", true, false, false, false},
        {"ollama", false, true, false, false},
        {"lmstudio", true, true, false, false},
        {"custom", true, true, false, false},
        {"gemini", false, true, false, true},
        {"gemini", true, true, true, false},
        {"gemini", true, false, false, true},
        {"gemini", false, false, false, false},
        {"claude", false, true, false, true},
        {"claude", false, true, true, false},
        {"claude", true, true, true, true},
        {"claude", true, false, false, true},
        {"claude", false, false, false, false},
        {"google", false, true, false, true},
        {"", true, false, false, true},
    };
    for (const Case& c : cases) {
        World world;
        if (c.anthropic) world.keys.set("anthropic-api-key", "a");
        if (c.google) world.keys.set("gemini-api-key", "g");
        if (c.refused) {
            // Gemini refuses the search tool once; from then on it chats without it.
            world.keys.set("gemini-api-key", "g");
            world.server.script("POST", gemini_path("gemini-3.8-flash"),
                                {gemini_error(429, "rate_limit"), gemini_answer("answer")});
            ASSERT_TRUE(world.gemini("q"));
            ASSERT_TRUE(gemini::grounding_refused());
        }
        Commands commands(world);
        commands.set_provider(c.provider);
        EXPECT_EQ(commands.call("chat_can_search").value(), c.answer)
            << c.provider << (c.anthropic ? " A" : "") << (c.google ? " G" : "")
            << (c.refused ? " refused" : "");
    }
}

}  // namespace
}  // namespace tovel::chat::testing
