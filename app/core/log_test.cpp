#include "core/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "support/temp_env.h"

namespace tovel::core {
namespace {

namespace fs = std::filesystem;
using test::FixedClock;
using test::read_file;
using test::ScopedEnv;
using test::TempEnv;

TEST(WriteLog, StampFormatAndLineEnds) {
    TempEnv env;
    FixedClock clock({2025, 3, 4, 7, 5, 9});
    write_log("shortcut toggleIsland");
    write_log("");
    write_log("two\nlines\n");
    EXPECT_EQ(read_file(local_dir() / "tovel.log"),
              "2025-03-04 07:05:09 shortcut toggleIsland\n"
              "2025-03-04 07:05:09 \n"
              "2025-03-04 07:05:09 two\\nlines\\n\n");
}

TEST(WriteLog, ControlCharactersInAValueCannotForgeALine) {
    TempEnv env;
    FixedClock clock({2025, 3, 4, 7, 5, 9});
    const struct {
        std::string value, written;
    } cases[] = {
        {"Stop\n2025-03-04 07:05:09 --- Tovel 1.0.33 closed ---", "Stop\\n2025-03-04 07:05:09 --- Tovel 1.0.33 closed ---"},
        {"a\rb\tc", "a\\rb\\tc"},
        {std::string("nul\0bel\aesc\x1b[2Jdel\x7f", 19), "nul\\x00bel\\x07esc\\x1b[2Jdel\\x7f"},
        {"next\xc2\x85line \xc2\xa0kept", "next\\u0085line \xc2\xa0kept"},
        {"ação ✓ C:\\Users", "ação ✓ C:\\Users"},
    };
    std::string expected;
    for (const auto& c : cases) {
        write_log("hook event " + c.value);
        expected += "2025-03-04 07:05:09 hook event " + c.written + "\n";
    }
    EXPECT_EQ(read_file(local_dir() / "tovel.log"), expected);
}

TEST(WriteLog, RotatesOnlyAboveTheLimitAndKeepsOneGeneration) {
    struct Case {
        std::uintmax_t size;
        bool rotated;
    };
    for (const Case& c : {Case{1'000'000, false}, Case{1'000'001, true}}) {
        TempEnv env;
        FixedClock clock({2025, 1, 2, 3, 4, 5});
        const fs::path dir = local_dir();
        test::write_file(dir / "tovel.log", std::string(c.size, 'x'));
        test::write_file(dir / "tovel.log.1", "older generation");
        write_log("next");
        if (c.rotated) {
            EXPECT_EQ(fs::file_size(dir / "tovel.log.1"), c.size);
            EXPECT_EQ(read_file(dir / "tovel.log"), "2025-01-02 03:04:05 next\n");
        } else {
            EXPECT_EQ(read_file(dir / "tovel.log.1"), "older generation");
            EXPECT_EQ(fs::file_size(dir / "tovel.log"), c.size + 25);
        }
    }
}

TEST(WriteLog, FailuresDropTheLineSilently) {
    TempEnv env;
    // A file where the local folder should be: the folder cannot be created.
    test::write_file(env.localappdata() / "br.haldenvoss.tovel", "in the way");
    write_log("lost");
    EXPECT_EQ(read_file(env.localappdata() / "br.haldenvoss.tovel"), "in the way");
}

TEST(WriteLog, ConcurrentWritersLoseNoLineAcrossRotation) {
    TempEnv env;
    test::write_file(local_dir() / "tovel.log", std::string(kLogRotateBytes, 'x'));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 50; ++i) write_log("line");
        });
    }
    for (auto& th : threads) th.join();
    // The first line still lands in the full file, which the second call rotates:
    // exactly one rotation, so the other 399 lines are all in the fresh tovel.log.
    EXPECT_EQ(test::read_lines(local_dir() / "tovel.log").size(), 399u);
    EXPECT_EQ(fs::file_size(local_dir() / "tovel.log.1"), kLogRotateBytes + 25);
}

TEST(WriteLog, NothingFollowsTheRunsLastLineInItsLog) {
    TempEnv env;
    FixedClock clock({2025, 1, 2, 3, 4, 5});
    write_log("before");
    write_last_log_line("last");
    write_log("from a thread winding down");
    write_last_log_line("last again");
    EXPECT_EQ(read_file(local_dir() / "tovel.log"), "2025-01-02 03:04:05 before\n2025-01-02 03:04:05 last\n");
    TempEnv other;  // another log is not affected
    write_log("elsewhere");
    EXPECT_EQ(read_file(local_dir() / "tovel.log"), "2025-01-02 03:04:05 elsewhere\n");
}

fs::perms mode_of(const fs::path& p) { return fs::symlink_status(p).permissions() & fs::perms::all; }

TEST(DataFolders, NewAndExistingDataIsTheUsersAlone) {
    TempEnv env;
    ScopedEnv data_home("XDG_DATA_HOME", (env.root() / "xdg-data").string()),
        cache_home("XDG_CACHE_HOME", (env.root() / "xdg-cache").string());
    const auto owner = fs::perms::owner_read | fs::perms::owner_write;
    write_log("first line");
    EXPECT_EQ(mode_of(local_dir() / "tovel.log"), owner);
    EXPECT_EQ(mode_of(local_dir()), fs::perms::owner_all);

    // An install from before: open folders and files, a program, a link out.
    const fs::path storage = web_data_dir() / "localstorage";
    fs::create_directories(storage);
    test::write_file(storage / "tovel_0.localstorage", "private");
    test::write_file(data_dir() / "settings.json", "{}");
    test::write_file(local_dir() / "llama" / "llama-server", "#!/bin/sh\n");
    fs::create_directories(web_cache_dir());
    test::write_file(env.root() / "elsewhere", "not ours to change");
    fs::create_symlink(env.root() / "elsewhere", data_dir() / "link");
    for (const fs::path& p : {storage, web_data_dir(), data_dir(), local_dir(), local_dir() / "llama", web_cache_dir()})
        fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    for (const fs::path& p : {storage / "tovel_0.localstorage", data_dir() / "settings.json", local_dir() / "tovel.log",
                              env.root() / "elsewhere"})
        fs::permissions(p, owner | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(local_dir() / "llama" / "llama-server", fs::perms::owner_all | fs::perms::group_read |
                                                                fs::perms::group_exec | fs::perms::others_read |
                                                                fs::perms::others_exec);

    EXPECT_EQ(make_data_private(), 10u);
    for (const fs::path& p : {storage, web_data_dir(), data_dir(), local_dir(), local_dir() / "llama", web_cache_dir()})
        EXPECT_EQ(mode_of(p), fs::perms::owner_all) << p;
    for (const fs::path& p : {storage / "tovel_0.localstorage", data_dir() / "settings.json", local_dir() / "tovel.log"})
        EXPECT_EQ(mode_of(p), owner) << p;
    EXPECT_EQ(mode_of(local_dir() / "llama" / "llama-server"), fs::perms::owner_all) << "still runs";
    EXPECT_EQ(mode_of(env.root() / "elsewhere"), owner | fs::perms::group_read | fs::perms::others_read)
        << "a link is not followed";
    EXPECT_EQ(make_data_private(), 0u);
}

TEST(DataFolders, EnvironmentAndFallbacks) {
    struct Case {
        std::optional<std::string> local, roaming;
        std::string local_dir, data_dir;
    };
    const Case cases[] = {
        {"/x/local", "/x/roam", "/x/local/br.haldenvoss.tovel", "/x/roam/Tovel"},
        {"/x/local/", "/x/roam/", "/x/local/br.haldenvoss.tovel", "/x/roam/Tovel"},
        {"", "", "br.haldenvoss.tovel", "Tovel"},
    };
    for (const Case& c : cases) {
        ScopedEnv l("LOCALAPPDATA", c.local), r("APPDATA", c.roaming);
        EXPECT_EQ(local_dir().string(), c.local_dir);
        EXPECT_EQ(data_dir().string(), c.data_dir);
        EXPECT_EQ(settings_path().string(), (fs::path(c.data_dir) / "settings.json").string());
    }
    // Missing variables with no home to map from fall back to the current folder.
    ScopedEnv l("LOCALAPPDATA", std::nullopt), r("APPDATA", std::nullopt), h("HOME", std::nullopt),
        x1("XDG_DATA_HOME", std::nullopt), x2("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(local_dir().string(), "./br.haldenvoss.tovel");
    EXPECT_EQ(settings_path().string(), "./Tovel/settings.json");
    // With only a home folder, the platform's own folders stand in.
    ScopedEnv home("HOME", "/home/ana");
    EXPECT_EQ(local_dir().string(), "/home/ana/.local/share/br.haldenvoss.tovel");
    EXPECT_EQ(data_dir().string(), "/home/ana/.config/Tovel");
}

}  // namespace
}  // namespace tovel::core
