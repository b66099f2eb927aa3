#include "pc/pc_changes.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "core/text.h"
#include "pc/paths.h"
#include "pc/testing.h"
#include "platform/files.h"
#include "support/commands.h"
#include "support/programs.h"

namespace tovel::pc {
namespace {

namespace fs = std::filesystem;
namespace files = platform::files;
using core::Json;
using testing::PcWorld;

// GIO reads where the home trash is once a process: the tests share one,
// set before the first item is sent, and each starts with it empty.
const fs::path& trash_root() {
    static const fs::path root = [] {
        std::string made = (fs::temp_directory_path() / "tovel-trash-XXXXXX").string();
        if (!::mkdtemp(made.data())) std::abort();
        ::setenv("XDG_DATA_HOME", (made + "/data").c_str(), 1);
        static const std::string keep = made;
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(keep, ec);
        });
        return fs::path(made);
    }();
    return root;
}

fs::path home_trash() { return trash_root() / "data" / "Trash"; }

// What GIO itself lists in trash://: the original paths, sorted.
std::vector<std::string> gio_trash_view() {
    auto out = test::run_program(
        {"dbus-run-session", "--", "gio", "list", "-a", "trash::orig-path", "trash://"}, {}, "",
        std::chrono::seconds(30));
    if (!out) return {"gio failed"};
    std::vector<std::string> paths;
    constexpr std::string_view kKey = "trash::orig-path=";
    std::size_t at = 0;
    while ((at = out->find(kKey, at)) != std::string::npos) {
        at += kKey.size();
        const std::size_t end = out->find_first_of("\n\t", at);
        paths.push_back(out->substr(at, end - at));
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::vector<std::string> trashed_names() {
    std::vector<std::string> out;
    for (const std::string& name : test::list_dir(home_trash() / "files")) out.push_back(name);
    return out;
}

void touch(const fs::path& file, const std::string& text = "x") { test::write_file(file, text); }

Undo moved(const fs::path& from, const fs::path& to) { return Undo::moved(from, to); }

class PcChanges : public ::testing::Test {
  protected:
    void SetUp() override {
        trash_root();
        std::error_code ec;
        fs::remove_all(home_trash(), ec);
        home = fs::canonical(world.env->root() / "home");
        docs = home / "Documents";
        fs::create_directories(docs);
    }
    void TearDown() override { files::clear_faults_for_test(); }

    PcWorld world;
    fs::path home;
    fs::path docs;
};

// ---- the records

TEST_F(PcChanges, RecordsReadBackAsWrittenAndBadListsAreRefused) {
    const std::vector<Undo> list{moved(docs / "a", docs / "b"), Undo::created(docs / "c"),
                                 Undo::copied(docs / "d"), Undo::trashed(docs / "e")};
    const Json json = undo_list_json(list);
    EXPECT_EQ(json[0].dump(), R"({"kind":"moved","from":")" + (docs / "a").string() +
                                  R"(","to":")" + (docs / "b").string() + R"("})");
    EXPECT_EQ(json[3].dump(), R"({"kind":"trashed","path":")" + (docs / "e").string() + R"("})");
    auto back = read_undo_list(json);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, list);
    // Keys of other kinds are ignored.
    auto extra = read_undo_list(Json::parse(R"([{"kind":"copied","path":"/p","to":1}])"));
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra->front(), (Undo{Undo::Kind::copied, "/p", {}}));
    for (const char* bad :
         {R"({})", R"([{"kind":"moved","from":"/a"}])", R"([{"kind":"gone","path":"/a"}])",
          R"([{"path":"/a"}])", R"([{"kind":"created","path":5}])", R"([3])"})
        EXPECT_FALSE(read_undo_list(Json::parse(bad))) << bad;
}

// ---- the changes

TEST_F(PcChanges, MakeFolderRecordsEachFolderMadeOutermostFirst) {
    const Changes made = make_folder("~/Documents/a/b/c", {});
    ASSERT_FALSE(made.error) << *made.error;
    EXPECT_EQ(made.undo, (std::vector<Undo>{Undo::created(docs / "a"), Undo::created(docs / "a/b"),
                                            Undo::created(docs / "a/b/c")}));
    EXPECT_TRUE(fs::is_directory(docs / "a/b/c"));
    const Changes again = make_folder("~/Documents/a/b/c", {});
    EXPECT_FALSE(again.error);
    EXPECT_TRUE(again.undo.empty());
    touch(docs / "nota.txt");
    EXPECT_EQ(make_folder("~/Documents/nota.txt", {}).error,
              (docs / "nota.txt").string() + ": Not a directory (os error 20)");
}

TEST_F(PcChanges, TransferChecksTheWholePlanBeforeMovingAnything) {
    touch(docs / "a.txt");
    touch(docs / "b.txt");
    fs::create_directories(docs / "X/sub");
    touch(home / "Desktop/b.txt", "old");
    const struct {
        std::vector<std::string> items;
        std::string dest;
        std::string error;
    } cases[] = {
        {{"~/Documents/X"}, "~/Documents/X/sub", "Uma pasta não pode ir para dentro dela mesma."},
        {{"~/Documents/X"}, "~/Documents/X", "Uma pasta não pode ir para dentro dela mesma."},
        {{"~/Documents/a.txt", "~/Documents/b.txt"}, "~/Desktop", "exists:b.txt"},
        {{"~/Documents/a.txt", "~/Documents/falta.txt"},
         "~/Desktop",
         (docs / "falta.txt").string() + " não existe."},
        {{"~/Documents/a.txt", "/etc/passwd"},
         "~/Desktop",
         "O Tovel não pode mexer em /etc/passwd: fica fora das suas pastas."},
    };
    for (const auto& c : cases) {
        const Changes done = transfer(c.items, c.dest, false, false, {});
        EXPECT_EQ(done.error, c.error) << c.dest;
        EXPECT_TRUE(done.undo.empty());
        EXPECT_TRUE(fs::exists(docs / "a.txt")) << c.dest;
        EXPECT_TRUE(fs::exists(docs / "X/sub"));
    }
    // An item already in the destination is dropped without a record.
    const Changes own = transfer({"~/Documents/a.txt"}, "~/Documents", false, false, {});
    EXPECT_FALSE(own.error);
    EXPECT_TRUE(own.undo.empty());
    EXPECT_EQ(test::read_file(home / "Desktop/b.txt"), "old");
}

TEST_F(PcChanges, TransferMakesTheDestinationAndTrashesWhatItReplaces) {
    const Changes empty = transfer({}, "~/Documents/Nova/Pasta", false, false, {});
    EXPECT_FALSE(empty.error);
    EXPECT_EQ(empty.undo, (std::vector<Undo>{Undo::created(docs / "Nova"),
                                             Undo::created(docs / "Nova/Pasta")}));
    touch(docs / "a.txt", "new");
    touch(docs / "b.txt");
    touch(home / "Desktop/a.txt", "old");
    const Changes moved_two =
        transfer({"~/Documents/a.txt", "~/Documents/b.txt"}, "~/Desktop", true, false, {});
    ASSERT_FALSE(moved_two.error) << *moved_two.error;
    EXPECT_EQ(moved_two.undo, (std::vector<Undo>{Undo::trashed(home / "Desktop/a.txt"),
                                                 moved(docs / "a.txt", home / "Desktop/a.txt"),
                                                 moved(docs / "b.txt", home / "Desktop/b.txt")}));
    EXPECT_EQ(test::read_file(home / "Desktop/a.txt"), "new");
    EXPECT_EQ(gio_trash_view(), (std::vector<std::string>{(home / "Desktop/a.txt").string()}));

    fs::create_directories(docs / "F/in");
    touch(docs / "F/in/n.txt", "n");
    const Changes copied = transfer({"~/Documents/F"}, "~/Desktop", false, true, {});
    ASSERT_FALSE(copied.error) << *copied.error;
    EXPECT_EQ(copied.undo, (std::vector<Undo>{Undo::copied(home / "Desktop/F")}));
    EXPECT_EQ(test::read_file(home / "Desktop/F/in/n.txt"), "n");
    EXPECT_TRUE(fs::exists(docs / "F/in/n.txt"));
}

TEST_F(PcChanges, RenameRefusesBadNamesAndTrashesAReplacedTarget) {
    touch(docs / "nota.txt", "nota");
    for (const char* bad :
         {"a/b", "a:b", "diz \"oi\"", "", "   ", ".", "..", " . . ", "x|y", "a\\b"}) {
        const Changes done = rename_item("~/Documents/nota.txt", bad, false, {});
        const std::string trimmed(trim_blanks(bad));
        EXPECT_EQ(done.error, "\"" + trimmed + "\" não pode ser nome de arquivo.") << bad;
    }
    EXPECT_EQ(test::list_dir(docs), (std::vector<std::string>{"nota.txt"}));
    EXPECT_EQ(rename_item("~/Documents/falta.txt", "b", false, {}).error,
              (docs / "falta.txt").string() + " não existe.");

    const Changes renamed =
        rename_item("~/Documents/nota.txt", " Relatório final.docx ", false, {});
    ASSERT_FALSE(renamed.error) << *renamed.error;
    EXPECT_EQ(renamed.undo,
              (std::vector<Undo>{moved(docs / "nota.txt", docs / "Relatório final.docx")}));

    // Names that differ in case only are two names here: an ordinary rename.
    touch(docs / "caso.txt");
    const Changes cased = rename_item("~/Documents/caso.txt", "Caso.txt", false, {});
    EXPECT_EQ(cased.undo, (std::vector<Undo>{moved(docs / "caso.txt", docs / "Caso.txt")}));
    EXPECT_TRUE(undo_changes(cased.undo, {}).empty());
    EXPECT_EQ(test::list_dir(docs), (std::vector<std::string>{"Relatório final.docx", "caso.txt"}));

    touch(docs / "velho.txt", "velho");
    touch(docs / "novo.txt", "novo");
    EXPECT_EQ(rename_item("~/Documents/novo.txt", "velho.txt", false, {}).error,
              "exists:velho.txt");
    const Changes replaced = rename_item("~/Documents/novo.txt", "velho.txt", true, {});
    EXPECT_EQ(replaced.undo, (std::vector<Undo>{Undo::trashed(docs / "velho.txt"),
                                                moved(docs / "novo.txt", docs / "velho.txt")}));
    EXPECT_EQ(test::read_file(docs / "velho.txt"), "novo");
    // The user folder renamed would land outside the user's folders.
    EXPECT_EQ(rename_item("~", "outra", false, {}).error,
              "O Tovel não pode mexer em " + (home.parent_path() / "outra").string() +
                  ": fica fora das suas pastas.");
}

TEST_F(PcChanges, TrashSkipsVanishedItemsAndGuardsEveryItemFirst) {
    touch(docs / "a.txt");
    touch(docs / "c.txt");
    const Changes refused = trash_items({"~/Documents/a.txt", "/etc/hosts"}, {});
    EXPECT_EQ(refused.error, "O Tovel não pode mexer em /etc/hosts: fica fora das suas pastas.");
    EXPECT_TRUE(fs::exists(docs / "a.txt"));
    const Changes sent =
        trash_items({"~/Documents/a.txt", "~/Documents/b.txt", "~/Documents/c.txt"}, {});
    ASSERT_FALSE(sent.error) << *sent.error;
    EXPECT_EQ(sent.undo,
              (std::vector<Undo>{Undo::trashed(docs / "a.txt"), Undo::trashed(docs / "c.txt")}));
    EXPECT_EQ(gio_trash_view(),
              (std::vector<std::string>{(docs / "a.txt").string(), (docs / "c.txt").string()}));
    EXPECT_EQ(test::list_dir(docs), std::vector<std::string>{});
}

// ---- undoing

TEST_F(PcChanges, UndoPutsEverythingBackLastFirst) {
    touch(docs / "X/x.txt", "x");
    touch(docs / "T", "old");
    touch(docs / "S", "new");
    std::vector<Undo> all = transfer({"~/Documents/X"}, "~/Documents/D", false, false, {}).undo;
    const Changes replaced = rename_item("~/Documents/S", "T", true, {});
    all.insert(all.end(), replaced.undo.begin(), replaced.undo.end());
    const Changes copied = transfer({"~/Documents/T"}, "~/Desktop", false, true, {});
    all.insert(all.end(), copied.undo.begin(), copied.undo.end());
    ASSERT_EQ(all.size(), 6u);

    EXPECT_EQ(undo_changes(all, {}), std::vector<std::string>{});
    EXPECT_EQ(test::read_file(docs / "X/x.txt"), "x");
    EXPECT_EQ(test::read_file(docs / "S"), "new");
    EXPECT_EQ(test::read_file(docs / "T"), "old");
    EXPECT_FALSE(fs::exists(docs / "D"));
    EXPECT_EQ(test::list_dir(docs), (std::vector<std::string>{"S", "T", "X"}));
    EXPECT_EQ(test::list_dir(home), (std::vector<std::string>{"Documents"}));
    // The copy went to the trash, the old T came out of it.
    EXPECT_EQ(gio_trash_view(), (std::vector<std::string>{(home / "Desktop/T").string()}));

    // Again: the moved and trashed items are back, the folder and copy gone.
    EXPECT_EQ(undo_changes(all, {}),
              (std::vector<std::string>{docs.string() + "/S já está de volta.",
                                        docs.string() + "/T já está de volta.",
                                        docs.string() + "/X já está de volta."}));
}

TEST_F(PcChanges, UndoLeavesAFolderTheUserFilledAndTellsWhatItCouldNotDo) {
    touch(docs / "X");
    const Changes done = transfer({"~/Documents/X"}, "~/Documents/D", false, false, {});
    touch(docs / "D/meu.txt");
    EXPECT_EQ(
        undo_changes(done.undo, {}),
        (std::vector<std::string>{(docs / "D").string() + " não está vazia: ficou como está."}));
    EXPECT_TRUE(fs::exists(docs / "X"));

    core::set_english_ui(true);
    touch(docs / "gone.txt");
    const Changes sent = trash_items({"~/Documents/gone.txt"}, {});
    fs::remove_all(home_trash() / "files");  // the trash emptied
    EXPECT_EQ(undo_changes(sent.undo, {}),
              (std::vector<std::string>{(docs / "gone.txt").string() +
                                        " isn't in the Recycle Bin any more."}));
    core::set_english_ui(false);
}

TEST_F(PcChanges, UndoRestoresTheNewestDeletionAndRemakesTheParent) {
    touch(docs / "P/dup.txt", "first");
    const Changes first = trash_items({"~/Documents/P/dup.txt"}, {});
    touch(docs / "P/dup.txt", "second");
    const Changes second = trash_items({"~/Documents/P/dup.txt"}, {});
    ASSERT_EQ(trashed_names().size(), 2u);
    // Both went within a second: the first deletion made older by hand.
    std::error_code ec;
    const auto items = files::trashed_items(home_trash(), ec);
    ASSERT_TRUE(items);
    for (const auto& item : *items)
        if (test::read_file(item.data) == "first") {
            std::string index = test::read_file(item.info);
            index.replace(index.find("DeletionDate=") + 13, 4, "1999");
            test::write_file(item.info, index);
        }
    fs::remove(docs / "P");
    EXPECT_EQ(undo_changes(first.undo, {}), std::vector<std::string>{});
    EXPECT_EQ(test::read_file(docs / "P/dup.txt"), "second");
    EXPECT_EQ(gio_trash_view(), (std::vector<std::string>{(docs / "P/dup.txt").string()}));

    // Malformed and unreadable index files are passed over.
    fs::remove(docs / "P/dup.txt");
    test::write_file(home_trash() / "info/bad.trashinfo", "Path=" + (docs / "P/dup.txt").string());
    test::write_file(home_trash() / "files/bad", "bad");
    EXPECT_EQ(undo_changes(second.undo, {}), std::vector<std::string>{});
    EXPECT_EQ(test::read_file(docs / "P/dup.txt"), "first");
}

TEST_F(PcChanges, UndoGuardsForgedRecordsAndTrashesAWrittenFile) {
    touch(docs / "mine.txt", "mine");
    // A forged history: the user's file "moved back" into /etc, and a file
    // of /etc "moved back" into the user's folder.
    const std::vector<Undo> forged{moved("/etc/tovel-forged", docs / "mine.txt"),
                                   moved(docs / "stolen", "/etc/tovel-forged-2")};
    EXPECT_EQ(undo_changes(forged, {}),
              (std::vector<std::string>{
                  "O Tovel não pode mexer em /etc/tovel-forged-2: fica fora das suas pastas.",
                  "O Tovel não pode mexer em /etc/tovel-forged: fica fora das suas pastas."}));
    EXPECT_EQ(test::read_file(docs / "mine.txt"), "mine");
    EXPECT_FALSE(fs::exists("/etc/tovel-forged"));

    // A "created" record that names a file (a written document) trashes it.
    EXPECT_EQ(undo_changes({Undo::created(docs / "mine.txt")}, {}), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(docs / "mine.txt"));
    EXPECT_EQ(gio_trash_view(), (std::vector<std::string>{(docs / "mine.txt").string()}));
}

// ---- failures midway, and other file systems

core::Reply run(const std::vector<core::CommandSpec>& rows, const std::string& command, Json args) {
    auto answered = std::make_shared<std::promise<core::Reply>>();
    auto future = answered->get_future();
    bool found = false;
    for (const auto& row : rows)
        if (row.name == command) {
            found = true;
            row.handler(test::call(command, std::move(args)),
                        [answered](core::Reply r) { answered->set_value(std::move(r)); });
        }
    if (!found || future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        return std::unexpected(std::string("no answer"));
    return future.get();
}

TEST_F(PcChanges, ACommandFailingMidwayAnswersTheRecordsOfWhatItDid) {
    world.set([](settings::Settings& s) { s.pcActions = true; });
    asio::thread_pool pool(1);
    const auto rows = change_command_rows(world.services, pool);
    for (const char* name : {"a", "b", "c", "d"}) touch(docs / name, name);
    files::inject_fault_for_test(
        {files::Op::rename, "/Documents/c", std::make_error_code(std::errc::permission_denied)});
    const core::Reply failed =
        run(rows, "pc_transfer",
            {{"items", {"~/Documents/a", "~/Documents/b", "~/Documents/c", "~/Documents/d"}},
             {"dest", "~/Desktop/Novo"},
             {"replace", false},
             {"copy", false}});
    ASSERT_FALSE(failed);
    auto packed = core::unpack_error(failed.error());
    ASSERT_TRUE(packed) << failed.error();
    EXPECT_EQ(packed->text, (docs / "c").string() + ": Permission denied (os error 13)");
    EXPECT_EQ(core::error_text(failed.error()), packed->text);
    auto records = read_undo_list(packed->data["undo"]);
    ASSERT_TRUE(records);
    EXPECT_EQ(*records, (std::vector<Undo>{Undo::created(home / "Desktop"),
                                           Undo::created(home / "Desktop/Novo"),
                                           moved(docs / "a", home / "Desktop/Novo/a"),
                                           moved(docs / "b", home / "Desktop/Novo/b")}));
    // The pages hand them back, PC actions switched off meanwhile.
    world.set([](settings::Settings& s) { s.pcActions = false; });
    const core::Reply undone = run(rows, "pc_undo", {{"records", packed->data["undo"]}});
    ASSERT_TRUE(undone) << undone.error();
    EXPECT_EQ(*undone, Json::array());
    EXPECT_EQ(test::list_dir(docs), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_FALSE(fs::exists(home / "Desktop"));

    // A failure before any change is the plain text; bad records the argument error.
    world.set([](settings::Settings& s) { s.pcActions = true; });
    EXPECT_EQ(run(rows, "pc_trash", {{"items", Json::array({"/etc/hosts"})}}).error(),
              "O Tovel não pode mexer em /etc/hosts: fica fora das suas pastas.");
    EXPECT_EQ(run(rows, "pc_undo", {{"records", Json::parse(R"([{"kind":"moved"}])")}}).error(),
              "invalid args `records` for command `pc_undo`: a moved record needs `from` and `to`");
    EXPECT_EQ(run(rows, "pc_trash", {{"items", "a"}}).error(),
              "invalid args `items` for command `pc_trash`: expected a sequence");
    pool.join();
}

TEST_F(PcChanges, BetweenFileSystemsAFolderIsCopiedAndTrashedAFileCopiedAndDeleted) {
    // The seam's fault stands for another file system anywhere.
    touch(docs / "F/in/n.txt", "n");
    touch(docs / "f.txt", "f");
    files::inject_fault_for_test(
        {files::Op::rename, "/Documents/", std::make_error_code(std::errc::cross_device_link)});
    EXPECT_EQ(move_path(docs / "F", home / "F"), std::nullopt);
    EXPECT_EQ(move_path(docs / "f.txt", home / "f.txt"), std::nullopt);
    EXPECT_EQ(test::read_file(home / "F/in/n.txt"), "n");
    EXPECT_EQ(test::read_file(home / "f.txt"), "f");
    EXPECT_EQ(test::list_dir(docs), std::vector<std::string>{});
    EXPECT_EQ(gio_trash_view(), (std::vector<std::string>{(docs / "F").string()}));
    // Out of the trash the same way: copied back, then gone from the trash.
    files::inject_fault_for_test(
        {files::Op::rename, "/Trash/files/", std::make_error_code(std::errc::cross_device_link)});
    EXPECT_EQ(undo_changes({Undo::trashed(docs / "F")}, {}), std::vector<std::string>{});
    EXPECT_EQ(test::read_file(docs / "F/in/n.txt"), "n");
    EXPECT_EQ(gio_trash_view(), std::vector<std::string>{});
    files::clear_faults_for_test();
    fs::remove_all(docs / "F");

    // A real one: /dev/shm is memory, whose mount has no trash.
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
    const fs::path shm = fs::path("/dev/shm") / trash_root().filename();
    fs::create_directories(shm);
    EXPECT_EQ(move_path(home / "F", shm / "F"), std::nullopt);
    EXPECT_EQ(move_path(home / "f.txt", shm / "f.txt"), std::nullopt);
    EXPECT_EQ(test::read_file(shm / "F/in/n.txt"), "n");
    EXPECT_EQ(test::read_file(shm / "f.txt"), "f");
    EXPECT_EQ(test::list_dir(home), (std::vector<std::string>{"Documents"}));
    EXPECT_EQ(gio_trash_view(), (std::vector<std::string>{(home / "F").string()}));
    // Back from it: the file comes home; the folder is copied, but its source
    // can't go to a trash there, and is never deleted instead.
    EXPECT_EQ(move_path(shm / "f.txt", home / "f.txt"), std::nullopt);
    EXPECT_FALSE(fs::exists(shm / "f.txt"));
    EXPECT_EQ(move_path(shm / "F", home / "F"),
              "Não deu para mandar " + (shm / "F").string() + " para a Lixeira (15).");
    EXPECT_EQ(test::read_file(home / "F/in/n.txt"), "n");
    EXPECT_TRUE(fs::exists(shm / "F/in/n.txt"));
    EXPECT_EQ(files::trash_for(shm / "F"), std::nullopt);
    fs::remove_all(shm);
}

}  // namespace
}  // namespace tovel::pc
