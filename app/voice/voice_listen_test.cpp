// voice_listen and voice_understand against the stand-in model server and a
// loopback Gemini, with the fake microphone on virtual time.
#include <gtest/gtest.h>

#include <future>

#include "ai/testing.h"
#include "chat/common.h"
#include "core/base64.h"
#include "core/text.h"
#include "support/loopback_server.h"
#include "voice/voice.h"
#include "voice/voice_testing.h"

namespace tovel::voice {
namespace {

using namespace testkit;
using core::Json;
using local_ai::testkit::records;
using test::HttpAnswer;

std::string gemini_path(std::string_view model) {
    return "/v1beta/models/" + std::string(model) + ":generateContent";
}

Json gemini_text(std::string text) {
    return Json{
        {"candidates",
         Json::array({Json{{"content", Json{{"role", "model"},
                                            {"parts", Json::array({Json{{"text", text}}})}}}}})}};
}

Json completion_requests() {
    Json out = Json::array();
    for (const Json& r : records("requests.jsonl"))
        if (r.value("target", "") == "/v1/chat/completions") out.push_back(r["body"]);
    return out;
}

std::size_t slot_saves() {
    std::size_t n = 0;
    for (const Json& r : records("requests.jsonl"))
        if (r.value("target", "") == "/slots/0?action=save") ++n;
    return n;
}

// The stand-in's control with these chat answers, in turn.
Json replies(std::vector<std::string> contents) {
    Json list = Json::array();
    for (auto& c : contents) list.push_back(Json{{"content", c}});
    return Json{{"replies", list}};
}

struct English {
    explicit English(bool on) { core::set_english_ui(on); }
    ~English() { core::set_english_ui(false); }
};

// Voice input with the local model server (the stand-in, when installed) and
// Gemini on a loopback server.
struct World : Rig {
    explicit World(MicScript script = mono(hiss(1)), SpeechScript speech = {})
        : Rig(std::move(script), std::move(speech)) {
        services->read_secret = [this](std::string_view name) -> std::optional<std::string> {
            std::lock_guard lock(keys_mutex);
            if (name == "gemini-api-key" && !gemini_key.empty()) return gemini_key;
            return std::nullopt;
        };
        services->endpoints = {gemini.base(), gemini.base() + "/v1beta/models"};
        services->http = std::make_shared<core::http::Client>();
        ai = local_ai::LocalAi::create({host, runtime, store, machine, local_ai::steady_clock()});
        voice = Voice::create(
            {host, runtime, flags, mic, recogniser, clock, ai, services, [this] { ++remembered; }});
        rows = command_rows(voice);
    }
    ~World() {
        services->http->stop();
        voice->stop_voice_capture();
        EXPECT_TRUE(voice->wait_captures_ended(10s));
        ai.reset();
    }

    void install(const Json& control = Json::object()) {
        local_ai::testkit::install_server(control);
        local_ai::testkit::install_model(local_ai::default_model());
    }
    void key(std::string k) {
        std::lock_guard lock(keys_mutex);
        gemini_key = std::move(k);
    }

    core::Reply call(const std::string& command, Json args) {
        for (const auto& row : rows) {
            if (row.name != command) continue;
            auto done = std::make_shared<std::promise<core::Reply>>();
            auto answer = done->get_future();
            row.handler(test::call(command, std::move(args)),
                        [done](core::Reply r) { done->set_value(std::move(r)); });
            if (answer.wait_for(120s) != std::future_status::ready) {
                ADD_FAILURE() << command << " did not answer";
                std::abort();
            }
            return answer.get();
        }
        return std::unexpected("no row " + command);
    }
    core::Reply listen(Json args) {
        Json base{{"language", "pt-BR"}, {"held", true}, {"dictation", false}};
        for (auto it = args.begin(); it != args.end(); ++it) base[it.key()] = it.value();
        return call("voice_listen", base);
    }
    // A held listen let go at `at`, the key down until then.
    core::Reply held_listen(std::chrono::milliseconds at, Json args = Json::object()) {
        flags.key_held = true;
        stop_at(at);
        return listen(std::move(args));
    }

    test::LoopbackServer gemini;
    std::mutex keys_mutex;
    std::string gemini_key;
    std::shared_ptr<chat::Services> services = std::make_shared<chat::Services>();
    settings::SettingsStore store{settings::default_settings()};
    platform::fake::FakeMachine machine{16ull << 30, 8};
    std::shared_ptr<local_ai::LocalAi> ai;
    std::atomic<int> remembered{0};
    std::vector<core::CommandSpec> rows;
};

// Six clear loud moments within the first second: enough to be speech.
MicScript spoken(double seconds = 3) {
    auto s = hiss(seconds);
    speech(s, 0.1, 0.9);
    return mono(s);
}

const Json kUnderstand{
    {"instruction", "gemini instruction"},
    {"schema", {{"type", "OBJECT"}, {"properties", {{"comando", {{"type", "STRING"}}}}}}},
    {"localInstruction", "local instruction"},
    {"localSchema", {{"type", "OBJECT"}, {"properties", {{"comando", {{"type", "STRING"}}}}}}}};

TEST(Listen, SendsAMinuteToTheLocalModelInSegmentsAndJoinsTheirTexts) {
    World w(spoken(70));
    w.install(replies({"um", "", "três"}));
    const auto reply = w.held_listen(
        60000ms, {{"dictation", true}, {"commands", {"abrir chat"}}, {"understand", kUnderstand}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->dump(), R"({"text":"um três","offline":false,"understood":null})");
    EXPECT_EQ(w.remembered, 1);
    EXPECT_TRUE(w.recogniser->starts().empty());  // never for a dictation
    EXPECT_TRUE(w.host.wait_for("voice-thinking", 1s).has_value());

    const Json sent = completion_requests();
    ASSERT_EQ(sent.size(), 3u);  // 25, 25 and 10 s; no understanding for a dictation
    const std::size_t sizes[] = {44 + 800'000, 44 + 800'000, 0};
    for (std::size_t i = 0; i < 3; ++i) {
        const Json& body = sent[i];
        EXPECT_EQ(body["temperature"], 0);
        EXPECT_EQ(body["max_tokens"], 400);
        EXPECT_EQ(body["id_slot"], 1);
        const Json& content = body["messages"][0]["content"];
        EXPECT_EQ(content[0]["text"],
                  "Transcribe the following speech segment in Portuguese into Portuguese text.\n"
                  "* Only output the transcription, with no newlines.\n* When transcribing "
                  "numbers, write the digits.");
        EXPECT_EQ(content[1]["input_audio"]["format"], "wav");
        const std::size_t encoded = content[1]["input_audio"]["data"].get<std::string>().size();
        if (sizes[i]) {
            EXPECT_EQ(encoded, core::base64_length(sizes[i]));
        } else {
            EXPECT_GE(encoded, core::base64_length(44 + 10 * 32000));
        }
    }
    EXPECT_NE(last_line_with("voice: written down by Tovel's AI (7 chars) in "), "");
    EXPECT_TRUE(w.gemini.requests().empty());
}

TEST(Listen, FollowsTheModelsAndTheirFailures) {
    struct Case {
        const char* name;
        bool installed;
        Json control;  // the stand-in's
        bool key;
        bool english;
        Json args;
        std::vector<HttpAnswer> gemini;
        std::string reply;  // the reply's JSON, or "!" and the error
        std::string log;    // a line that must be there
    };
    const Json failing{{"exit_after_ms", 0}, {"exit_output", "no device"}};
    const std::vector<Case> cases = {
        {"an empty local transcription is final",
         true,
         replies({"  "}),
         true,
         false,
         {},
         {},
         "!noSpeech",
         ""},
        {"the local model fails without a key", true, failing, false, false, {}, {}, "!ai: ", ""},
        {"the local model fails, Gemini stands in",
         true,
         failing,
         true,
         false,
         {},
         {HttpAnswer::json(200, gemini_text("Abrir o chat"))},
         R"({"text":"Abrir o chat","offline":false,"understood":null})",
         "voice: Tovel's AI failed, Gemini instead: ai: "},
        {"no model and no key",
         false,
         {},
         false,
         true,
         {},
         {},
         "!gemini: API key missing. Open settings.",
         ""},
        {"no model and no key, in Portuguese",
         false,
         {},
         false,
         false,
         {},
         {},
         "!gemini: Falta a chave da API. Abra as configurações.",
         ""},
        {"Gemini's text without quotes and blanks",
         false,
         {},
         true,
         false,
         {},
         {HttpAnswer::json(200, gemini_text(" \"tocar música\" \n"))},
         R"({"text":"tocar música","offline":false,"understood":null})",
         "voice: transcribed "},
        {"Gemini hears nothing",
         false,
         {},
         true,
         false,
         {},
         {HttpAnswer::json(200, gemini_text("\"\""))},
         "!noSpeech",
         ""},
        {"Gemini fails",
         false,
         {},
         true,
         false,
         {},
         {HttpAnswer::json(400, Json{{"error", {{"message", "bad"}}}})},
         "!gemini: ",
         ""},
        {"Gemini understands the audio",
         false,
         {},
         true,
         false,
         {{"understand", kUnderstand}},
         {HttpAnswer::json(200, gemini_text(R"({"comando":"abrir","texto":" abrir o chat "})"))},
         R"({"text":"abrir o chat","offline":false,"understood":{"comando":"abrir","texto":" abrir o chat "}})",
         "voice: understood "},
        {"the local model understands it as well",
         true,
         replies({"abra o chat", R"({"comando":7})"}),
         false,
         false,
         {{"understand", kUnderstand}},
         {},
         R"({"text":"abra o chat","offline":false,"understood":{"comando":7,"texto":"abra o chat"}})",
         "voice: understood by Tovel's AI as ? in "},
        {"no local instruction: nothing understood locally",
         true,
         replies({"abra o chat"}),
         false,
         false,
         {{"understand",
           Json{{"instruction", "g"}, {"schema", Json::object()}, {"localInstruction", ""}}}},
         {},
         R"({"text":"abra o chat","offline":false,"understood":null})",
         "voice: written down by Tovel's AI (11 chars)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w(spoken());
        English english(c.english);
        if (c.installed) w.install(c.control);
        if (c.key) w.key("gemini-test-key");
        if (!c.gemini.empty()) w.gemini.script("POST", gemini_path("gemini-3.7-flash"), c.gemini);
        const auto reply = w.held_listen(1500ms, c.args);
        if (c.reply.starts_with("!")) {
            ASSERT_FALSE(reply) << reply->dump();
            EXPECT_TRUE(reply.error().starts_with(c.reply.substr(1))) << reply.error();
            if (c.reply == "!noSpeech") {
                EXPECT_EQ(reply.error(), "noSpeech");
            }
        } else {
            ASSERT_TRUE(reply) << reply.error();
            EXPECT_EQ(reply->dump(), c.reply);
        }
        if (!c.log.empty()) {
            EXPECT_NE(last_line_with(c.log), "") << c.log;
        }
        if (c.gemini.empty()) {
            EXPECT_TRUE(w.gemini.requests().empty());
        }
        EXPECT_FALSE(w.flags.busy);
    }
}

TEST(Listen, AsksGeminiInTheListensLanguageWithItsInstruction) {
    struct Case {
        std::string language;
        bool dictation;
        std::string starts, name;
    };
    const Case cases[] = {
        {"pt-BR", false, "You transcribe short voice commands spoken to Tovel",
         "in Brazilian Portuguese, with"},
        {"en", false, "You transcribe short voice commands spoken to Tovel", "in English, with"},
        {"en-GB", true, "You transcribe a prompt dictated to a coding assistant (Claude Code).",
         "in English, with"},
        {"pt-BR", true, "You transcribe a prompt dictated to a coding assistant (Claude Code).",
         "in Brazilian Portuguese, with"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language + (c.dictation ? " dictation" : ""));
        World w(spoken());
        w.key("gemini-test-key");
        w.gemini.script("POST", gemini_path("gemini-3.7-flash"),
                        {HttpAnswer::json(200, gemini_text("oi"))});
        // A dictation is never understood, even when asked.
        Json args{{"language", c.language}, {"dictation", c.dictation}};
        if (c.dictation) args["understand"] = kUnderstand;
        const auto reply = w.held_listen(1500ms, args);
        ASSERT_TRUE(reply) << reply.error();
        const auto sent = w.gemini.requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].header("x-goog-api-key").value_or(""), "gemini-test-key");
        const Json body = sent[0].json();
        const std::string instruction = body["systemInstruction"]["parts"][0]["text"];
        EXPECT_TRUE(instruction.starts_with(c.starts)) << instruction;
        EXPECT_NE(instruction.find(c.name), std::string::npos) << instruction;
        const Json& parts = body["contents"][0]["parts"];
        EXPECT_EQ(parts[0]["inlineData"]["mimeType"], "audio/wav");
        EXPECT_EQ(parts[1]["text"], "Transcribe this.");
        EXPECT_EQ(body["generationConfig"], Json({{"temperature", 0}}));
        EXPECT_EQ(w.remembered, c.dictation ? 1 : 0);
    }
}

TEST(Listen, AsksTheLocalModelInEnglishForAnEnglishListen) {
    World w(spoken());
    w.install(replies({"open the chat"}));
    ASSERT_TRUE(w.held_listen(1500ms, {{"language", "en-US"}, {"commands", {"open the chat"}}}));
    const Json sent = completion_requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["messages"][0]["content"][0]["text"],
              "Transcribe the following speech segment in English into English text.\n"
              "* Only output the transcription, with no newlines.\n* When transcribing numbers, "
              "write the "
              "digits.");
    EXPECT_TRUE(w.recogniser->starts().empty());
}

TEST(Listen, AnswersWhatTheOfflineRecogniserHeard) {
    SpeechScript speech;
    speech.results = {
        {{"abrir chat", platform::SpeechConfidence::High, platform::SpeechStatus::Success},
         8000,
         0ms}};
    World w(spoken(), speech);
    w.install();
    const auto reply = w.listen(
        {{"held", false}, {"commands", {"abrir chat", "fechar"}}, {"understand", kUnderstand}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->dump(), R"({"text":"abrir chat","offline":true,"understood":null})");
    EXPECT_EQ(last_line_with("voice: command heard offline"),
              "voice: command heard offline (10 chars)");
    EXPECT_TRUE(completion_requests().empty());
    EXPECT_FALSE(w.host.wait_for("voice-thinking", 0ms).has_value());
}

TEST(Listen, RecordsOnlyOneAtATime) {
    World w(mono(hiss(3)));
    w.flags.busy = true;
    EXPECT_EQ(w.listen({}), core::Reply(std::unexpected(std::string("busy"))));
    EXPECT_EQ(w.mic->opened(), 0);
    EXPECT_FALSE(w.flags.stop);

    w.flags.busy = false;
    const auto silent = w.held_listen(500ms);  // a mic that hears nothing
    EXPECT_EQ(silent, core::Reply(std::unexpected(std::string("noSpeech"))));
    EXPECT_FALSE(w.flags.busy);
}

TEST(Listen, AKeyLetGoBeforeTheListenKeepsWhatTheEarlyCaptureHeard) {
    World w(spoken());
    w.key("gemini-test-key");
    w.gemini.script("POST", gemini_path("gemini-3.7-flash"),
                    {HttpAnswer::json(200, gemini_text("abrir"))});
    // The page asks at 1 s, when the key is up already.
    std::promise<core::Reply> answered;
    w.clock->at(1000ms, [&] {
        for (const auto& row : w.rows)
            if (row.name == "voice_listen")
                row.handler(
                    test::call("voice_listen",
                               {{"language", "pt-BR"}, {"held", true}, {"dictation", false}}),
                    [&](core::Reply r) { answered.set_value(std::move(r)); });
    });
    w.voice->prestart_capture();
    auto done = answered.get_future();
    ASSERT_EQ(done.wait_for(60s), std::future_status::ready);
    const auto got = done.get();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ((*got)["text"], "abrir");
    EXPECT_NE(last_line_with("voice: the key was let go before listening started"), "");
    EXPECT_NE(w.recorded_line().find("voice: recorded stopped 0.0s (+1.00s before the press)"),
              std::string::npos)
        << w.recorded_line();
}

TEST(Listen, ReadsItsArguments) {
    World w;
    struct Case {
        Json args;
        std::string error;
    };
    const Case cases[] = {
        {{{"held", true}, {"dictation", false}}, "missing"},
        {{{"language", "pt-BR"}, {"dictation", false}}, "missing"},
        {{{"language", "pt-BR"}, {"held", true}}, "missing"},
        {{{"language", "pt-BR"}, {"held", "yes"}, {"dictation", false}}, "invalid"},
        {{{"language", "pt-BR"}, {"held", true}, {"dictation", false}, {"commands", "abrir"}},
         "invalid"},
        {{{"language", "pt-BR"},
          {"held", true},
          {"dictation", false},
          {"understand", {{"schema", 1}}}},
         "invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.dump());
        const auto reply = w.call("voice_listen", c.args);
        ASSERT_FALSE(reply);
        EXPECT_NE(reply.error().find(c.error), std::string::npos) << reply.error();
        EXPECT_NE(reply.error().find("voice_listen"), std::string::npos) << reply.error();
    }
    EXPECT_FALSE(w.flags.busy);
    EXPECT_EQ(w.mic->opened(), 0);
}

TEST(Listen, StopAndTappedSetTheirFlags) {
    World w;
    EXPECT_EQ(w.call("voice_stop", Json::object()), core::Reply(Json(nullptr)));
    EXPECT_TRUE(w.flags.stop);
    EXPECT_EQ(w.call("voice_tapped", Json::object()), core::Reply(Json(nullptr)));
    EXPECT_TRUE(w.flags.tapped);
}

// ---- Understanding a typed sentence

TEST(Understand, TriesTheLocalModelThenGemini) {
    struct Case {
        const char* name;
        bool installed;
        Json control;  // the stand-in's
        bool key;
        Json understand;
        std::vector<HttpAnswer> gemini;
        std::string reply;  // JSON, or "!" and the error
        std::string log;    // "" : no line about the local model
    };
    const Json no_local{{"instruction", "g"}, {"schema", Json::object()}, {"localInstruction", ""}};
    const std::vector<Case> cases = {
        {"no model and no key",
         false,
         {},
         false,
         kUnderstand,
         {},
         "!gemini: API key missing. Open settings.",
         ""},
        {"no local instruction: Gemini",
         true,
         {},
         true,
         no_local,
         {HttpAnswer::json(200, gemini_text(R"({"comando":"g","texto":"do Gemini"})"))},
         R"({"comando":"g","texto":"do Gemini"})",
         ""},
        {"an object gets the typed text",
         true,
         replies({R"({"comando":"abrir"})"}),
         false,
         kUnderstand,
         {},
         R"({"comando":"abrir","texto":"abra o chat"})",
         ""},
        {"its own texto is replaced in place",
         true,
         replies({R"({"texto":"x","comando":"abrir"})"}),
         false,
         kUnderstand,
         {},
         R"({"texto":"abra o chat","comando":"abrir"})",
         ""},
        {"a string stays as it is",
         true,
         replies({R"("abrir")"}),
         false,
         kUnderstand,
         {},
         R"("abrir")",
         ""},
        {"an array stays as it is", true, replies({"[1,2]"}), false, kUnderstand, {}, "[1,2]", ""},
        {"not JSON, no key",
         true,
         replies({"abrir!"}),
         false,
         kUnderstand,
         {},
         "!ai: Tovel's AI didn't answer. Try again.",
         ""},
        {"not JSON, Gemini instead",
         true,
         replies({"abrir!"}),
         true,
         kUnderstand,
         {HttpAnswer::json(200, gemini_text(R"({"comando":"g"})"))},
         R"({"comando":"g"})",
         "voice: Tovel's AI failed on a typed command, Gemini instead: Tovel's AI didn't answer. "
         "Try again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        English english(true);
        if (c.installed) w.install(c.control);
        if (c.key) w.key("gemini-test-key");
        if (!c.gemini.empty())
            w.gemini.script("POST", gemini_path("gemini-3.5-flash-lite"), c.gemini);
        const auto reply =
            w.call("voice_understand", {{"text", "abra o chat"}, {"understand", c.understand}});
        if (c.reply.starts_with("!")) {
            ASSERT_FALSE(reply) << reply->dump();
            EXPECT_EQ(reply.error(), c.reply.substr(1));
        } else {
            ASSERT_TRUE(reply) << reply.error();
            EXPECT_EQ(reply->dump(), c.reply);
        }
        EXPECT_EQ(last_line_with("Tovel's AI failed"), c.log);
        if (!c.gemini.empty()) {
            const auto sent = w.gemini.requests();
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].json()["contents"][0]["parts"][0]["text"],
                      "The user typed this in the chat instead of saying it: \"abra o chat\"");
        }
    }
}

TEST(Understand, AsksTheLocalModelForTheSchemaInItsOwnSlot) {
    World w;
    w.install(replies({R"({"comando":"abrir"})"}));
    ASSERT_TRUE(w.call("voice_understand", {{"text", "abra o chat"}, {"understand", kUnderstand}}));
    const Json sent = completion_requests();
    ASSERT_EQ(sent.size(), 1u);
    const Json expected = Json::parse(R"({
        "messages": [{"role": "system", "content": "local instruction"},
                     {"role": "user", "content": "The user typed this in the chat instead of saying it: \"abra o chat\""}],
        "temperature": 0, "max_tokens": 300, "id_slot": 0, "cache_prompt": true,
        "response_format": {"type": "json_schema", "json_schema": {"name": "comando",
            "schema": {"type": "object", "properties": {"comando": {"type": "string"}}}}}})");
    EXPECT_EQ(sent[0], expected);
}

TEST(Understand, SavesTheCommandSlotOncePerServerStartAndAgainAfterAFailedSave) {
    struct Case {
        int save_fails;
        std::vector<std::size_t> saves;  // after each understanding
    };
    for (const Case& c : {Case{0, {1, 1, 1}}, Case{1, {1, 2, 2}}}) {
        SCOPED_TRACE(c.save_fails);
        World w;
        Json control = replies({R"({"comando":"abrir"})"});
        control["save_fails"] = c.save_fails;
        w.install(control);
        for (std::size_t i = 0; i < c.saves.size(); ++i) {
            ASSERT_TRUE(
                w.call("voice_understand", {{"text", "abra"}, {"understand", kUnderstand}}));
            EXPECT_EQ(slot_saves(), c.saves[i]) << i;
        }
        for (const Json& r : records("requests.jsonl"))
            if (r.value("target", "") == "/slots/0?action=save") {
                EXPECT_EQ(r["body"], Json({{"filename", "comandos-b12020.bin"}}));
            }
    }
}

TEST(Understand, LocalSchemaLowerCasesStringTypesOnly) {
    const Json in = Json::parse(
        R"({"type": "OBJECT", "description": "Uma AÇÃO", "properties": {"type": {"type": "STRING"}, "n": {"type": 5},
            "list": {"type": "ARRAY", "items": [{"type": "NUMBER"}]}}, "required": ["type"], "enum": ["OBJECT"]})");
    const Json out = Json::parse(
        R"({"type": "object", "description": "Uma AÇÃO", "properties": {"type": {"type": "string"}, "n": {"type": 5},
            "list": {"type": "array", "items": [{"type": "number"}]}}, "required": ["type"], "enum": ["OBJECT"]})");
    EXPECT_EQ(local_schema(in), out);
    EXPECT_EQ(local_schema(Json::parse(R"({"type": {"type": "STRING"}})")),
              Json::parse(R"({"type": {"type": "string"}})"));
}

}  // namespace
}  // namespace tovel::voice
