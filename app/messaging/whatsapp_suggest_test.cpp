// Suggestions and summaries against the stand-in of the local model server.
#include "messaging/whatsapp_suggest.h"

#include <gtest/gtest.h>

#include "ai/testing.h"

namespace tovel::whatsapp {
namespace {

using namespace local_ai::testkit;
using core::Json;

// A proxy that refuses everything: the model server is asked directly.
struct NoProxyEnv {
    test::ScopedEnv http{"http_proxy", "http://127.0.0.1:9"};
    test::ScopedEnv upper{"HTTP_PROXY", "http://127.0.0.1:9"};
    test::ScopedEnv none{"no_proxy", std::nullopt};
    test::ScopedEnv none_upper{"NO_PROXY", std::nullopt};
};

core::Reply ask(Rig& rig, const char* command, std::string convo) {
    auto task = std::string(command) == "wa_suggest" ? wa_suggest(rig.ai, std::move(convo))
                                                     : wa_summary(rig.ai, std::move(convo));
    return run(rig.runtime, rig.clock.get(), std::move(task));
}

std::vector<Json> completions() {
    std::vector<Json> out;
    for (auto& r : records("requests.jsonl"))
        if (r["target"] == "/v1/chat/completions") out.push_back(r["body"]);
    return out;
}

TEST(WhatsappSuggestText, KeepsTheLastCharactersWholeAndTheFirstReplies) {
    EXPECT_EQ(keep_last_chars(std::string(12'000, 'a')), std::string(12'000, 'a'));
    EXPECT_EQ(keep_last_chars("b" + std::string(12'000, 'a')), std::string(12'000, 'a'));
    std::string emoji;
    for (int i = 0; i < 12'001; ++i) emoji += "😀";
    EXPECT_EQ(keep_last_chars(emoji), emoji.substr(4));
    EXPECT_EQ(keep_last_chars("Eu: oi"), "Eu: oi");

    const struct {
        const char* name;
        Json answer;
        std::vector<std::string> replies;
    } cases[] = {
        {"padded, empty and a number",
         {{"respostas", {"  Claro!  ", "", 7, "Que horas?", "Depois vejo", "demais"}}},
         {"Claro!", "Que horas?", "Depois vejo"}},
        {"blanks only", {{"respostas", {" \u3000\n", "\t"}}}, {}},
        {"too long", {{"respostas", {std::string(200, 'x')}}}, {std::string(120, 'x')}},
        {"too long in emoji", {{"respostas", {emoji}}}, {emoji.substr(0, 120 * 4)}},
        {"no array", {{"respostas", "sim"}}, {}},
        {"no object", Json::array({"sim"}), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(first_replies(c.answer), c.replies) << c.name;
}

TEST(WhatsappSuggest, AsksTheLocalModelWithThePromptSchemaAndTokens) {
    NoProxyEnv proxy;
    const std::string convo = "x" + std::string(12'000, 'y');
    Rig rig(Json{{"replies",
                  {{{"content", R"({"respostas":["  Pode ser!  ","",3,"Que horas?","Tô indo"]})"}},
                   {{"content", R"({"respostas":[]})"}},
                   {{"content", R"({"resumo":"  Combinaram o almoço às 13h.  "})"}},
                   {{"content", R"({"resumo":" \n "})"}},
                   {{"content", R"({"resumo":5})"}}}}});
    auto replies = ask(rig, "wa_suggest", convo);
    ASSERT_TRUE(replies) << replies.error();
    EXPECT_EQ(*replies, Json({"Pode ser!", "Que horas?", "Tô indo"}));
    auto none = ask(rig, "wa_suggest", "Ana: oi");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "noAnswer");

    auto summary = ask(rig, "wa_summary", "Ana: almoço 13h?\nEu: fechado");
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(*summary, "Combinaram o almoço às 13h.");
    for (int i = 0; i < 2; ++i) {
        auto blank = ask(rig, "wa_summary", "Ana: oi");
        ASSERT_FALSE(blank);
        EXPECT_EQ(blank.error(), "noAnswer");
    }

    const auto asked = completions();
    ASSERT_EQ(asked.size(), 5u);
    EXPECT_EQ(asked[0]["messages"][0], (Json{{"role", "system"}, {"content", suggest_prompt()}}));
    EXPECT_EQ(asked[0]["messages"][1],
              (Json{{"role", "user"}, {"content", std::string(12'000, 'y')}}));
    EXPECT_EQ(asked[0]["max_tokens"], 200);
    EXPECT_EQ(asked[0]["response_format"]["json_schema"]["schema"], suggest_schema());
    EXPECT_EQ(asked[2]["messages"][0]["content"], summary_prompt());
    EXPECT_EQ(asked[2]["messages"][1]["content"], "Ana: almoço 13h?\nEu: fechado");
    EXPECT_EQ(asked[2]["max_tokens"], 600);
    EXPECT_EQ(asked[2]["response_format"]["json_schema"]["schema"], summary_schema());
}

TEST(WhatsappSuggest, WithoutTheServerOrTheModelIsNoAi) {
    for (const char* missing : {"server", "model"}) {
        SCOPED_TRACE(missing);
        Rig rig;
        if (std::string(missing) == "server")
            fs::remove(local_ai::server_program_path());
        else
            fs::remove(local_ai::model_path(local_ai::default_model().model_file));
        for (const char* command : {"wa_suggest", "wa_summary"}) {
            auto r = ask(rig, command, "Ana: oi");
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), "noAi");
        }
        EXPECT_TRUE(server_starts().empty());
    }
}

TEST(WhatsappSuggest, TheModelsOwnErrorGoesToThePage) {
    NoProxyEnv proxy;
    Rig rig(Json{{"replies", {{{"content", "não é JSON"}}}}});
    auto r = ask(rig, "wa_suggest", "Ana: oi");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "A IA do Tovel não respondeu. Tente de novo.");
}

}  // namespace
}  // namespace tovel::whatsapp
