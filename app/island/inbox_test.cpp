#include "island/inbox.h"

#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>
#include <future>
#include <mutex>

#include "core/dispatch.h"
#include "core/log.h"
#include "core/runtime.h"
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

    // The rows as the program builds them, over a pool of their own; the
    // progress events they send are kept.
    std::vector<core::CommandSpec> rows() {
        return inbox_command_rows(
            {box, paths, pool, [this](std::string_view event, const core::Json& payload) {
                 std::lock_guard lock(events_mutex);
                 events.push_back(core::Json{{"event", event}, {"payload", payload}});
             }});
    }
    // Runs a row and waits for its answer, wherever it comes from.
    core::Reply call(const std::vector<core::CommandSpec>& table, const std::string& command,
                     core::Json args = core::Json::object()) {
        auto answer = std::make_shared<std::promise<core::Reply>>();
        auto future = answer->get_future();
        for (const auto& row : table)
            if (row.name == command)
                row.handler(test::call(command, std::move(args)),
                            [answer](core::Reply r) { answer->set_value(std::move(r)); });
        if (future.wait_for(20s) != std::future_status::ready)
            return std::unexpected(std::string("no answer"));
        return future.get();
    }

    test::TempEnv env;
    system_clock::time_point now = system_clock::now();
    std::shared_ptr<Inbox> box = std::make_shared<Inbox>([this] { return now; });
    std::shared_ptr<core::PagePaths> paths = std::make_shared<core::PagePaths>();
    asio::thread_pool pool{2};
    std::mutex events_mutex;
    std::vector<core::Json> events;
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
        {"a tab passes the header but not into the name", {"a\tb.txt"}, {"a_b.txt"}, "a_b.txt"},
        // A name reads as it is: no line break, no reordering, nothing hidden.
        {"line breaks", {"a%0Ab%0D.txt"}, {"a_b_.txt"}, "a_b_.txt"},
        {"a right-to-left override",
         {"invoice%E2%80%AEfdp.exe"},
         {"invoice_fdp.exe"},
         "invoice_fdp.exe"},
        {"isolates, marks and zero widths",
         {"a%E2%81%A6b%E2%80%8Fc%E2%80%8Bd%EF%BB%BF.txt"},
         {"a_b_c_d_.txt"},
         "a_b_c_d_.txt"},
        {"a line separator", {"a%E2%80%A8b"}, {"a_b"}, "a_b"},
        // The system would read a NUL as the end of the name.
        {"a NUL", {"a%00b.txt"}, {"a_b.txt"}, "a_b.txt"},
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
    std::vector<fs::path> stored_at;
    for (int i = 0; i < 3; ++i) {
        auto r = box->ingest_file(a.string());
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->name, "report.pdf");
        EXPECT_EQ(r->size, 8u);
        EXPECT_EQ(test::read_file(r->path), "%PDF one");
        // The copy is new: a year-old file would otherwise go at the next sweep.
        EXPECT_LT(fs::file_time_type::clock::now() - fs::last_write_time(r->path), 1min);
        stored_at.push_back(r->path);
    }
    EXPECT_EQ(stored_at[1], inbox() / "report (2).pdf");
    EXPECT_EQ(stored(),
              (std::vector<std::string>{"report (2).pdf", "report (3).pdf", "report.pdf"}));
    EXPECT_EQ(test::read_file(a), "%PDF one");

    // Through the command row, as the upload view calls it after a drop.
    const auto table = rows();
    const fs::path b = source("b.txt", "bee");
    paths->set_drop({b.string()});
    auto reply = call(table, "ingest_file", {{"path", b.string()}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply,
              (core::Json{{"name", "b.txt"}, {"path", (inbox() / "b.txt").string()}, {"size", 3}}));
    EXPECT_FALSE(call(table, "ingest_file"));
}

// A page script can name any path; the row copies only what the user dropped,
// each file of the drop once.
TEST_F(InboxTest, OnlyAFileOfTheCurrentDropIsTakenAndOnlyOnce) {
    const fs::path home = env.root() / "home";
    test::write_file(home / ".ssh" / "id_rsa", "-----BEGIN OPENSSH PRIVATE KEY-----");
    fs::create_symlink(home / ".ssh" / "id_rsa", env.root() / "desk-link");
    const fs::path dropped = source("photo.png", "PNG");
    const fs::path other = source("other.png", "PNG2");
    const auto table = rows();
    const std::string refused = "Only a file dropped on the island can be taken in.";
    for (const std::string& p :
         {(home / ".ssh" / "id_rsa").string(), (env.root() / "desk-link").string(),
          std::string("/proc/self/environ"), std::string("/etc/shadow")}) {
        auto r = call(table, "ingest_file", {{"path", p}});
        ASSERT_FALSE(r) << p;
        EXPECT_EQ(r.error(), refused) << p;
    }
    paths->set_drop({dropped.string(), other.string()});
    // Still refused while a drop is there, and a link is no way to a dropped file.
    EXPECT_EQ(call(table, "ingest_file", {{"path", (home / ".ssh" / "id_rsa").string()}}).error(),
              refused);
    auto first = call(table, "ingest_file", {{"path", dropped.string()}});
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ((*first)["name"], "photo.png");
    EXPECT_EQ(call(table, "ingest_file", {{"path", dropped.string()}}).error(), refused);
    // A new drop withdraws what the one before offered.
    paths->set_drop({dropped.string()});
    EXPECT_EQ(call(table, "ingest_file", {{"path", other.string()}}).error(), refused);
    EXPECT_EQ(stored(), std::vector<std::string>{"photo.png"});
    core::set_english_ui(false);
    EXPECT_EQ(call(table, "ingest_file", {{"path", other.string()}}).error(),
              "Só dá para receber um arquivo solto na ilha.");
}

// The copy runs off the calling thread: the dispatch returns at once and a
// command of the main thread is answered meanwhile; a file over 32 MiB is
// refused with the inbox's own refusal and leaves nothing behind.
TEST_F(InboxTest, ACopyRunsOffTheMainThreadStopsAtTheCapAndTellsItsProgress) {
    core::Runtime runtime(1, 1);
    auto table = rows();
    table.push_back({"boot", core::Runs::main, [](const core::Invocation&, core::Responder answer) {
                         answer(core::Json(true));
                     }});
    core::Dispatcher dispatcher(std::move(table), runtime);
    const fs::path huge = env.root() / "desk" / "huge.iso";
    const fs::path whole = env.root() / "desk" / "whole.bin";
    test::write_file(huge, "");
    fs::resize_file(huge, 100u << 20);
    test::write_file(whole, std::string(kMaxIngestBytes, 'w'));
    struct Case {
        fs::path file;
        bool stored;
    } cases[] = {{huge, false}, {whole, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        paths->set_drop({c.file.string()});
        auto answer = std::make_shared<std::promise<core::Reply>>();
        auto future = answer->get_future();
        core::Invocation inv = test::call("ingest_file", {{"path", c.file.string()}});
        inv.window_label = "island";
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(dispatcher.dispatch_command(
            std::move(inv), [answer](core::Reply r) { answer->set_value(std::move(r)); }));
        core::Invocation ping = test::call("boot");
        ping.window_label = "island";
        core::Reply pong = std::unexpected(std::string("no answer"));
        dispatcher.dispatch_command(std::move(ping), [&](core::Reply r) { pong = std::move(r); });
        const auto answered = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(pong);
        EXPECT_LT(answered, 100ms);
        ASSERT_EQ(future.wait_for(60s), std::future_status::ready);
        auto r = future.get();
        EXPECT_EQ(r.has_value(), c.stored) << (r ? r->dump() : r.error());
        if (!c.stored) {
            EXPECT_EQ(r.error(), "Arquivo grande demais para o chat (até 32 MB).");
        }
    }
    EXPECT_EQ(stored(), std::vector<std::string>{"whole.bin"});
    std::lock_guard lock(events_mutex);
    ASSERT_EQ(events.size(), 32u);  // one a mebibyte
    EXPECT_EQ(events.back(), (core::Json{{"event", "ingest-progress"},
                                         {"payload",
                                          {{"path", whole.string()},
                                           {"copied", kMaxIngestBytes},
                                           {"total", kMaxIngestBytes}}}}));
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
    EXPECT_EQ(test::invoke(rows(), "ingest_bytes", {{"name", "x.txt"}}).error(),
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
