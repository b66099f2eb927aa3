// The island's chat in the real tovel under X: a question typed with the
// keyboard goes through chat_send to a loopback Anthropic service, its answer
// is shown with its source (whose button opens the address), chats.json
// holds the conversation, after a restart within the hour the same
// conversation goes on, the model given what was said before, and an answer
// is read aloud by the system's Brazilian voice (the web view has none).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"
#include "e2e/program.h"
#include "hook/child_process.h"
#include "settings/settings.h"
#include "support/keyring_session.h"
#include "support/loopback_server.h"
#include "support/sound_server.h"
#include "support/temp_env.h"

namespace tovel {
namespace {

using namespace e2e;
namespace fs = std::filesystem;

bool xdotool(const std::string& args) { return std::system(("xdotool " + args).c_str()) == 0; }

std::vector<core::Json> calls(World& w) {
    return json_lines(w.roaming().parent_path() / "hook" / "calls.jsonl");
}

// The page's calls of one command from the index `since` on.
std::vector<core::Json> calls_of(World& w, const std::string& command, size_t since) {
    std::vector<core::Json> out;
    const auto all = calls(w);
    for (size_t i = since; i < all.size(); ++i)
        if (all[i].value("command", "") == command) out.push_back(all[i]);
    return out;
}

std::optional<core::Json> saved_chats(World& w) {
    const fs::path file = w.data_dir() / "chats.json";
    if (!fs::exists(file)) return std::nullopt;
    auto parsed = core::parse_json(test::read_file(file));
    if (!parsed) return std::nullopt;
    return *parsed;
}

// The island's last rectangle is the compact one.
bool compact(World& w) {
    const auto moves = calls_of(w, "set_island_rect", 0);
    if (moves.empty()) return false;
    const auto& a = moves.back()["args"];
    return std::abs(a.value("width", 0.0) - 64) <= 1 && std::abs(a.value("height", 0.0) - 52) <= 1;
}

// Opens the chat as the shortcut does and waits until the island has stopped
// moving with the keyboard taken, so the composer has the focus.
void open_chat(World& w) {
    // With the pointer away the island rests compact.
    ASSERT_TRUE(xdotool("mousemove 20 900"));
    ASSERT_TRUE(wait_for([&] { return compact(w); }, 30s));
    const size_t since = calls(w).size();
    auto second = hook::run_child(kTovel, {"--shortcut", "openChat"}, "");
    ASSERT_TRUE(second.started);
    ASSERT_TRUE(wait_for(
        [&] {
            for (const auto& c : calls_of(w, "focus_window", since))
                if (c["args"].value("focused", false)) return true;
            return false;
        },
        20s));
    ASSERT_TRUE(wait_for(
        [&] {
            const auto moves = calls_of(w, "set_island_rect", since);
            if (moves.empty()) return false;
            const double last = moves.back().value("at", 0.0);
            const double now = std::chrono::duration<double, std::milli>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
            return now - last > 800;
        },
        20s));
}

void ask(const std::string& text) {
    ASSERT_TRUE(xdotool("type --delay 25 '" + text + "'"));
    ASSERT_TRUE(xdotool("key Return"));
}

TEST(ChatOnTheIsland, AQuestionTypedIsAnsweredWithItsSourceSavedAndOpenAgainAfterARestart) {
    test::KeyringSession keyring;
    World w;
    // A sound server of the test's own for the speech.
    const fs::path sound_dir = w.local_root().parent_path() / "sound";
    fs::create_directories(sound_dir);
    test::SoundServer sound(sound_dir);
    ASSERT_TRUE(sound.ok()) << sound.log();
    test::ScopedEnv speakers("PULSE_SERVER", sound.address());
    test::LoopbackServer anthropic;
    test::ScopedEnv service("TOVEL_TEST_ANTHROPIC_URL", anthropic.base());
    // Not about the launch greeting: the island starts folded.
    test::ScopedEnv no_greeting("TOVEL_TEST_SKIP_GREETING", "1");
    settings::Settings chosen = settings::default_settings();
    chosen.chatProvider = "claude";
    test::write_file(w.data_dir() / "settings.json", settings::settings_file_text(chosen));
    auto fixtures =
        core::parse_json(test::read_file(fs::path(TOVEL_API_FIXTURES) / "messages.json"));
    ASSERT_TRUE(fixtures);
    // The first answer, the conversation's title, the answer after the restart.
    anthropic.script("POST", "/v1/messages",
                     {test::HttpAnswer::json(200, (*fixtures)["searched"]),
                      test::HttpAnswer::json(200, (*fixtures)["text"]),
                      test::HttpAnswer::json(200, (*fixtures)["text"])});
    ASSERT_TRUE(w.start()) << testing::PrintToString(w.log());
    auto stored = w.command({{"command", "secret_set"},
                             {"args", {{"key", "anthropic-api-key"}, {"value", "sk-test"}}}});
    ASSERT_TRUE(stored);
    ASSERT_EQ(*stored, (core::Json{{"command", "secret_set"}, {"ok", nullptr}}));

    size_t since = calls(w).size();
    open_chat(w);
    ask("Como esta o tempo em Lisboa?");
    ASSERT_TRUE(wait_for([&] { return !calls_of(w, "chat_send", since).empty(); }, 20s));
    EXPECT_EQ(calls_of(w, "chat_send", since)[0]["args"],
              (core::Json{{"query", "Como esta o tempo em Lisboa?"}, {"context", nullptr}}));
    // The conversation's title is asked right after the answer: the two
    // requests can land between two looks.
    ASSERT_TRUE(wait_for([&] { return !anthropic.requests().empty(); }, 20s))
        << testing::PrintToString(w.log());

    // The answer's row is drawn with its source: five steps back from the
    // composer (attach, read aloud, redo, copy) reach the source's button.
    const std::string answer = "Let me look that up.\nIt is sunny in Lisbon today, about 21 °C.";
    std::string id;
    ASSERT_TRUE(wait_for(
        [&] {
            auto saved = saved_chats(w);
            if (!saved || !(*saved)["list"].is_array() || (*saved)["list"].size() != 1)
                return false;
            const auto& c = (*saved)["list"][0];
            if (c["messages"].size() != 2 || c["messages"][1].value("content", "") != answer)
                return false;
            id = c.value("id", "");
            return (*saved)["current"] == id;
        },
        20s))
        << test::read_file(w.data_dir() / "chats.json");
    const core::Json reply = (*saved_chats(w))["list"][0]["messages"][1];
    EXPECT_EQ(reply["sources"],
              core::Json::parse(
                  R"([{"title":"Lisbon weather","url":"https://weather.example/lisbon"}])"));
    EXPECT_EQ(reply["by"], "Claude · Opus 5");
    EXPECT_EQ(reply["ai"], true);
    const size_t before_click = calls(w).size();
    ASSERT_TRUE(xdotool("key --delay 60 shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab Return"));
    ASSERT_TRUE(wait_for([&] { return !calls_of(w, "open_url", before_click).empty(); }, 10s));
    EXPECT_EQ(calls_of(w, "open_url", before_click)[0]["args"],
              (core::Json{{"url", "https://weather.example/lisbon"}}));

    // A restart within the hour, once the title was asked: the same
    // conversation takes the next question.
    ASSERT_TRUE(wait_for([&] { return anthropic.requests().size() == 2; }, 20s));
    ASSERT_EQ(w.quit(), 0);
    ASSERT_TRUE(w.start()) << testing::PrintToString(w.log());
    since = calls(w).size();
    open_chat(w);
    ask("E amanha?");
    ASSERT_TRUE(wait_for([&] { return !calls_of(w, "chat_send", since).empty(); }, 20s));
    ASSERT_TRUE(wait_for(
        [&] {
            auto saved = saved_chats(w);
            return saved && (*saved)["list"].size() == 1 &&
                   (*saved)["list"][0]["messages"].size() == 4;
        },
        20s))
        << test::read_file(w.data_dir() / "chats.json");
    const core::Json after = *saved_chats(w);
    EXPECT_EQ(after["current"], id);
    EXPECT_EQ(after["list"][0]["id"], id);
    EXPECT_EQ(after["list"][0]["messages"][2]["content"], "E amanha?");
    EXPECT_EQ(after["list"][0]["messages"][3]["content"], "Hello! How can I help?");
    EXPECT_EQ(anthropic.requests().size(), 3u);
    // And the model is given the conversation it continues, not the new question alone.
    const core::Json sent = anthropic.requests().at(2).json()["messages"];
    ASSERT_EQ(sent.size(), 3u) << sent.dump();
    EXPECT_EQ(sent[0], (core::Json{{"role", "user"}, {"content", "Como esta o tempo em Lisboa?"}}));
    EXPECT_EQ(sent[1], (core::Json{{"role", "assistant"}, {"content", answer}}));
    EXPECT_EQ(sent[2]["role"], "user");
    EXPECT_NE(sent[2].dump().find("E amanha?"), std::string::npos) << sent[2].dump();

    // "Read aloud" on the last answer (two steps back from the composer: attach,
    // read aloud): the system's Brazilian voice says it.
    const size_t before_read = calls(w).size();
    ASSERT_TRUE(xdotool("key --delay 60 shift+Tab shift+Tab Return"));
    ASSERT_TRUE(wait_for([&] { return !calls_of(w, "speech_say", before_read).empty(); }, 10s));
    EXPECT_EQ(calls_of(w, "speech_say", before_read)[0]["args"]["text"], "Hello! How can I help?");
    ASSERT_TRUE(wait_for(
        [&] {
            return std::ranges::count(w.log(), std::string("voice: reading aloud with pt-br")) == 1;
        },
        10s))
        << testing::PrintToString(w.log());
    ASSERT_EQ(w.quit(), 0);
    for (const auto& line : w.log())
        EXPECT_EQ(line.find("reading aloud failed"), std::string::npos) << line;
    EXPECT_EQ(w.sanitizer_reports(), Lines{});
}

}  // namespace
}  // namespace tovel
