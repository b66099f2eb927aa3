// Stop in the chat against loopback services of each kind: chat_stop ends
// the question in flight (its connection closes, so a local server stops
// generating), and after the page brings the histories back to what it shows
// the next questions carry that conversation and nothing of the stopped one.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "chat/compat_testing.h"
#include "chat/openai_compat.h"

namespace tovel::chat::testing {
namespace {

using namespace std::chrono_literals;

std::string head(const std::string& type, std::optional<std::size_t> length) {
    std::string fields = "Content-Type: " + type + "\r\nConnection: close\r\n";
    if (length) fields += "Content-Length: " + std::to_string(*length) + "\r\n";
    return test::http_head("200 OK", fields);
}

// "role:text" of each turn a request carried, the system prompt left out.
std::vector<std::string> turns_of(const Json& body) {
    std::vector<std::string> out;
    const Json& list = body.contains("contents") ? body["contents"] : body["messages"];
    for (const Json& m : list) {
        std::string role = m.value("role", "");
        if (role == "system") continue;
        if (role == "model") role = "assistant";
        std::string text;
        const Json& parts = m.contains("parts") ? m["parts"] : m["content"];
        if (parts.is_string()) text = parts.get<std::string>();
        for (const Json& p : parts.is_array() ? parts : Json::array())
            if (p.contains("text")) text += p["text"].get<std::string>();
        out.push_back(role + ":" + text);
    }
    return out;
}

struct Service {
    const char* provider;
    std::string type;  // of the answers
    std::string answer;
    std::string hung;  // the start of the stopped answer
    std::string text;  // the answer's text as the reply gives it
};

TEST(ChatStop, EndsTheQuestionInFlightAndTheNextQuestionsCarryWhatThePageShows) {
    English en;
    const Service services[] = {
        {"claude", "application/json", fixture("messages.json", "text").dump(),
         "{\"id\":", "Hello! How can I help?"},
        {"gemini", "application/json", fixture("generate-content.json", "grounded").dump(),
         "{\"candidates\":", "It is sunny in Lisbon today."},
        {"openai", "application/json", fixture("chat-completions.json", "text").dump(),
         "{\"choices\":", ""},
        {"ollama", "text/event-stream", compat_testing::sse({compat_testing::delta("tudo certo")}),
         compat_testing::sse({compat_testing::delta("meia ")}), "tudo certo"},
    };
    for (const Service& s : services) {
        SCOPED_TRACE(s.provider);
        std::mutex m;
        std::vector<Json> bodies;
        std::atomic<bool> left{false};
        // The second question's answer starts and then hangs until the client leaves.
        test::LoopbackServer server([&](test::LoopbackServer::Conn& conn) {
            const std::string& raw = conn.request();
            const auto body = core::parse_json(raw.substr(raw.find("\r\n\r\n") + 4));
            std::size_t n;
            {
                std::lock_guard lock(m);
                bodies.push_back(body ? *body : Json());
                n = bodies.size();
            }
            if (n == 2) {
                const bool streamed = s.type == "text/event-stream";
                conn.send(
                    head(s.type, streamed ? std::nullopt : std::optional(s.hung.size() + 1000)) +
                    s.hung);
                left = conn.wait_closed(20s);
                return;
            }
            conn.send(head(s.type, s.answer.size()) + s.answer);
        });
        World world;
        world.keys.set("anthropic-api-key", "a");
        world.keys.set("gemini-api-key", "g");
        world.keys.set("openai-api-key", "o");
        world.services->endpoints = {server.base(), server.base() + "/v1beta/models"};
        auto compat = std::make_shared<openai_compat::CompatServices>();
        compat->read_secret = world.keys.reader();
        compat->http = world.services->http;
        compat->clock = local_ai::steady_clock();
        compat->cloud_origin = server.base();
        settings::Settings chosen = settings::default_settings();
        chosen.chatProvider = s.provider;
        chosen.chatModels["ollama"] = "qwen3:8b";
        chosen.ollamaUrl = server.base();
        Commands commands(world, chosen);
        commands.deps = std::make_shared<const ChatDeps>(
            ChatDeps{world.services, openai_compat::make_compat_chat(compat), world.host});
        commands.rows =
            command_rows(commands.store, world.histories, commands.deps, world.runtime.executor());

        auto first = commands.call("chat_send", {{"query", "zero"}, {"context", nullptr}});
        ASSERT_TRUE(first) << first.error();
        const std::string answer = (*first)["text"];
        if (!s.text.empty()) {
            EXPECT_EQ(answer, s.text);
        }

        // Asked and stopped while its answer comes in.
        auto stopped = std::async(std::launch::async, [&] {
            return commands.call("chat_send", {{"query", "primeira"}, {"context", nullptr}});
        });
        ASSERT_TRUE(server.wait_for_requests(2));
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(commands.call("chat_stop"), core::Reply(Json(nullptr)));
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 4s);
        ASSERT_EQ(stopped.wait_for(5s), std::future_status::ready);
        EXPECT_FALSE(stopped.get());
        for (auto until = std::chrono::steady_clock::now() + 5s;
             !left && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(10ms);  // the server thread's view, bounded
        EXPECT_TRUE(left) << "the stopped answer's connection stays open";

        // The page shows zero and its answer, and brings the histories there.
        ASSERT_TRUE(commands.call(
            "chat_resume",
            {{"turns", Json::array({{{"role", "user"}, {"content", "zero"}},
                                    {{"role", "assistant"}, {"content", answer}}})}}));
        ASSERT_TRUE(commands.call("chat_send", {{"query", "segunda"}, {"context", nullptr}}));
        ASSERT_TRUE(commands.call("chat_send", {{"query", "terceira"}, {"context", nullptr}}));
        std::lock_guard lock(m);
        ASSERT_EQ(bodies.size(), 4u);
        EXPECT_EQ(turns_of(bodies[2]),
                  (std::vector<std::string>{"user:zero", "assistant:" + answer, "user:segunda"}));
        EXPECT_EQ(turns_of(bodies[3]),
                  (std::vector<std::string>{"user:zero", "assistant:" + answer, "user:segunda",
                                            "assistant:" + answer, "user:terceira"}));
    }
}

TEST(ChatStop, WithNothingInFlightAnswersAtOnce) {
    World world;
    Commands commands(world);
    EXPECT_EQ(commands.call("chat_stop"), core::Reply(Json(nullptr)));
}

}  // namespace
}  // namespace tovel::chat::testing
