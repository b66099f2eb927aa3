#include "core/migrate.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "core/log.h"
#include "platform/files.h"
#include "support/temp_env.h"

namespace tovel::core {
namespace {

namespace fs = std::filesystem;
namespace files = platform::files;

// Every file below the folder as "relative/path=content", links as "path->".
std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> out;
    std::error_code ec;
    if (!fs::exists(root, ec)) return {"(none)"};
    if (!fs::is_directory(root, ec)) return {"(file)"};
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string rel = fs::relative(it->path(), root).string();
        if (it->is_symlink())
            out.push_back(rel + "->");
        else if (it->is_regular_file())
            out.push_back(rel + "=" + test::read_file(it->path()));
        else if (fs::is_empty(it->path()))
            out.push_back(rel + "/");
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size())
        s.replace(p, from.size(), to);
    return s;
}

TEST(CopyFormerFolders, TableOfStartingStates) {
    using Tree = std::vector<std::string>;
    struct Case {
        std::string name;
        std::function<void(const test::TempEnv&)> setup;
        Tree roaming, local;  // the new folders afterwards
        std::string err;      // {R}, {L}: the former roaming and local folders
    };
    auto put = [](const fs::path& p, const std::string& s) { test::write_file(p, s); };
    auto former = [&](const test::TempEnv& e) {
        put(e.appdata() / "Bramel" / "settings.json", "{}");
        const fs::path l = e.localappdata() / "Bramel";
        put(l / "bramel.log", "old log");
        put(l / "Bramel.log", "capital");
        put(l / "bramel-hook", "hook 11 bytes");
        put(l / "bramel-hook.exe", "hook");
        put(l / "bramel-hoo", "ten bytes");
        put(l / "EBWebView" / "Default" / "Cookies", "web");
        put(l / "inbox" / "bramel.log", "nested");
        put(l / "inbox" / "EBWebView", "nested web view file");
        fs::create_directories(l / "empty");
        fs::create_symlink(l / "bramel.log", l / "link-to-file");
        fs::create_symlink(l / "inbox", l / "link-to-folder");
    };
    const Tree local_after = {"Bramel.log=capital", "bramel-hoo=ten bytes", "empty/",
                              "inbox/tovel-old.log=nested", "tovel-old.log=old log"};
    const Case cases[] = {
        {"first start after the rename",
         former,
         {"settings.json={}"},
         local_after,
         "[tovel] moved 1 files over from the old {R} folder\n"
         "[tovel] moved 4 files over from the old {L} folder\n"},
        {"a new roaming folder is kept as it is",
         [&](const test::TempEnv& e) {
             former(e);
             put(e.appdata() / "Tovel" / "settings.json", "new");
             put(e.appdata() / "Bramel" / "newer.json", "newer");
         },
         {"settings.json=new"},
         local_after,
         "[tovel] moved 4 files over from the old {L} folder\n"},
        {"nothing to copy", [](const test::TempEnv&) {}, {"(none)"}, {"(none)"}, ""},
        {"former folders that are a link and a file",
         [&](const test::TempEnv& e) {
             put(e.root() / "elsewhere" / "settings.json", "{}");
             fs::create_directory_symlink(e.root() / "elsewhere", e.appdata() / "Bramel");
             put(e.localappdata() / "Bramel", "a file");
         },
         {"(none)"},
         {"(none)"},
         ""},
        {"an empty former folder",
         [](const test::TempEnv& e) { fs::create_directories(e.appdata() / "Bramel"); },
         {},
         {"(none)"},
         "[tovel] moved 0 files over from the old {R} folder\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempEnv env;
        c.setup(env);
        const Tree roaming_before = tree(env.appdata() / "Bramel"),
                   local_before = tree(env.localappdata() / "Bramel");
        std::ostringstream err;
        copy_former_folders(err);
        EXPECT_EQ(tree(data_dir()), c.roaming);
        EXPECT_EQ(tree(local_dir()), c.local);
        EXPECT_EQ(err.str(),
                  replace_all(replace_all(c.err, "{R}", (env.appdata() / "Bramel").string()), "{L}",
                              (env.localappdata() / "Bramel").string()));
        // The former folders are never changed.
        EXPECT_EQ(tree(env.appdata() / "Bramel"), roaming_before);
        EXPECT_EQ(tree(env.localappdata() / "Bramel"), local_before);
    }
}

TEST(CopyFormerFolders, AnUnreadableSourceIsReportedAndNothingCounted) {
    struct Case {
        files::Op op;
        std::string path;
    };
    for (const Case& c :
         {Case{files::Op::list, "roaming/Bramel"}, Case{files::Op::copy, "b.txt"}}) {
        test::TempEnv env;
        test::write_file(env.appdata() / "Bramel" / "a" / "b.txt", "x");
        files::inject_fault_for_test(
            {c.op, c.path, std::make_error_code(std::errc::permission_denied)});
        std::ostringstream err;
        copy_former_folders(err);
        files::clear_faults_for_test();
        EXPECT_EQ(err.str(), "[tovel] could not copy " + (env.appdata() / "Bramel").string() +
                                 ": Permission denied (os error 13)\n");
        EXPECT_EQ(err.str().find("moved"), std::string::npos);
        // A source that cannot even be listed leaves no empty new folder behind.
        EXPECT_EQ(fs::exists(data_dir()), c.op == files::Op::copy);
    }
}

TEST(CopyFolderTree, CarriesTheLastWriteTime) {
    test::TempEnv env;
    const fs::path src = env.root() / "src";
    test::write_file(src / "f.txt", "x");
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    fs::last_write_time(src / "f.txt", old);
    auto n = copy_folder_tree(src, env.root() / "dst");
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 1u);
    EXPECT_EQ(fs::last_write_time(env.root() / "dst" / "f.txt"), old);
}

}  // namespace
}  // namespace tovel::core
