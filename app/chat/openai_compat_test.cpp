#include "chat/openai_compat.h"

#include <gtest/gtest.h>

#include "ai/testing.h"
#include "chat/compat_testing.h"
#include "core/base64.h"

namespace tovel::chat::compat_testing {
namespace {

using openai_compat::cloud_provider;
using test::HttpAnswer;

const std::string kOpenAiPath = "/v1/chat/completions";
const std::string kGooglePath = "/v1beta/openai/chat/completions";
const std::string kRouterPath = "/api/v1/chat/completions";

HttpAnswer completion(std::string_view name) {
    return HttpAnswer::json(200, answer_fixture("chat-completions.json", name));
}

std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
    return out;
}

TEST(CompatHelpers, ModelChoiceAddressesAndAnswerText) {
    struct ModelCase {
        std::map<std::string, std::string> chosen;
        std::string provider, model;
    };
    const ModelCase models[] = {
        {{{"openai", "  "}}, "openai", "gpt-4o"},
        {{{"openai", " gpt-4.1 "}}, "openai", "gpt-4.1"},
        {{}, "google", "gemini-2.0-flash"},
        {{}, "openrouter", "openrouter/auto"},
        {{{"ollama", ""}}, "ollama", ""},
        {{{"ollama", "qwen3:8b"}}, "ollama", "qwen3:8b"},
        {{}, "OpenAI", ""},
    };
    for (const auto& c : models)
        EXPECT_EQ(openai_compat::chat_model_for(c.chosen, c.provider), c.model) << c.provider;

    EXPECT_EQ(openai_compat::join_url("http://h:1///", "//v1/models"), "http://h:1/v1/models");
    EXPECT_EQ(openai_compat::join_url("http://h/base", "x"), "http://h/base/x");
    EXPECT_EQ(openai_compat::endpoint_url("https://api.example/v1", "models")->href(), "https://api.example/v1/models");
    EXPECT_FALSE(openai_compat::endpoint_url("not an address", "models"));

    const Json answers[] = {
        Json::parse(R"({"choices":[{"message":{"content":"  hi \n"}}]})"),
        Json::parse(R"({"choices":[{"message":{"content":null}}]})"),
        Json::parse(R"({"choices":[]})"),
        Json::parse(R"([1])"),
    };
    EXPECT_EQ(openai_compat::openai_answer_text(answers[0]), "hi");
    for (int i = 1; i < 4; ++i) EXPECT_EQ(openai_compat::openai_answer_text(answers[i]), "") << i;

    EXPECT_EQ(openai_compat::kSystemPrompt.size(), 561u);
}

TEST(CompatHelpers, StatusMessages) {
    testing::English en;
    const auto& openai = *cloud_provider("openai");
    const std::pair<int, const char*> cases[] = {
        {401, "OpenAI rejected the API key (401). Check it in Settings."},
        {403, "OpenAI rejected the API key (403). Check it in Settings."},
        {402, "OpenAI: not enough credits (402). why {status}"},
        {404, "OpenAI: model not found (404). Pick another one above the chat box. why {status}"},
        {429, "OpenAI rate limit reached (429): why {status}"},
        {500, "OpenAI 500: why {status}"},
    };
    for (const auto& [status, text] : cases)
        EXPECT_EQ(openai_compat::status_message(openai, status, "why {status}"), text) << status;
    core::set_english_ui(false);
    EXPECT_EQ(openai_compat::status_message(openai, 429, "x"), "OpenAI: limite de requisições atingido (429): x");
    EXPECT_EQ(openai_compat::status_message(openai, 503, "x"), "OpenAI 503: x");
}

// The request of each cloud provider: its path, its length field and the key.
TEST(CloudChat, RequestByProvider) {
    struct Case {
        std::string provider, path, secret, field, model;
    };
    const Case cases[] = {
        {"openai", kOpenAiPath, "openai-api-key", "max_completion_tokens", "gpt-4o"},
        {"google", kGooglePath, "google-api-key", "max_tokens", "gemini-2.0-flash"},
        {"openrouter", kRouterPath, "openrouter-api-key", "max_tokens", "openrouter/auto"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.provider);
        CompatWorld world;
        world.store.set(c.secret, "sk-" + c.provider);
        world.server.script("POST", c.path, {completion("text"), completion("second")});
        auto first = world.ask("capital?", world.cloud(c.provider));
        ASSERT_TRUE(first) << first.error();
        EXPECT_EQ(first->text, "Lisbon is the capital of Portugal.");
        EXPECT_FALSE(first->via);
        ASSERT_TRUE(world.ask("river?", world.cloud(c.provider)));

        auto sent = world.server.requests_to(c.path);
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[1].header("Authorization"), "Bearer sk-" + c.provider);
        const Json body = sent[1].json();
        EXPECT_EQ(keys_of(body), (std::vector<std::string>{"model", "messages", c.field}));
        EXPECT_EQ(body["model"], c.model);
        EXPECT_EQ(body[c.field], 4096);
        EXPECT_EQ(body["messages"], Json::parse(R"([
            {"role":"system","content":")" + std::string(openai_compat::kSystemPrompt) + R"("},
            {"role":"user","content":"capital?"},
            {"role":"assistant","content":"Lisbon is the capital of Portugal."},
            {"role":"user","content":"river?"}])"));
        EXPECT_EQ(world.plain().size(), 4u);
    }
}

TEST(CloudChat, FailuresLeaveTheConversationAlone) {
    testing::English en;
    struct Case {
        const char* what;
        std::string provider;
        HttpAnswer answer;
        std::string error;
    };
    const Json google_error = answer_fixture("compatible-errors.json", "google_key");
    const Case cases[] = {
        {"bad key", "openai", HttpAnswer::json(401, answer_fixture("chat-completions-errors.json", "invalid_key")),
         "OpenAI rejected the API key (401). Check it in Settings."},
        {"credits", "openrouter", HttpAnswer::json(402, answer_fixture("compatible-errors.json", "openrouter_credits")),
         "OpenRouter: not enough credits (402). Insufficient credits. Add more using "
         "https://openrouter.ai/settings/credits"},
        {"model", "openai", HttpAnswer::json(404, answer_fixture("chat-completions-errors.json", "model_not_found")),
         "OpenAI: model not found (404). Pick another one above the chat box. The model `gpt-9` does not exist or "
         "you do not have access to it."},
        {"rate", "openai", HttpAnswer::json(429, answer_fixture("chat-completions-errors.json", "rate_limit")),
         "OpenAI rate limit reached (429): Rate limit reached for gpt-4o on requests per min (RPM): Limit 500, Used "
         "500, Requested 1."},
        {"other status, an error list", "google", HttpAnswer::json(400, google_error),
         "Google AI 400: API key not valid. Please pass a valid API key."},
        {"other status, plain text", "openai", HttpAnswer::text(503, "  upstream down  "), "OpenAI 503: upstream down"},
        {"not JSON", "openai", HttpAnswer::text(200, "<html>"), "Bad API response: "},
        {"empty answer", "openai", completion("empty"), "No response text."},
        {"no choices", "openrouter", completion("no_choices"), "No response text."},
        {"empty answer with an error", "openai", completion("empty_with_error"),
         "OpenAI: The provider returned an empty answer"},
    };
    const std::map<std::string, std::string> paths = {
        {"openai", kOpenAiPath}, {"google", kGooglePath}, {"openrouter", kRouterPath}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CompatWorld world;
        world.store.set(c.provider + "-api-key", "sk");
        world.server.script("POST", paths.at(c.provider), {c.answer});
        auto reply = world.ask("q", world.cloud(c.provider));
        ASSERT_FALSE(reply);
        EXPECT_TRUE(reply.error().starts_with(c.error)) << reply.error();
        EXPECT_TRUE(world.plain().empty());
        EXPECT_TRUE(world.messages().empty());
    }

    CompatWorld world;
    EXPECT_EQ(world.ask("q", world.cloud("openai")).error(), "OpenAI API key missing. Add it in Settings.");
    EXPECT_TRUE(world.server.requests().empty());
    world.store.set("openai-api-key", "sk");
    test::LoopbackSocket deaf(-1);  // bound, not listening: connections are refused
    world.services->cloud_origin = deaf.url("");
    EXPECT_TRUE(world.ask("q", world.cloud("openai")).error().starts_with("Network error: ")) << "refused";
    EXPECT_EQ(world.ask("q", world.cloud("nobody")).error(), "Unknown chat provider: nobody");
}

// Only a file dropped on the island goes with a question, whoever answers it,
// and the refusal comes before anything is asked or started.
TEST(CompatFiles, OnlyFromTheInbox) {
    testing::English en;
    CompatWorld world;
    world.store.set("openai-api-key", "sk");
    const auto inbox = core::inbox_dir();
    world.dropped("real.txt", "text");
    test::write_file(world.env.root() / "outside.txt", "text");
    test::write_file(inbox / "sub" / "deeper.txt", "text");
    std::filesystem::create_symlink(inbox / "real.txt", inbox / "link.txt");
    std::filesystem::create_directories(inbox / "folder");
    const std::filesystem::path refused[] = {world.env.root() / "outside.txt", inbox / "sub" / "deeper.txt",
                                             inbox / "link.txt", inbox / "missing.txt", inbox / "folder"};
    for (const std::string provider : {"openai", "ollama", "tovel"}) {
        for (const auto& path : refused) {
            SCOPED_TRACE(provider + " " + path.string());
            auto reply = world.ask("q", world.local(provider), FileContext{"real.txt", path.string()});
            EXPECT_EQ(reply.error(), "Only a file dropped on the island can be sent with a question.");
        }
    }
    EXPECT_TRUE(world.server.requests().empty());
}

TEST(CompatFiles, CloudAttachments) {
    const std::string image(5'000'000, '\x89');
    const std::string text(200'000, 'a');
    struct Case {
        std::string file;
        std::string bytes;
        Json content;  // the user message's content for the question "what?"
    };
    auto by_name = [](const std::string& name) { return Json("File: " + name + "\n\nwhat?"); };
    const Case cases[] = {
        {"photo.JPG", image,
         Json::array({{{"type", "image_url"},
                       {"image_url", {{"url", "data:image/jpeg;base64," + core::encode_base64(image)}}}},
                      {{"type", "text"}, {"text", "File: shown photo.JPG\n\nwhat?"}}})},
        {"big.png", image + "x", by_name("shown big.png")},
        {"notes.txt", text, Json("File: shown notes.txt\nFile contents:\n" + text + "\n\nwhat?")},
        {"long.txt", text + "a", by_name("shown long.txt")},
        {"report.pdf", "%PDF-1.7", by_name("shown report.pdf")},
        {"README", "plain words", Json("File: shown README\nFile contents:\nplain words\n\nwhat?")},
        {"latin1.txt", "caf\xE9", by_name("shown latin1.txt")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        CompatWorld world;
        world.store.set("openai-api-key", "sk");
        world.server.script("POST", kOpenAiPath, {completion("text")});
        const auto path = world.dropped(c.file, c.bytes);
        ASSERT_TRUE(world.ask("what?", world.cloud("openai"), FileContext{"shown " + c.file, path.string()}));
        auto sent = world.server.requests_to(kOpenAiPath);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_TRUE(sent[0].json()["messages"][1]["content"] == c.content);
        EXPECT_EQ(world.plain()[0]["content"], "File: shown " + c.file + "\n\nwhat?");
    }
}

// What was attached goes again with each later question to the same
// provider; another provider continues from the plain conversation.
TEST(CompatFiles, AttachmentsStayWithTheirProvider) {
    CompatWorld world;
    world.store.set("openai-api-key", "sk");
    world.store.set("openrouter-api-key", "sk");
    world.server.script("POST", kOpenAiPath, {completion("text"), completion("second")});
    world.server.script("POST", kRouterPath, {completion("second")});
    const auto path = world.dropped("cat.webp", "RIFF webp");
    ASSERT_TRUE(world.ask("first", world.cloud("openai"), FileContext{"cat.webp", path.string()}));
    ASSERT_TRUE(world.ask("then", world.cloud("openai")));
    ASSERT_TRUE(world.ask("elsewhere", world.cloud("openrouter")));

    const Json with_image = world.server.requests_to(kOpenAiPath)[0].json()["messages"][1];
    EXPECT_EQ(with_image["content"][0]["image_url"]["url"], "data:image/webp;base64," + core::encode_base64("RIFF webp"));
    EXPECT_EQ(world.server.requests_to(kOpenAiPath)[1].json()["messages"][1], with_image);
    const Json elsewhere = world.server.requests_to(kRouterPath)[0].json()["messages"];
    ASSERT_EQ(elsewhere.size(), 6u);
    EXPECT_EQ(elsewhere[1], Json::parse(R"({"role":"user","content":"File: cat.webp\n\nfirst"})"));
    EXPECT_EQ(elsewhere[3], Json::parse(R"({"role":"user","content":"then"})"));
    EXPECT_EQ(world.messages().size(), 6u);
    EXPECT_EQ(world.messages()[0], elsewhere[1]);
}

TEST(CloudChat, WindowContextAndAResetDuringTheRequest) {
    CompatWorld world;
    world.store.set("openai-api-key", "sk");
    bool reset_while_asked = false;
    world.server.route("POST", kOpenAiPath, [&](const test::HttpRequest&) {
        if (reset_while_asked) {
            Histories h;
            h.other = std::shared_ptr<Chat>(&world.chat, [](Chat*) {});
            reset_histories(h);
            // and the next question to the same provider has begun meanwhile
            (void)openai_compat::history_for(world.chat, "openai");
        }
        return completion("second");
    });
    const WindowContext window{"google_chrome", "Docs", "https://docs.example/a"};
    ASSERT_TRUE(world.ask("what is this?", world.cloud("openai"), window));
    ASSERT_TRUE(world.ask("and now?", world.cloud("openai"), window));
    auto sent = world.server.requests_to(kOpenAiPath);
    const std::string line = "Context \u2014 App: google_chrome, Window: Docs, URL: https://docs.example/a\n\n";
    EXPECT_EQ(sent[0].json()["messages"][1]["content"], line + "what is this?");
    EXPECT_EQ(sent[1].json()["messages"][3]["content"], "and now?");
    EXPECT_EQ(world.plain()[0]["content"], line + "what is this?");
    EXPECT_EQ(world.plain()[2]["content"], "and now?");

    // A reset while the question is out: the answer comes back, unrecorded.
    reset_while_asked = true;
    auto late = world.ask("late?", world.cloud("openai"));
    ASSERT_TRUE(late) << late.error();
    EXPECT_EQ(late->text, "It lies on the Tagus.");
    EXPECT_TRUE(world.plain().empty());
    EXPECT_TRUE(world.messages().empty());
}

// The built-in model: the chosen catalogue model (the default one when the
// choice is unknown) on the program's model server, streamed in slot 1 while
// the server is held in use.
TEST(BuiltInModel, StreamsFromTheModelServer) {
    struct Case {
        std::string ai_model;
        std::string sent_model;
    };
    const Case cases[] = {{"qwen3vl-4b", "Qwen3-VL 4B"}, {"no-such-model", "Gemma 4 E2B"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ai_model);
        local_ai::testkit::Rig rig(Json::parse(R"({"replies":[{"content":"<think> pondering </think> Lisbon is lovely"}]})"));
        local_ai::testkit::install_model(local_ai::testkit::row_of("qwen3vl-4b"));
        auto clock = std::make_shared<TickingClock>();
        StampingHost host(*clock);
        std::vector<unsigned> in_use;
        host.on_event = [&] { in_use.push_back(rig.ai->in_use()); };
        auto services = std::make_shared<openai_compat::CompatServices>();
        services->http = std::make_shared<core::http::Client>();
        services->read_secret = [](std::string_view) { return std::optional<std::string>(); };
        services->local_ai = rig.ai;
        services->clock = clock;
        Chat chat;
        settings::Settings s = settings::default_settings();
        s.aiModel = c.ai_model;
        auto reply = local_ai::testkit::run(
            rig.runtime, rig.clock.get(),
            openai_compat::compat_chat(*services, CompatQuestion{"capital?", std::nullopt, host, chat, s}));
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(reply->text, "Lisbon is lovely");
        EXPECT_EQ(rig.ai->in_use(), 0u);
        ASSERT_FALSE(in_use.empty());
        for (unsigned n : in_use) EXPECT_EQ(n, 1u);
        EXPECT_EQ(host.deltas().back(), "Lisbon is lovely");

        std::vector<Json> asked;
        for (auto& r : local_ai::testkit::records("requests.jsonl"))
            if (r["target"] == "/v1/chat/completions") asked.push_back(r);
        ASSERT_EQ(asked.size(), 1u);
        const Json& body = asked[0]["body"];
        EXPECT_EQ(keys_of(body), (std::vector<std::string>{"model", "messages", "stream", "max_tokens", "id_slot"}));
        EXPECT_EQ(body["model"], c.sent_model);
        EXPECT_EQ(body["id_slot"], 1);
        EXPECT_EQ(body["stream"], true);
        EXPECT_EQ(body["max_tokens"], 4096);
        EXPECT_EQ(body["messages"][0]["content"], openai_compat::kSystemPrompt);
        EXPECT_EQ(body["messages"][1], Json::parse(R"({"role":"user","content":"capital?"})"));
        auto lease = rig.ensure(c.ai_model == "qwen3vl-4b" ? local_ai::testkit::row_of("qwen3vl-4b")
                                                           : local_ai::default_model());
        ASSERT_TRUE(lease);
        EXPECT_EQ(asked[0]["authorization"], "Bearer " + lease->connection.key);
        lease->in_use.release();
        std::lock_guard lock(chat.mutex);
        EXPECT_EQ(chat.plain.back(), Json::parse(R"({"role":"assistant","content":"Lisbon is lovely"})"));
        EXPECT_EQ(chat.provider, "tovel");
    }
}

}  // namespace
}  // namespace tovel::chat::compat_testing
