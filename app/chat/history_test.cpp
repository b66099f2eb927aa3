#include <gtest/gtest.h>

#include "chat/chat.h"
#include "chat/testing.h"
#include "core/store.h"
#include "platform/files.h"

namespace tovel::chat::testing {
namespace {

namespace fs = std::filesystem;

std::vector<PlainTurn> turns(std::initializer_list<std::pair<const char*, const char*>> list) {
    std::vector<PlainTurn> out;
    for (auto [role, content] : list) out.push_back({role, content});
    return out;
}

TEST(ChatResume, NormalisesTheTurns) {
    struct Case {
        const char* what;
        std::vector<PlainTurn> given;
        std::vector<PlainTurn> kept;
    };
    const Case cases[] = {
        {"user, user, assistant: the second question",
         turns({{"user", "q1"}, {"user", "q2"}, {"assistant", "a"}}),
         turns({{"user", "q2"}, {"assistant", "a"}})},
        {"assistant, user, assistant: the last two",
         turns({{"assistant", "a0"}, {"user", "q"}, {"assistant", "a"}}),
         turns({{"user", "q"}, {"assistant", "a"}})},
        {"a trailing question is dropped",
         turns({{"user", "q"}, {"assistant", "a"}, {"user", "q2"}}),
         turns({{"user", "q"}, {"assistant", "a"}})},
        {"system and blank turns are skipped",
         turns({{"system", "s"},
                {"user", "q"},
                {"assistant", " \n\t"},
                {"user", "  "},
                {"assistant", " a "}}),
         turns({{"user", "q"}, {"assistant", " a "}})},
        {"assistant, assistant after a pair",
         turns({{"user", "q"}, {"assistant", "a"}, {"assistant", "b"}}),
         turns({{"user", "q"}, {"assistant", "a"}})},
        {"nothing", {}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(normalise_turns(c.given), c.kept) << c.what;
}

TEST(ChatResume, RefillsTheThreeHistories) {
    World world;
    Commands commands(world);
    world.histories.other->provider = "openai";
    world.histories.other->messages.push_back(Json::object());
    ASSERT_TRUE(commands.call("chat_resume", {{"turns", Json::parse(R"([
        {"role":"user","content":"q1"},{"role":"user","content":"q2"},{"role":"assistant","content":"a"}])")}}));
    const Json plain =
        Json::parse(R"([{"role":"user","content":"q2"},{"role":"assistant","content":"a"}])");
    EXPECT_EQ(history_messages(*world.histories.claude), plain);
    EXPECT_EQ(history_messages(*world.histories.gemini), Json::parse(R"([
        {"role":"user","parts":[{"text":"q2"}]},{"role":"model","parts":[{"text":"a"}]}])"));
    const Chat& other = *world.histories.other;
    EXPECT_TRUE(other.messages.empty());
    EXPECT_EQ(Json(other.plain), plain);
    EXPECT_EQ(other.provider, std::nullopt);
    EXPECT_EQ(other.generation, 1u);

    // A malformed argument changes nothing.
    for (Json bad : {Json(nullptr), Json("x"), Json::parse(R"([{"role":"user"}])"),
                     Json::parse(R"([{"role":1,"content":"c"}])")}) {
        auto reply = commands.call("chat_resume", {{"turns", bad}});
        EXPECT_FALSE(reply) << bad.dump();
        EXPECT_TRUE(reply.error().starts_with("invalid args `turns` for command `chat_resume`: "))
            << reply.error();
    }
    EXPECT_EQ(commands.call("chat_resume").error(),
              "command chat_resume missing required key turns");
    EXPECT_EQ(history_messages(*world.histories.claude), plain);
    EXPECT_EQ(other.generation, 1u);

    // Resuming nothing, and resetting, empty all three.
    ASSERT_TRUE(commands.call("chat_resume", {{"turns", Json::array()}}));
    EXPECT_TRUE(history_messages(*world.histories.gemini).empty());
    EXPECT_EQ(other.generation, 2u);
    ASSERT_TRUE(commands.call(
        "chat_resume",
        {{"turns",
          Json::parse(R"([{"role":"user","content":"q"},{"role":"assistant","content":"a"}])")}}));
    EXPECT_EQ(commands.call("chat_reset").value(), nullptr);
    EXPECT_TRUE(history_messages(*world.histories.claude).empty());
    EXPECT_TRUE(history_messages(*world.histories.gemini).empty());
    EXPECT_TRUE(other.plain.empty());
    EXPECT_EQ(other.generation, 4u);
}

// The resumed conversation is what the next question continues, with no window line.
TEST(ChatResume, TheNextQuestionContinuesIt) {
    World world;
    world.keys.set("anthropic-api-key", "a");
    world.server.script("POST", kMessagesPath, {messages_answer("text")});
    Commands commands(world);
    commands.set_provider("claude");
    ASSERT_TRUE(commands.call(
        "chat_resume",
        {{"turns",
          Json::parse(R"([{"role":"user","content":"q"},{"role":"assistant","content":"a"}])")}}));
    ASSERT_TRUE(commands.call(
        "chat_send",
        {{"query", "more"}, {"context", {{"kind", "window"}, {"app_name", "x"}, {"title", "y"}}}}));
    EXPECT_EQ(world.server.requests().at(0).json()["messages"], Json::parse(R"([
        {"role":"user","content":"q"},{"role":"assistant","content":"a"},
        {"role":"user","content":[{"type":"text","text":"more"}]}])"));
}

TEST(SavedChats, LoadAndSave) {
    World world;
    Commands commands(world);
    const fs::path file = core::data_dir() / "chats.json";
    EXPECT_EQ(commands.call("chats_load").value(), Json::object()) << "no file";

    const Json saved = Json::parse(
        R"({"v":1,"list":[{"id":"c2","title":"Trip","turns":[]}],"current":null,"z":0.5})");
    EXPECT_EQ(commands.call("chats_save", {{"data", saved}}).value(), nullptr);
    EXPECT_EQ(test::read_file(file), saved.dump()) << "compact, in the page's order";
    EXPECT_EQ(commands.call("chats_load").value(), saved);

    test::write_file(file, R"([1,"two",{"b":2,"a":1}])");
    EXPECT_EQ(commands.call("chats_load").value().dump(), R"([1,"two",{"b":2,"a":1}])");
    EXPECT_EQ(commands.call("chats_save").error(), "command chats_save missing required key data");
}

TEST(SavedChats, DamagedFileIsSetAside) {
    World world;
    test::FixedClock clock({2026, 3, 4, 5, 6, 7});
    Commands commands(world);
    const fs::path file = core::data_dir() / "chats.json";
    test::write_file(file, "{\"v\":1,");
    EXPECT_EQ(commands.call("chats_load").value(), Json::object());
    EXPECT_EQ(test::list_dir(core::data_dir()),
              std::vector<std::string>{"chats.json.corrupt-20260304-050607"});
    EXPECT_EQ(test::read_file(core::data_dir() / "chats.json.corrupt-20260304-050607"),
              "{\"v\":1,");
}

TEST(SavedChats, FailedWriteKeepsTheOldFile) {
    World world;
    Commands commands(world);
    const fs::path file = core::data_dir() / "chats.json";
    ASSERT_TRUE(commands.call("chats_save", {{"data", {{"v", 1}}}}));
    for (auto op : {platform::files::Op::write, platform::files::Op::rename}) {
        platform::files::inject_fault_for_test(
            {op, "chats.json", std::make_error_code(std::errc::no_space_on_device), 1});
        auto reply = commands.call("chats_save", {{"data", {{"v", 2}}}});
        platform::files::clear_faults_for_test();
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), platform::files::os_error_text(
                                     std::make_error_code(std::errc::no_space_on_device)));
        EXPECT_EQ(test::read_file(file), R"({"v":1})");
        EXPECT_FALSE(fs::exists(core::atomic_temp_path(file))) << "no temporary left";
    }
}

}  // namespace
}  // namespace tovel::chat::testing
