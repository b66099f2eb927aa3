#include "chat/attachment.h"

#include <gtest/gtest.h>

#include "chat/testing.h"

namespace tovel::chat::testing {
namespace {

namespace fs = std::filesystem;

// Only a file lying directly in the inbox can go, on either path, and a refused
// one fails before any request with the conversation untouched.
TEST(FileContextMend, OnlyAFileDroppedOnTheIslandGoes) {
    World world;
    world.keys.set("anthropic-api-key", "a");
    world.keys.set("gemini-api-key", "g");
    const fs::path inbox = core::inbox_dir();
    const fs::path dropped = world.dropped("notes.txt", "dropped words");
    const fs::path outside = world.env.root() / "secret.txt";
    test::write_file(outside, "the user's own file");
    test::write_file(inbox / "sub" / "deep.txt", "one level down");
    fs::create_directories(inbox / "folder.txt");
    fs::create_symlink(outside, inbox / "link.txt");
    fs::create_symlink(inbox / "notes.txt", inbox / "alias.txt");
    fs::create_directories(world.env.root() / "elsewhere");
    fs::create_directory_symlink(inbox, world.env.root() / "elsewhere" / "inbox-link");

    struct Case {
        const char* what;
        std::string path;
        bool allowed;
    };
    const Case cases[] = {
        {"a file in the inbox", dropped.string(), true},
        {"the same file named through a linked folder",
         (world.env.root() / "elsewhere" / "inbox-link" / "notes.txt").string(), true},
        {"a file outside the inbox", outside.string(), false},
        {"a path that climbs out of the inbox",
         (inbox / ".." / ".." / ".." / "secret.txt").string(), false},
        {"a file in a sub-folder of the inbox", (inbox / "sub" / "deep.txt").string(), false},
        {"a folder in the inbox", (inbox / "folder.txt").string(), false},
        {"a link in the inbox to a file outside", (inbox / "link.txt").string(), false},
        {"a link in the inbox to a file inside", (inbox / "alias.txt").string(), false},
        {"a file that does not exist", (inbox / "gone.txt").string(), false},
        {"an empty path", "", false},
    };
    const std::string refused = "Só um arquivo solto na ilha pode ser enviado com uma pergunta.";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FileContext file{"shown.txt", c.path};
        world.server.script("POST", kMessagesPath, {messages_answer("text")});
        world.server.script("POST", gemini_path("gemini-3.8-flash"), {gemini_answer("answer")});
        const std::size_t before = world.server.requests().size();
        auto claude = world.claude("read it", file);
        auto gemini = world.gemini("read it", file);
        if (c.allowed) {
            ASSERT_TRUE(claude) << claude.error();
            ASSERT_TRUE(gemini) << gemini.error();
            const auto sent = world.server.requests();
            ASSERT_EQ(sent.size(), before + 2);
            EXPECT_NE(sent[before].body.find("dropped words"), std::string::npos);
            EXPECT_NE(sent[before + 1].body.find("dropped words"), std::string::npos);
        } else {
            EXPECT_EQ(claude.error(), refused);
            EXPECT_EQ(gemini.error(), refused);
            EXPECT_EQ(world.server.requests().size(), before) << "nothing was sent";
        }
    }
    // Only the two allowed turns stayed.
    EXPECT_EQ(history_messages(*world.histories.claude).size(), 4u);
    EXPECT_EQ(history_messages(*world.histories.gemini).size(), 4u);
    English en;
    EXPECT_EQ(world.claude("x", FileContext{"x", outside.string()}).error(),
              "Only a file dropped on the island can be sent with a question.");
}

TEST(FileContextMend, NoInboxFolderRefusesEveryFile) {
    test::TempEnv env;
    const fs::path file = env.root() / "a.txt";
    test::write_file(file, "x");
    EXPECT_FALSE(inbox_file({"a.txt", file.string()}));
}

TEST(Attachments, ReadsAreBoundedByTheirCap) {
    test::TempEnv env;
    const fs::path file = env.root() / "f.bin";
    test::write_file(file, std::string(70'000, 'z'));  // more than one read piece
    EXPECT_EQ(read_file_capped(file, 70'000).value_or("").size(), 70'000u);
    EXPECT_FALSE(read_file_capped(file, 69'999));
    EXPECT_FALSE(read_file_capped(env.root() / "missing", 10));
    // The PDF limits: the largest file whose Base64 stays within the service's limit.
    EXPECT_EQ(max_bytes_for_base64(kAnthropicRequestBytes), 24'000'000u);
    EXPECT_EQ(core::base64_length(24'000'000), 32'000'000u);
    EXPECT_GT(core::base64_length(24'000'001), 32'000'000u);
    EXPECT_EQ(max_bytes_for_base64(kGeminiInlineBytes), 15'000'000u);
    EXPECT_GT(core::base64_length(15'000'001), 20'000'000u);
}

TEST(Attachments, Extensions) {
    const std::pair<const char*, const char*> extensions[] = {
        {"/in/Photo.JPG", "jpg"}, {"/in/a.tar.GZ", "gz"}, {"/in/README", ""},
        {"/in/.bashrc", ""},      {"/in/dot.", ""},       {"/in.d/noext", ""},
    };
    for (auto [path, ext] : extensions) EXPECT_EQ(lower_extension(path), ext) << path;
}

}  // namespace
}  // namespace tovel::chat::testing
