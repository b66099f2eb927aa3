#include "pc/pc_files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "pc/testing.h"
#include "support/commands.h"

namespace tovel::pc {
namespace {

namespace fs = std::filesystem;
using testing::error_of;
using testing::PcWorld;

std::vector<std::string> names(const std::vector<FileEntry>& entries) {
    std::vector<std::string> out;
    for (const FileEntry& e : entries) out.push_back(e.name);
    return out;
}

void touch(const fs::path& file) { test::write_file(file, "x"); }

// Empty files f0 … f{count-1} in the folder, made with bare system calls: tens of
// thousands of them through the streams cost a minute under the sanitizers.
void touch_many(const fs::path& dir, int count) {
    fs::create_directories(dir);
    for (int i = 0; i < count; ++i) {
        const std::string path = (dir / ("f" + std::to_string(i))).string();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << path;
        ::close(fd);
    }
}

TEST(PcList, ShowsVisibleEntriesFoldersFirstInNameOrder) {
    PcWorld world;
    const fs::path dir = fs::canonical(world.env->root() / "home") / "Pasta";
    for (const char* name : {"desktop.ini", "Thumbs.db", "NTUSER.DAT", ".gitignore", "segredo.txt",
                             "ab", "a", "relatório", "Relatório", "b.txt"})
        touch(dir / name);
    fs::create_directories(dir / "Zeta");
    fs::create_directories(dir / "alfa");
    test::write_file(dir / ".hidden", "segredo.txt\n");
    fs::create_symlink(dir / "alfa", dir / "link");
    ::utimensat(
        AT_FDCWD, (dir / "b.txt").c_str(),
        std::array<timespec, 2>{timespec{0, 0}, timespec{1'700'000'000, 987'654'321}}.data(), 0);

    auto listed = list_folder("~/Pasta", {});
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(names(*listed), (std::vector<std::string>{"alfa", "link", "Zeta", "a", "ab", "b.txt",
                                                        "Relatório", "relatório"}));
    const core::Json b = entry_json((*listed)[5]);
    EXPECT_EQ(b.dump(), R"({"name":"b.txt","path":")" + (dir / "b.txt").string() +
                            R"(","dir":false,"size":1,"modified":1700000000987})");
    EXPECT_TRUE((*listed)[1].dir);  // a link to a folder counts as one
    EXPECT_EQ((*listed)[0].size, 0u);
}

TEST(PcList, KeepsTheFirst400FoldersFirst) {
    PcWorld world;
    const fs::path dir = world.env->root() / "home" / "Muitos";
    for (int i = 0; i < 450; ++i) touch(dir / ("f" + std::to_string(1000 + i)));
    for (int i = 0; i < 10; ++i) fs::create_directories(dir / ("d" + std::to_string(i)));
    auto listed = list_folder("~/Muitos", {});
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 400u);
    EXPECT_EQ((*listed)[9].name, "d9");
    EXPECT_EQ((*listed)[10].name, "f1000");
    EXPECT_EQ(listed->back().name, "f1389");
}

TEST(PcList, ErrorsNameThePath) {
    PcWorld world;
    const fs::path home = fs::canonical(world.env->root() / "home");
    touch(home / "nota.txt");
    EXPECT_EQ(error_of(list_folder("~/nota.txt", {})),
              (home / "nota.txt").string() + ": Not a directory (os error 20)");
    EXPECT_EQ(error_of(list_folder("~/falta", {})),
              (home / "falta").string() + ": No such file or directory (os error 2)");
    EXPECT_EQ(error_of(list_folder("/etc", {"/"})),
              "O Tovel não pode mexer em /etc: fica fora das suas pastas.");
}

TEST(PcFind, MatchesNamesAsTextDownToItsDepth) {
    PcWorld world;
    const fs::path home = fs::canonical(world.env->root() / "home");
    touch(home / "Docs" / "Relatório.pdf");
    touch(home / "Docs" / "a*b.txt");
    touch(home / "Docs" / "axb.txt");
    // Seven levels below the root is found, eight is not.
    fs::path deep = home / "n1" / "n2" / "n3" / "n4" / "n5" / "n6";
    touch(deep / "pdf-7.txt");
    touch(deep / "n7" / "pdf-8.txt");
    for (const char* skipped : {".git", "node_modules", "target", "AppData", ".config", ".cache"})
        touch(home / skipped / "pdf-dentro.txt");
    fs::create_directories(world.env->root() / "fora");
    touch(world.env->root() / "fora" / "pdf-link.txt");
    fs::create_symlink(world.env->root() / "fora", home / "atalho");
    touch(home / ".pdf-oculto");

    auto found = find_files("~", "  PDF ", {});
    ASSERT_TRUE(found) << found.error();
    std::vector<std::string> got = names(*found);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"Relatório.pdf", "pdf-7.txt"}));

    auto star = find_files("~/Docs", "*", {});
    ASSERT_TRUE(star);
    EXPECT_EQ(names(*star), std::vector<std::string>{"a*b.txt"});
    EXPECT_EQ(error_of(find_files("~", " \t", {})), "Nada para procurar.");
}

TEST(PcFind, StopsAtItsBounds) {
    PcWorld world;
    const fs::path home = world.env->root() / "home";
    // A matching folder is given and searched further.
    fs::create_directories(home / "alvo");
    for (int i = 0; i < 150; ++i) touch(home / "alvo" / ("alvo-" + std::to_string(i)));
    auto found = find_files("~", "alvo", {});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), 100u);
    EXPECT_EQ(found->front().name, "alvo");

    // 60,000 entries looked at and no more: the root's are all read before
    // its one folder, whose only entry is the 60,000th and then the 60,001st.
    const fs::path many = home / "muitos";
    touch_many(many, 59'998);
    touch(many / "sub" / "achado");
    auto last = find_files("~/muitos", "achado", {});
    ASSERT_TRUE(last);
    EXPECT_EQ(last->size(), 1u);
    touch(many / "f-mais");
    auto past = find_files("~/muitos", "achado", {});
    ASSERT_TRUE(past);
    EXPECT_TRUE(past->empty());
}

TEST(PcFileCommands, GatedAndArgumentsChecked) {
    PcWorld world;
    touch(world.env->root() / "home" / "x.txt");
    asio::thread_pool pool(1);
    const auto rows = file_command_rows(world.services, pool);
    EXPECT_EQ(error_of(test::invoke(rows, "pc_list", {{"path", 5}})),
              "invalid args `path` for command `pc_list`: invalid type: integer `5`, expected a "
              "string");
    EXPECT_EQ(error_of(test::invoke(rows, "pc_list", {{"path", "~"}})),
              "Ligue antes as Ações no PC nas Configurações.");
    EXPECT_EQ(error_of(test::invoke(rows, "pc_find", {{"root", "~"}})),
              "command pc_find missing required key pattern");
    world.set([](settings::Settings& s) { s.pcActions = true; });
    std::promise<core::Reply> answered;
    for (const auto& row : rows)
        if (row.name == "pc_find")
            row.handler(test::call("pc_find", {{"root", "~"}, {"pattern", "X"}}),
                        [&](core::Reply r) { answered.set_value(std::move(r)); });
    auto future = answered.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const core::Reply reply = future.get();
    ASSERT_TRUE(reply) << reply.error();
    ASSERT_EQ(reply->size(), 1u);
    EXPECT_EQ((*reply)[0]["name"], "x.txt");
    pool.join();
}

}  // namespace
}  // namespace tovel::pc
