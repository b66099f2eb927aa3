#include "agent/transcript.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/fake_host.h"
#include "support/temp_env.h"

namespace tovel::transcript {
namespace {

namespace fs = std::filesystem;
using core::Json;

const fs::path kFixtures = fs::path(TOVEL_AGENT_TESTDATA) / "transcripts";

std::string fixture(const char* name) { return test::read_file(kFixtures / name); }

Json text_content(const std::string& text) {
    return Json::array({{{"type", "text"}, {"text", text}}});
}

TEST(TranscriptNames, SessionFolderAndSessionId) {
    const std::pair<std::string, std::string> folders[] = {
        {"C:\\Users\\me\\proj", "C--Users-me-proj"},
        {"C:\\work\\my app", "C--work-my-app"},
        {"/home/me/caf\u00e9 x", "-home-me-caf--x"},
        {"", ""},
    };
    for (const auto& [cwd, name] : folders) EXPECT_EQ(hook_session_folder(cwd), name) << cwd;

    for (const char* ok : {"abc-123", "A", "0f8e-AA"}) EXPECT_TRUE(valid_session_id(ok)) << ok;
    for (const char* bad : {"", "abc.123", "a/b", "a b", "..", "a\\b", "caf\u00e9"})
        EXPECT_FALSE(valid_session_id(bad)) << bad;
}

TEST(TranscriptText, Cleaning) {
    const std::string long_text(401, 'x');
    struct Case {
        Json content;
        std::string clean;
    } cases[] = {
        {text_content("## Done: the **build** is `green` - really"),
         "Done: the build is green - really"},
        {text_content("  line one\n\tline   two \r\n"), "line one line two"},
        {text_content("*** - # "), ""},
        {text_content("- item\u00a0\u3000"), "item"},
        {text_content("***bold** star"), "bold star"},
        {Json::array({{{"type", "text"}, {"text", "a"}},
                      {{"type", "tool_use"}, {"text", "b"}},
                      {{"type", "text"}, {"text", "c"}}}),
         "a c"},
        {Json("a plain string"), ""},
        {text_content(long_text.substr(1)), long_text.substr(1)},
        {text_content(long_text), std::string(400, 'x') + "\u2026"},
        // Characters, not bytes, are counted.
        {text_content(std::string(200, 'a') +
                      [] {
                          std::string s;
                          for (int i = 0; i < 201; ++i) s += "\u00e9";
                          return s;
                      }()),
         std::string(200, 'a') +
             [] {
                 std::string s;
                 for (int i = 0; i < 200; ++i) s += "\u00e9";
                 return s + "\u2026";
             }()},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_agent_text(c.content), c.clean) << c.content.dump();
}

TEST(TranscriptText, NewestAssistantTextOfFixtures) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        // A tool call without text and a tool result come after the text.
        {"tool-call-after-text.jsonl", "Plan: I will fix the parser \u2014 step-by-step."},
        // The user's prompt is newest; the helper agent's later words do not count.
        {"user-prompt-last.jsonl", std::nullopt},
        // Sidechain lines, blank prompts, bad lines and other kinds are passed over.
        {"sidechains-and-noise.jsonl", "Tests pass now."},
    };
    for (const auto& [name, text] : cases)
        EXPECT_EQ(newest_agent_text(fixture(name)), text) << name;
    EXPECT_EQ(newest_agent_text(""), std::nullopt);
}

class TranscriptReader : public ::testing::Test {
  protected:
    test::TempEnv env;
    test::FakeHost host;
    Reader reader{host};
    fs::path projects = env.root() / "home" / ".claude" / "projects";

    std::vector<Json> messages() const {
        std::vector<Json> out;
        for (const auto& e : host.events()) {
            EXPECT_EQ(e.label, "island");
            if (e.event == "claude-message") out.push_back(e.payload);
        }
        return out;
    }
    static Json message(const std::string& session, const std::string& text) {
        return Json{{"sessionId", session}, {"text", text}};
    }
    static std::string assistant_line(const std::string& text) {
        return Json{{"type", "assistant"},
                    {"message", {{"role", "assistant"}, {"content", text_content(text)}}}}
                   .dump() +
               "\n";
    }
};

TEST_F(TranscriptReader, EmitsEachNewTextOncePerSession) {
    const fs::path file = projects / "C--Users-me-proj" / "abc-123.jsonl";
    test::write_file(file, fixture("tool-call-after-text.jsonl"));
    test::write_file(projects / "C--Users-me-proj" / "other.jsonl",
                     fixture("tool-call-after-text.jsonl"));
    reader.read_agent_transcript("abc-123", "C:\\Users\\me\\proj");
    reader.read_agent_transcript("abc-123", "C:\\Users\\me\\proj");
    reader.read_agent_transcript("other", "C:\\Users\\me\\proj");
    const std::string text = "Plan: I will fix the parser \u2014 step-by-step.";
    EXPECT_EQ(messages(), (std::vector<Json>{message("abc-123", text), message("other", text)}));

    host.clear_events();
    std::string bytes = test::read_file(file) + assistant_line("Next step.");
    test::write_file(file, bytes);
    reader.read_agent_transcript("abc-123", "C:\\Users\\me\\proj");
    EXPECT_EQ(messages(), std::vector<Json>{message("abc-123", "Next step.")});
    // Back to an earlier text: it differs from the last one, so it shows again.
    test::write_file(
        file, bytes + assistant_line("## Plan:\nI will **fix** the `parser` \u2014 step-by-step."));
    reader.read_agent_transcript("abc-123", "C:\\Users\\me\\proj");
    EXPECT_EQ(messages().size(), 2u);
}

TEST_F(TranscriptReader, NothingForBadIdsMissingFilesOrAUsersTurn) {
    test::write_file(projects / "p" / "s-2.jsonl", fixture("user-prompt-last.jsonl"));
    test::write_file(projects / "p" / "a.b.jsonl", fixture("tool-call-after-text.jsonl"));
    reader.read_agent_transcript("s-2", "p");
    reader.read_agent_transcript("a.b", "p");
    reader.read_agent_transcript("", "p");
    reader.read_agent_transcript("missing", "p");
    reader.read_agent_transcript("../p/s-2", "p");
    EXPECT_TRUE(host.events().empty());
    fs::remove_all(projects);
    reader.read_agent_transcript("missing", "p");  // not even a projects folder
    EXPECT_TRUE(host.events().empty());
}

TEST_F(TranscriptReader, FindsATranscriptInAnotherFolderAndRemembersIt) {
    const fs::path file = projects / "renamed-folder" / "s-3.jsonl";
    test::write_file(projects / "unrelated" / "x.jsonl", "");
    test::write_file(file, fixture("sidechains-and-noise.jsonl"));
    reader.read_agent_transcript("s-3", "/home/me/proj");
    EXPECT_EQ(messages(), std::vector<Json>{message("s-3", "Tests pass now.")});

    // A later event needs no folder listing.
    namespace files = platform::files;
    files::inject_fault_for_test(
        {files::Op::list, "projects", std::make_error_code(std::errc::permission_denied)});
    test::write_file(file, test::read_file(file) + assistant_line("Committed."));
    reader.read_agent_transcript("s-3", "/home/me/proj");
    reader.read_agent_transcript("s-9", "/home/me/proj");
    files::clear_faults_for_test();
    EXPECT_EQ(messages().back(), message("s-3", "Committed."));
    EXPECT_EQ(messages().size(), 2u);
}

TEST_F(TranscriptReader, ReadsOnlyTheLastHalfMebibyte) {
    const std::string first = assistant_line("From long ago.");
    const std::string filler =
        Json{{"type", "progress"}, {"data", std::string(1000, 'p')}}.dump() + "\n";
    auto transcript = [&](std::size_t total) {
        std::string bytes = first;
        while (bytes.size() + filler.size() + 64 <= total) bytes += filler;
        std::string last = Json{{"type", "progress"}, {"data", ""}}.dump();
        // Pad the last line so the file has exactly `total` bytes.
        last.insert(last.size() - 2, std::string(total - bytes.size() - last.size() - 1, 'p'));
        return bytes + last + "\n";
    };
    for (std::size_t total : {kTailBytes, kTailBytes + 1}) {
        const std::string bytes = transcript(total);
        ASSERT_EQ(bytes.size(), total);
        test::write_file(projects / "p" / ("t" + std::to_string(total) + ".jsonl"), bytes);
        reader.read_agent_transcript("t" + std::to_string(total), "p");
    }
    // The whole first line fits only in the file of exactly 512 KiB.
    EXPECT_EQ(messages(),
              std::vector<Json>{message("t" + std::to_string(kTailBytes), "From long ago.")});
}

TEST_F(TranscriptReader, ServesThePipeSeam) {
    test::write_file(projects / "p" / "s-3.jsonl", fixture("sidechains-and-noise.jsonl"));
    auto seam = transcript_reader(std::make_shared<Reader>(host));
    seam("s-3", "p");
    EXPECT_EQ(messages(), std::vector<Json>{message("s-3", "Tests pass now.")});
}

}  // namespace
}  // namespace tovel::transcript
