#include "island/inbox.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/text.h"
#include "platform/files.h"
#include "support/commands.h"
#include "support/temp_env.h"

namespace tovel::island {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::system_clock;

class InboxTest : public ::testing::Test {
  protected:
    void SetUp() override { core::set_english_ui(true); }
    void TearDown() override {
        platform::files::clear_faults_for_test();
        core::set_english_ui(true);
    }
    fs::path inbox() const { return core::inbox_dir(); }
    // The inbox's entries, hidden ones included; none when it is not there.
    std::vector<std::string> stored() const {
        return fs::exists(inbox()) ? test::list_dir(inbox()) : std::vector<std::string>{};
    }
    fs::path source(const std::string& name, const std::string& bytes) const {
        const fs::path p = env.root() / "desk" / name;
        test::write_file(p, bytes);
        return p;
    }

    test::TempEnv env;
    system_clock::time_point now = system_clock::now();
    std::shared_ptr<Inbox> box = std::make_shared<Inbox>([this] { return now; });
};

TEST_F(InboxTest, NamesOfStoredFiles) {
    using Headers = std::vector<std::optional<std::string>>;
    struct Case {
        const char* what;
        Headers headers;                  // one ingest_bytes per header, in order
        std::vector<std::string> stored;  // the inbox afterwards, sorted
        std::string name;                 // every reply's name
    } cases[] = {
        {"the same name three times",
         {"report.pdf", "report.pdf", "report.pdf"},
         {"report (2).pdf", "report (3).pdf", "report.pdf"},
         "report.pdf"},
        {"a number goes before the last extension only",
         {"archive.tar.gz", "archive.tar.gz"},
         {"archive.tar (2).gz", "archive.tar.gz"},
         "archive.tar.gz"},
        {"no extension", {"notes", "notes"}, {"notes", "notes (2)"}, "notes"},
        {"percent-encoded UTF-8", {"%E2%9C%93.txt"}, {"\u2713.txt"}, "\u2713.txt"},
        {"ill-formed UTF-8 is replaced", {"%FF.txt"}, {"\uFFFD.txt"}, "\uFFFD.txt"},
        {"a half escape passes as it is", {"50%.txt"}, {"50%.txt"}, "50%.txt"},
        {"slashes climb no folder", {"..%2F..%2Fx.txt"}, {"x.txt"}, "x.txt"},
        {"nor do backslashes", {"..\\..\\x.txt"}, {"x.txt"}, "x.txt"},
        {"nor encoded backslashes", {"a%5C..%5Cy.txt"}, {"y.txt"}, "y.txt"},
        {"no header", {std::nullopt}, {"arquivo"}, "arquivo"},
        {"an empty header", {""}, {"arquivo"}, "arquivo"},
        {"two dots", {".."}, {"arquivo"}, "arquivo"},
        {"one dot, encoded", {"%2E"}, {"arquivo"}, "arquivo"},
        {"a folder's name only", {"docs%2F"}, {"arquivo"}, "arquivo"},
        {"white space only, decoded", {"%20%09%C2%A0"}, {"arquivo"}, "arquivo"},
        {"a header outside visible ASCII", {"caf\xC3\xA9.txt"}, {"arquivo"}, "arquivo"},
        {"a tab is allowed", {"a\tb.txt"}, {"a\tb.txt"}, "a\tb.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(inbox());
        for (const auto& h : c.headers) {
            auto r = h ? box->ingest_bytes("bytes", std::string_view(*h))
                       : box->ingest_bytes("bytes", std::nullopt);
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(r->name, c.name);
            EXPECT_EQ(r->path.parent_path(), inbox());
            EXPECT_EQ(test::read_file(r->path), "bytes");
            EXPECT_EQ(r->size, 5u);
        }
        EXPECT_EQ(stored(), c.stored);
    }
}

TEST_F(InboxTest, DroppedFilesAreCopiedUnderTheirOwnName) {
    const fs::path a = source("report.pdf", "%PDF one");
    fs::last_write_time(a, fs::file_time_type::clock::now() - std::chrono::hours(24 * 365));
    std::vector<fs::path> paths;
    for (int i = 0; i < 3; ++i) {
        auto r = box->ingest_file(a.string());
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->name, "report.pdf");
        EXPECT_EQ(r->size, 8u);
        EXPECT_EQ(test::read_file(r->path), "%PDF one");
        // The copy is new: a year-old file would otherwise go at the next sweep.
        EXPECT_LT(fs::file_time_type::clock::now() - fs::last_write_time(r->path), 1min);
        paths.push_back(r->path);
    }
    EXPECT_EQ(paths[1], inbox() / "report (2).pdf");
    EXPECT_EQ(stored(),
              (std::vector<std::string>{"report (2).pdf", "report (3).pdf", "report.pdf"}));
    EXPECT_EQ(test::read_file(a), "%PDF one");

    // Through the command row, as the upload view calls it.
    auto rows = inbox_command_rows(box);
    const fs::path b = source("b.txt", "bee");
    auto reply = test::invoke(rows, "ingest_file", {{"path", b.string()}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply,
              (core::Json{{"name", "b.txt"}, {"path", (inbox() / "b.txt").string()}, {"size", 3}}));
    EXPECT_FALSE(test::invoke(rows, "ingest_file"));
}

TEST_F(InboxTest, RefusalsInBothLanguagesLeaveNothing) {
    const fs::path folder = env.root() / "desk" / "photos";
    fs::create_directories(folder);
    const std::string missing = (env.root() / "desk" / "gone.txt").string();
    struct Case {
        const char* what;
        std::function<std::expected<IngestResult, std::string>()> run;
        std::string english, portuguese;  // a prefix of the answer
    } cases[] = {
        {"a folder", [&] { return box->ingest_file(folder.string()); },
         "Folders can't be dropped yet.", "Ainda não dá para soltar pastas."},
        {"a missing file", [&] { return box->ingest_file(missing); },
         "cannot read " + missing + ": ", "não foi possível ler " + missing + ": "},
        {"one byte over 32 MiB",
         [&] {
             return box->ingest_bytes(std::string(kMaxIngestBytes + 1, 'x'),
                                      std::string_view("big.bin"));
         },
         "Arquivo grande demais para o chat (até 32 MB).",
         "Arquivo grande demais para o chat (até 32 MB)."},
        // The system would read the name only up to the NUL.
        {"a name holding a NUL",
         [&] { return box->ingest_bytes("x", std::string_view("a%00b.txt")); },
         "cannot copy: ", "não foi possível copiar: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool english : {true, false}) {
            core::set_english_ui(english);
            auto r = c.run();
            ASSERT_FALSE(r);
            EXPECT_TRUE(r.error().starts_with(english ? c.english : c.portuguese)) << r.error();
            EXPECT_TRUE(stored().empty());
        }
    }
    core::set_english_ui(true);
    // Exactly 32 MiB is taken.
    auto r = box->ingest_bytes(std::string(kMaxIngestBytes, 'x'), std::string_view("big.bin"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(fs::file_size(r->path), kMaxIngestBytes);

    // JSON arguments are no file.
    auto rows = inbox_command_rows(box);
    EXPECT_EQ(test::invoke(rows, "ingest_bytes", {{"name", "x.txt"}}).error(),
              "expected the file's bytes");
}

TEST_F(InboxTest, AFailedWriteOrCopyLeavesNoPartialFile) {
    namespace files = platform::files;
    const auto failure = std::make_error_code(std::errc::no_space_on_device);
    const fs::path src = source("a.txt", "aaa");
    struct Case {
        const char* what;
        files::Op op;
        std::function<std::expected<IngestResult, std::string>()> run;
    } cases[] = {
        {"a write", files::Op::write,
         [&] { return box->ingest_bytes("bytes", std::string_view("a.txt")); }},
        {"a copy", files::Op::copy, [&] { return box->ingest_file(src.string()); }},
        {"the final rename", files::Op::rename,
         [&] { return box->ingest_bytes("bytes", std::string_view("a.txt")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        files::inject_fault_for_test({c.op, "", failure, 1});
        auto r = c.run();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "cannot copy: " + files::os_error_text(failure));
        EXPECT_TRUE(stored().empty());
    }
}

TEST_F(InboxTest, NothingIsWrittenOverOrThroughAnEntry) {
    fs::create_directories(inbox());
    const fs::path outside = env.root() / "outside.txt";
    test::write_file(outside, "keep me");
    fs::create_symlink(outside, inbox() / "doc.txt");
    fs::create_symlink(env.root() / "nowhere",
                       inbox() / "doc (2).txt");  // a dangling link is taken too
    fs::create_directory(inbox() / "doc (3).txt");

    auto r = box->ingest_bytes("new", std::string_view("doc.txt"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->path, inbox() / "doc (4).txt");
    EXPECT_EQ(test::read_file(outside), "keep me");
    EXPECT_FALSE(fs::exists(env.root() / "nowhere"));

    // All 999 forms taken: refused, nothing replaced.
    test::write_file(inbox() / "full.txt", "1");
    for (int n = 2; n <= kMaxNameNumber; ++n)
        test::write_file(inbox() / numbered_name("full.txt", n), std::to_string(n));
    const auto before = stored();
    auto full = box->ingest_bytes("new", std::string_view("full.txt"));
    ASSERT_FALSE(full);
    EXPECT_TRUE(full.error().starts_with("cannot copy: ")) << full.error();
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(test::read_file(inbox() / "full (999).txt"), "999");
}

TEST_F(InboxTest, TheSweepRemovesFilesOlderThanSevenDays) {
    fs::create_directories(inbox() / "old folder");
    const auto at = [&](std::chrono::seconds age) {
        return fs::file_time_type::clock::from_sys(now - age);
    };
    struct Entry {
        const char* name;
        std::chrono::seconds age;
        bool kept;
    } entries[] = {
        {"eight days.txt", std::chrono::hours(24 * 8), false},
        {"a second over.txt", kInboxKeep + 1s, false},
        {"exactly seven days.txt", kInboxKeep, true},
        {"yesterday.txt", std::chrono::hours(24), true},
        {"from the future.txt", -std::chrono::hours(24 * 30), true},
    };
    for (const auto& e : entries) {
        test::write_file(inbox() / e.name, "x");
        fs::last_write_time(inbox() / e.name, at(e.age));
    }
    fs::last_write_time(inbox() / "old folder", at(std::chrono::hours(24 * 30)));

    // A refused ingest sweeps nothing.
    ASSERT_FALSE(box->ingest_bytes(std::string(kMaxIngestBytes + 1, 'x'), std::nullopt));
    EXPECT_EQ(stored().size(), 6u);

    ASSERT_TRUE(box->ingest_bytes("new", std::string_view("new.txt")));
    std::vector<std::string> want{"new.txt", "old folder"};
    for (const auto& e : entries)
        if (e.kept) want.push_back(e.name);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(stored(), want);
}

}  // namespace
}  // namespace tovel::island
