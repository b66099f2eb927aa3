#include "chat/local_chat.h"

#include <gtest/gtest.h>

#include "chat/compat_testing.h"

namespace tovel::chat::compat_testing {
namespace {

using local_chat::check_server_address;
using test::HttpAnswer;

const std::string kTooLarge = "The server's answer is too large.";

core::url::Url address(const std::string& text) {
    auto url = core::url::parse(text);
    EXPECT_TRUE(url) << text;
    return url.value_or(core::url::Url{});
}

TEST(ServerAddress, NormalFormsAndRefusals) {
    testing::English en;
    struct Case {
        std::string typed;
        std::string normal;  // the address's text, or the error
        bool ok;
    };
    const Case cases[] = {
        {"", "Enter the server address first.", false},
        {" \t ", "Enter the server address first.", false},
        {"localhost:11434", "http://127.0.0.1:11434/", true},
        {"http://127.0.0.1:1234/v1/", "http://127.0.0.1:1234/", true},
        {"0.0.0.0:8080/api", "http://127.0.0.1:8080/", true},
        {"http://[::1]:8080", "http://127.0.0.1:8080/", true},
        {"LOCALHOST:3000", "http://127.0.0.1:3000/", true},
        {"app.localhost", "http://127.0.0.1/", true},
        {"127.1:8080", "http://127.0.0.1:8080/", true},
        {"[::ffff:127.0.0.9]:1", "http://127.0.0.1:1/", true},
        {"127.0.0.1.example.com:1234", "http://127.0.0.1.example.com:1234/", true},
        {"http://192.168.1.5:1234", "http://192.168.1.5:1234/", true},
        {"https://gpu.example.org/openai/v1?x=1#frag", "https://gpu.example.org/openai", true},
        {"https://gpu.example.org/api/v1/", "https://gpu.example.org/", true},
        {"https://gpu.example.org/x/v1/api/v1", "https://gpu.example.org/x", true},
        {"https://gpu.example.org/v1/api//", "https://gpu.example.org/", true},
        {"https://example.com:443/", "https://example.com/", true},
        {"ftp://files.example/", "The address must start with http:// or https://.", false},
        {"http://user:pass@host:1", "Leave the user name and password out of the address.", false},
        {"http://:secret@host", "Leave the user name and password out of the address.", false},
        {"http://a b/", "Not a valid address: http://a b/", false},
        {"  [::1  ", "Not a valid address: [::1", false},
        {"host:99999", "Not a valid address: host:99999", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        auto url = check_server_address(c.typed);
        ASSERT_EQ(url.has_value(), c.ok) << (url ? url->href() : url.error());
        EXPECT_EQ(url ? url->href() : url.error(), c.normal);
    }
    core::set_english_ui(false);
    EXPECT_EQ(check_server_address("ftp://x").error(), "O endereço precisa começar com http:// ou https://.");
    EXPECT_EQ(check_server_address("http://a b").error(), "Endereço inválido: http://a b");
}

// A normal form reads back as itself, as the page stores it (without the
// trailing "/") and as the address's full text, for every address of the corpus.
TEST(ServerAddress, NormalFormsAreFixedPoints) {
    auto corpus = core::parse_json(test::read_file(TOVEL_URL_CORPUS));
    ASSERT_TRUE(corpus && corpus->is_array());
    std::size_t normalised = 0;
    for (const core::Json& entry : *corpus) {
        const core::Json& typed = entry.is_array() ? entry.at(0) : entry;
        if (!typed.is_string()) continue;
        auto once = check_server_address(typed.get<std::string>());
        if (!once) continue;
        ++normalised;
        SCOPED_TRACE(typed.get<std::string>());
        for (const std::string& again : {once->href(), local_chat::without_trailing_slash(*once)}) {
            auto twice = check_server_address(again);
            ASSERT_TRUE(twice) << again;
            EXPECT_EQ(twice->href(), once->href()) << again;
        }
    }
    EXPECT_GT(normalised, 50u);
}

TEST(ServerAddress, ThisComputer) {
    const std::pair<const char*, bool> cases[] = {
        {"http://localhost/", true},          {"http://LOCALHOST/", true},
        {"http://a.b.localhost/", true},      {"http://localhost.example/", false},
        {"http://127.0.0.1.example/", false}, {"http://127.255.255.254/", true},
        {"http://0.0.0.0/", true},            {"http://128.0.0.1/", false},
        {"http://10.0.0.1/", false},          {"http://192.168.1.5/", false},
        {"http://[::]/", true},               {"http://[::1]/", true},
        {"http://[::2]/", false},             {"http://[::ffff:127.0.0.1]/", true},
        {"http://[::ffff:10.0.0.1]/", false}, {"http://[1::1]/", false},
        {"foo://LOCALHOST/x", true},          {"foo://127.0.0.1/x", true},
        {"mailto:me@localhost", false},
    };
    for (const auto& [text, local] : cases) EXPECT_EQ(local_chat::is_loopback_host(address(text)), local) << text;
    EXPECT_TRUE(openai_compat::http_client_for(address("http://[::1]:9/"), std::chrono::seconds(5)).no_proxy);
    EXPECT_FALSE(openai_compat::http_client_for(address("https://example.com/"), std::chrono::seconds(5)).no_proxy);
    EXPECT_EQ(openai_compat::http_client_for(address("https://example.com/"), std::chrono::seconds(5)).connect,
              std::chrono::seconds(5));
    EXPECT_EQ(openai_compat::http_client_for(address("https://example.com/"), std::chrono::seconds(300)).connect,
              std::chrono::seconds(10));
}

// The custom server's key goes only to the address it was given for.
TEST(BoundKey, OnlyForItsAddress) {
    testing::English en;
    MemoryStore store;
    auto found = [&](const std::string& typed) {
        return local_chat::bound_key_for(*check_server_address(typed), store.reader());
    };
    ASSERT_TRUE(local_chat::local_set_key("http://localhost:1234", "  k-local \n", store.writer()));
    EXPECT_EQ(store.get("openai-compatible-key"), R"({"url":"http://127.0.0.1:1234","key":"k-local"})");
    EXPECT_EQ(found("127.0.0.1:1234/v1"), "k-local");
    EXPECT_EQ(found("http://[::1]:1234/"), "k-local");
    EXPECT_EQ(found("127.0.0.1:1235"), std::nullopt);

    ASSERT_TRUE(local_chat::local_set_key("https://gpu.example.org/openai/v1", "k-remote", store.writer()));
    EXPECT_EQ(found("https://gpu.example.org/openai"), "k-remote");
    EXPECT_EQ(found("http://gpu.example.org/openai"), std::nullopt) << "never in clear text";
    EXPECT_EQ(found("https://other.example.org/openai"), std::nullopt);
    EXPECT_EQ(found("https://gpu.example.org/"), std::nullopt);
    EXPECT_EQ(found("127.0.0.1:1234"), std::nullopt) << "one entry: the new key replaced the old";

    // Refused before anything is written; the stored key stays.
    const int writes = store.writes();
    EXPECT_EQ(local_chat::local_set_key("http://192.168.1.5:1234", "k", store.writer()).error(),
              "A key is only sent over https, or to a server on this computer.");
    EXPECT_EQ(local_chat::local_set_key("ftp://x", "k", store.writer()).error(),
              "The address must start with http:// or https://.");
    EXPECT_EQ(store.writes(), writes);
    store.fail_writes("the keyring is locked");
    EXPECT_EQ(local_chat::local_set_key("localhost:1", "k", store.writer()).error(), "the keyring is locked");
    EXPECT_EQ(found("https://gpu.example.org/openai"), "k-remote");

    // A stored key for plain http to another machine is never handed out,
    // nor an empty key or an entry that is not a bound key.
    store.set("openai-compatible-key", R"({"url":"http://192.168.1.5:1234","key":"k"})");
    EXPECT_EQ(found("http://192.168.1.5:1234"), std::nullopt);
    store.set("openai-compatible-key", R"({"url":"http://127.0.0.1:1","key":""})");
    EXPECT_EQ(found("localhost:1"), std::nullopt);
    store.set("openai-compatible-key", "k-bare");
    EXPECT_EQ(found("localhost:1"), std::nullopt);
}

ChatResult ask_ollama(CompatWorld& world, std::string query = "q",
                      std::optional<ChatContext> context = std::nullopt) {
    return world.ask(std::move(query), world.local("ollama"), std::move(context));
}

// Streams from a local server: what each body gives, and the last text shown.
TEST(LocalStream, Bodies) {
    testing::English en;
    const std::string wide(65'536, 'w');
    std::string at_bound, over_bound;
    for (int i = 0; i < 64; ++i) at_bound += "data: " + delta(wide).dump() + "\n";
    over_bound = at_bound + "data: " + delta("w").dump() + "\n";
    const Json stream_error = answer_fixture("chat-completion-stream-errors.json", "server");
    struct Case {
        const char* what;
        HttpAnswer answer;
        std::string text;  // the reply, or the error
        bool ok;
        std::string shown;  // the last chat-delta, when one is sent
    };
    const Case cases[] = {
        {"CRLF lines, comments, bad lines, no [DONE], a last line without a line feed",
         sse_answer("data: " + delta("Hel").dump() + "\r\n\r\n" + "data:" + delta("lo").dump() + "\r\n" +
                    ": keep-alive\r\nevent: message\r\n data: " + delta("indented").dump() + "\r\ndata: {oops\n" +
                    "data: " + delta(" there").dump()),
         "Hello there", true, "Hello there"},
        {"lines after [DONE] still count",
         sse_answer(sse({delta("a")}) + "data: [DONE]\n\n" + sse({delta("b")})), "ab", true, "ab"},
        {"reasoning, then an open block",
         sse_answer(sse({delta("<think>"), delta("r"), delta("</think>"), delta("B "), delta("<think>"), delta("c")})),
         "B <think>c", true, "B"},
        {"only reasoning", sse_answer(sse({delta("<think>x</think>")})), "No response text.", false, ""},
        {"a tag made whole by removing a block",
         sse_answer(sse({delta("<thi<think>x</think>"), delta("nk>hidden</thi"), delta("nk>answer")})), "answer",
         true, "answer"},
        {"an empty body", sse_answer(""), "No response text.", false, ""},
        {"an error event", sse_answer(sse({delta("a"), stream_error, delta("b")})), "the model ran out of memory",
         false, ""},
        {"an error event as the last line", sse_answer(sse({delta("a")}) + "data: " + stream_error.dump()), "a", true,
         "a"},
        {"404", HttpAnswer::json(404, answer_fixture("chat-completions-errors.json", "model_not_found")),
         "qwen3:8b isn't installed. Pick another model above the chat box.", false, ""},
        {"401 with a message", HttpAnswer::json(401, answer_fixture("compatible-errors.json", "llama_unauthorized")),
         "Invalid API Key", false, ""},
        {"401 without a body", HttpAnswer::text(401, ""), "HTTP 401", false, ""},
        {"500 with text", HttpAnswer::text(500, "  out of memory \n"), "out of memory", false, ""},
        {"a line over the bound", sse_answer("data: " + std::string(1'048'571, 'x')), kTooLarge, false, ""},
        {"an answer at the bound", sse_answer(at_bound), std::string(4'194'304, 'w'), true, ""},
        {"an answer over the bound", sse_answer(over_bound), kTooLarge, false, ""},
        {"a body cut short", [] {
             HttpAnswer a = sse_answer(sse({delta("a"), delta("b"), delta("c")}));
             a.mode = HttpAnswer::Mode::cut;
             return a;
         }(),
         "Cannot reach ", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CompatWorld world(1);  // few pieces shown: the answers are long
        world.server.script("POST", kStreamPath, {c.answer});
        auto reply = ask_ollama(world);
        ASSERT_EQ(reply.has_value(), c.ok) << (reply ? reply->text.substr(0, 100) : reply.error());
        if (c.ok) {
            EXPECT_EQ(reply->text, c.text);
            if (!c.shown.empty()) {
                EXPECT_EQ(world.host.deltas().back(), c.shown);
            }
            EXPECT_EQ(world.plain().size(), 2u);
        } else {
            EXPECT_TRUE(reply.error().starts_with(c.text)) << reply.error();
            EXPECT_TRUE(world.plain().empty());
        }
    }
}

// Reasoning (the letter R here) reaches neither the final answer nor, once its
// block is open, any text shown while streaming. The island is shown the
// text so far at every piece, so every prefix stands for every split.
TEST(ThinkFilter, ReasoningNeverShowsForAnySplit) {
    struct Case {
        std::string text;
        std::string answer;
        bool opened;  // every R stands after a "<think>" (otherwise it shows until the last closing tag)
    };
    const Case cases[] = {
        {"<think>RR</think>a", "a", true},
        {"a <think>R</think> b <think>RR</think>c", "a  b c", true},
        {"<thi<think>R</think>nk>RRR</think>a", "a", true},
        {"<<think>R</think>think><think>R</think>>RR</think>a", "a", false},
        {"<think>R<think>RR</think>a", "a", true},
        {"a<think>R</thi<think>R</think>nk>b", "ank>b", true},
        {"RRR</think>a", "a", false},
        {"<think>R</think>RR</think>a", "a", false},
        {"a <think>", "a <think>", true},                // an open block stays in the answer
        {"<think>R</think>a <thi", "a <thi", true},
        {"a</thi", "a</thi", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string answer = local_chat::strip_think(c.text);
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(answer.find('R'), std::string::npos);
        const std::size_t last_close = c.text.rfind("</think>");
        for (std::size_t n = 0; n <= c.text.size(); ++n) {
            const std::string_view prefix = std::string_view(c.text).substr(0, n);
            const std::string shown = local_chat::visible_text(prefix);
            if (c.opened || (last_close != std::string::npos && n >= last_close + 8)) {
                EXPECT_EQ(shown.find('R'), std::string::npos) << prefix;
            }
        }
        // Reading the answer again changes nothing.
        EXPECT_EQ(local_chat::strip_think(answer), answer);
    }
}

// The text so far reaches the island at most every 66 ms of the clock, and
// once more at the end; open reasoning shows as nothing.
TEST(LocalStream, PacedPieces) {
    auto clock = std::make_shared<TickingClock>(40);
    const std::vector<Json> pieces = {delta("<think>"), delta("pondering"), delta("</think>"), delta("Lis"),
                                      delta("bon")};
    test::LoopbackServer drip([&](test::LoopbackServer::Conn& conn) {
        // One piece at a time, each once the client has taken in the last.
        const std::uint64_t before = clock->reads();
        if (!conn.send(test::http_head("200 OK", "Content-Type: text/event-stream\r\nConnection: close\r\n"))) return;
        if (!clock->wait_reads(before + 1)) return;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (!conn.send("data: " + pieces[i].dump() + "\n\n")) return;
            if (!clock->wait_reads(before + 2 + i)) return;
        }
    });
    CompatWorld world;
    world.services->clock = clock;
    StampingHost host(*clock);
    settings::Settings s = world.local("ollama");
    s.ollamaUrl = drip.base();
    auto reply = testing::run(
        openai_compat::compat_chat(*world.services, CompatQuestion{"capital?", std::nullopt, host, world.chat, s}));
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->text, "Lisbon");
    EXPECT_EQ(host.deltas(), (std::vector<std::string>{"", "", "Lisbon", "Lisbon"}));
    const auto events = host.events();
    for (std::size_t i = 1; i + 1 < events.size(); ++i) EXPECT_GE(events[i].at - events[i - 1].at, 66u) << i;
    std::lock_guard lock(world.chat.mutex);
    EXPECT_EQ(world.chat.plain.back()["content"], "Lisbon") << "the reasoning is not kept";
}

TEST(LocalStream, ServersKeysAndHistory) {
    testing::English en;
    CompatWorld world;
    // A proxy that answers nothing: the servers on this computer are reached straight.
    test::LoopbackSocket deaf_proxy(-1);
    test::ScopedEnv proxy("http_proxy", deaf_proxy.url(""));
    const auto answer = [] { return sse_answer(sse({delta("fine")})); };
    world.server.script("POST", kStreamPath, {answer(), answer(), answer(), answer(), answer()});
    for (const std::string provider : {"ollama", "lmstudio", "custom"})
        ASSERT_TRUE(world.ask("q-" + provider, world.local(provider))) << provider;
    ASSERT_TRUE(local_chat::local_set_key(world.server.base() + "/v1", "k-custom", world.store.writer()));
    ASSERT_TRUE(world.ask("keyed", world.local("custom")));
    world.store.set("openai-compatible-key", R"({"url":"http://127.0.0.1:9","key":"k-other"})");
    ASSERT_TRUE(world.ask("other key", world.local("custom")));

    auto sent = world.server.requests_to(kStreamPath);
    ASSERT_EQ(sent.size(), 5u);
    const char* auth[] = {"Bearer ollama", "Bearer ollama", "Bearer ollama", "Bearer k-custom", "Bearer ollama"};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(sent[i].header("Authorization"), auth[i]) << i;
    // Each change of server continues from the plain conversation.
    const Json third = sent[2].json();
    EXPECT_EQ(third["messages"].size(), 6u);
    EXPECT_EQ(third["messages"][3], Json::parse(R"({"role":"user","content":"q-lmstudio"})"));
    EXPECT_EQ(third["model"], "qwen3:8b");
    EXPECT_FALSE(third.contains("id_slot"));

    CompatWorld bare;
    settings::Settings s = bare.local("ollama");
    s.ollamaUrl = " ";
    EXPECT_EQ(bare.ask("q", s).error(), "Connect Ollama in Settings → Local models first.");
    s = bare.local("custom", "");
    EXPECT_EQ(bare.ask("q", s).error(), "Pick a model above the chat box first.");
    s.customUrl = "ftp://x";
    EXPECT_EQ(bare.ask("q", s).error(), "The address must start with http:// or https://.");
    core::set_english_ui(false);
    s = bare.local("custom");
    s.customUrl = "";
    EXPECT_EQ(bare.ask("q", s).error(), "Conecte primeiro o Servidor compatível com OpenAI em Configurações → Modelos locais.");
    test::LoopbackSocket deaf(-1);
    s.customUrl = deaf.url("/v1");
    EXPECT_EQ(bare.ask("q", s).error(), "Não foi possível alcançar " + deaf.url("") + ". O servidor está rodando?");
    EXPECT_TRUE(bare.server.requests().empty());
}

TEST(LocalStream, FileBlocks) {
    const std::string emoji = "\xF0\x9F\x98\x80";
    std::string many;
    for (int i = 0; i < 24'000; ++i) many += emoji;
    std::string kept;
    for (int i = 0; i < 23'998; ++i) kept += emoji;
    struct Case {
        std::string file;
        std::string bytes;
        std::string block;  // before "\n\nq"
    };
    const std::string contents = "\nFile contents:\n";
    const Case cases[] = {
        {"big.txt", std::string(100'000, 'a'),
         "File: big.txt" + contents + std::string(24'000, 'a') + "\n[truncated]"},
        {"exact.txt", std::string(24'000, 'a'), "File: exact.txt" + contents + std::string(24'000, 'a')},
        {"cut.txt", "ab" + many, "File: cut.txt" + contents + "ab" + kept + "\n[truncated]"},
        {"tail.txt", "x\xE2\x82", "File: tail.txt" + contents + "x"},
        {"broken.txt", "a\xFF" "b", "File: broken.txt"},
        {"empty.txt", "", "File: empty.txt"},
        {"photo.png", "\x89PNG", "File: photo.png"},
        {"paper.PDF", "%PDF", "File: paper.PDF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        CompatWorld world;
        world.server.script("POST", kStreamPath, {sse_answer(sse({delta("ok")}))});
        const auto path = world.dropped(c.file, c.bytes);
        ASSERT_TRUE(ask_ollama(world, "q", FileContext{c.file, path.string()}));
        auto sent = world.server.requests_to(kStreamPath);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_TRUE(sent[0].json()["messages"][1]["content"] == c.block + "\n\nq");
        EXPECT_EQ(world.plain()[0]["content"], "File: " + c.file + "\n\nq");
    }
}

struct ListCase {
    const char* what;
    std::string provider;
    std::string path;  // where the list is asked for
    HttpAnswer answer;
    Json list;          // the reply, or
    std::string error;  // the error
};

Json options(std::initializer_list<std::pair<const char*, const char*>> items) {
    Json out = Json::array();
    for (auto [id, label] : items) out.push_back({{"id", id}, {"label", label}});
    return out;
}

TEST(ModelLists, FilteredAndOrdered) {
    testing::English en;
    auto list = [](const char* name) { return HttpAnswer::json(200, answer_fixture("models.json", name)); };
    const ListCase cases[] = {
        {"openai: newest first, no embedding, image, speech or audio models", "openai", "/v1/models", list("openai"),
         options({{"gpt-4.1", "gpt-4.1"},
                  {"o3", "o3"},
                  {"gpt-4o-mini", "gpt-4o-mini"},
                  {"gpt-4o", "gpt-4o"},
                  {"gpt-3.5-turbo", "gpt-3.5-turbo"}}),
         ""},
        {"google: without models/, in the list's order", "google", "/v1beta/openai/models", list("google"),
         options({{"gemini-2.0-flash", "gemini-2.0-flash"}, {"gemini-2.5-pro", "gemini-2.5-pro"}}), ""},
        {"openrouter: free first, then by name; text models only", "openrouter", "/api/v1/models",
         HttpAnswer::json(200, answer_fixture("openrouter-models.json", "list")),
         options({{"deepseek/deepseek-r1:free", "DeepSeek: R1 (Free)"},
                  {"meta-llama/llama-3.3-70b-instruct:free", "Meta: Llama 3.3 70B Instruct (free)"},
                  {"z-ai/glm-4.5-air", "Z.AI: GLM 4.5 Air (free)"},
                  {"openrouter/auto", "Auto Router"},
                  {"mistralai/mistral-small-3.2-24b-instruct", "Mistral: Mistral Small 3.2 24B"},
                  {"qwen/qwen3-8b", "Qwen: Qwen3 8B"}}),
         ""},
        {"openai refuses the key", "openai", "/v1/models",
         HttpAnswer::json(401, answer_fixture("chat-completions-errors.json", "invalid_key")), nullptr,
         "OpenAI rejected the API key (401). Check it in Settings."},
        {"openai answers no JSON", "openai", "/v1/models", HttpAnswer::text(200, "<html>"), nullptr,
         "Unexpected API response."},
        {"ollama: no embedding model", "ollama", kModelsPath, list("ollama"),
         options({{"qwen3:8b", "qwen3:8b"}, {"llama3.2:latest", "llama3.2:latest"}}), ""},
        {"lm studio", "lmstudio", kModelsPath, list("lmstudio"), options({{"qwen/qwen3-4b", "qwen/qwen3-4b"}}), ""},
        {"ollama without models", "ollama", kModelsPath, list("empty"), nullptr,
         "No models yet. Download one in Ollama first."},
        {"a local server refuses the key", "custom", kModelsPath, HttpAnswer::text(403, "forbidden"), nullptr,
         "The server refused the key. Check it, then connect again."},
        {"a local server fails", "lmstudio", kModelsPath, HttpAnswer::text(500, "boom"), nullptr, "Cannot reach "},
        {"a local server answers something else", "ollama", kModelsPath, HttpAnswer::json(200, Json::object()),
         nullptr, "Cannot reach "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CompatWorld world;
        for (const char* secret : {"openai-api-key", "google-api-key", "openrouter-api-key"}) world.store.set(secret, "sk");
        world.server.script("GET", c.path, {c.answer});
        auto reply = testing::run(local_chat::chat_models(*world.services, world.local(c.provider), c.provider));
        if (c.error.empty()) {
            ASSERT_TRUE(reply) << reply.error();
            EXPECT_EQ(*reply, c.list);
        } else {
            ASSERT_FALSE(reply);
            EXPECT_TRUE(reply.error().starts_with(c.error)) << reply.error();
        }
        auto sent = world.server.requests_to(c.path);
        ASSERT_EQ(sent.size(), 1u);
        const bool cloud = openai_compat::cloud_provider(c.provider) != nullptr;
        EXPECT_EQ(sent[0].header("Authorization"), cloud ? "Bearer sk" : "Bearer ollama");
    }

    CompatWorld world;
    auto models = [&](const std::string& provider, settings::Settings s) {
        return testing::run(local_chat::chat_models(*world.services, std::move(s), provider));
    };
    EXPECT_EQ(*models("tovel", world.cloud("tovel")), options({{"Gemma 4 E2B", "Gemma 4 E2B"}}));
    EXPECT_EQ(models("openai", world.cloud("openai")).error(), "No API key — add it in Settings.");
    EXPECT_EQ(models("claude", world.cloud("claude")).error(), "Unknown chat provider: claude");
    settings::Settings s = world.local("ollama");
    s.ollamaUrl.clear();
    EXPECT_EQ(models("ollama", s).error(), "Connect Ollama in Settings → Local models first.");
    EXPECT_TRUE(world.server.requests().empty());
}

TEST(LocalConnect, NormalisesListsAndStoresNothing) {
    testing::English en;
    CompatWorld world;
    world.server.route("GET", kModelsPath,
                       [](const test::HttpRequest&) { return HttpAnswer::json(200, answer_fixture("models.json", "ollama")); });
    const std::string port = world.server.base().substr(world.server.base().rfind(':') + 1);
    auto connect = [&](std::string provider, std::string url) {
        return testing::run(local_chat::local_connect(*world.services, std::move(provider), std::move(url)));
    };
    {
        test::ScopedEnv host("OLLAMA_HOST", "0.0.0.0:" + port);
        auto reply = connect("ollama", "");
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(*reply, Json::parse(R"({"url":"http://127.0.0.1:)" + port +
                                      R"(","models":["qwen3:8b","llama3.2:latest"],"loopback":true})"));
    }
    ASSERT_TRUE(local_chat::local_set_key("localhost:" + port, "k-custom", world.store.writer()));
    auto custom = connect("custom", " http://localhost:" + port + "/v1/ ");
    ASSERT_TRUE(custom) << custom.error();
    EXPECT_EQ((*custom)["url"], "http://127.0.0.1:" + port);
    auto plain = connect("lmstudio", "localhost:" + port + "/api");
    ASSERT_TRUE(plain) << plain.error();
    auto sent = world.server.requests_to(kModelsPath);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].header("Authorization"), "Bearer k-custom");
    EXPECT_EQ(sent[2].header("Authorization"), "Bearer ollama");

    EXPECT_EQ(connect("custom", "").error(), "Enter the server address first.");
    EXPECT_EQ(connect("custom", "http://me:pw@localhost:1").error(),
              "Leave the user name and password out of the address.");
    EXPECT_EQ(world.store.writes(), 1) << "only local_set_key wrote";
}

TEST(LocalChatCommands, Rows) {
    CompatWorld world;
    core::Runtime runtime{2, 1};
    auto store = std::make_shared<settings::SettingsStore>(settings::default_settings());
    const auto rows = local_chat::command_rows(store, world.services, world.store.writer(), runtime.executor());
    std::vector<std::pair<std::string, core::Runs>> names;
    for (const auto& row : rows) names.emplace_back(row.name, row.runs);
    EXPECT_EQ(names, (std::vector<std::pair<std::string, core::Runs>>{{"local_set_key", core::Runs::main},
                                                                      {"chat_models", core::Runs::task},
                                                                      {"local_connect", core::Runs::task}}));
    auto call = [&](const std::string& command, Json args) {
        auto answer = std::make_shared<std::promise<core::Reply>>();
        for (const auto& row : rows)
            if (row.name == command)
                row.handler(test::call(command, std::move(args)), [answer](core::Reply r) { answer->set_value(std::move(r)); });
        auto future = answer->get_future();
        EXPECT_EQ(future.wait_for(testing::kWait), std::future_status::ready);
        return future.get();
    };
    EXPECT_EQ(*call("local_set_key", {{"url", "http://localhost:1234"}, {"key", "k"}}), Json(nullptr));
    EXPECT_EQ(world.store.get("openai-compatible-key"), R"({"url":"http://127.0.0.1:1234","key":"k"})");
    EXPECT_FALSE(call("local_set_key", {{"url", "http://localhost:1234"}}));
    EXPECT_EQ(*call("chat_models", {{"provider", "tovel"}}), options({{"Gemma 4 E2B", "Gemma 4 E2B"}}));
    EXPECT_FALSE(call("local_connect", {{"provider", "custom"}}));
}

}  // namespace
}  // namespace tovel::chat::compat_testing
