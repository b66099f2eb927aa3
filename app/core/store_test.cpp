#include "core/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <thread>

#include "core/log.h"
#include "platform/files.h"
#include "support/other_user.h"
#include "support/temp_env.h"

namespace tovel::core {
namespace {

namespace fs = std::filesystem;
namespace files = platform::files;
using test::FixedClock;
using test::list_dir;
using test::read_file;
using test::read_lines;
using test::TempEnv;
using test::write_file;

struct FaultGuard {
    ~FaultGuard() { files::clear_faults_for_test(); }
};

TEST(WriteAtomic, CreatesFoldersAndLeavesNoTemporary) {
    TempEnv env;
    const fs::path target = env.root() / "a" / "b" / "notes.json";
    ASSERT_FALSE(write_atomic(target, "{\"n\":1}"));
    EXPECT_EQ(read_file(target), "{\"n\":1}");
    EXPECT_EQ(list_dir(target.parent_path()), std::vector<std::string>{"notes.json"});
    EXPECT_EQ(atomic_temp_path(target).filename().string(),
              "notes.json.tovel-" + std::to_string(::getpid()) + ".tmp");
}

TEST(WriteAtomic, AFailedStepKeepsTheOldTargetAndRemovesTheTemporary) {
    for (files::Op op : {files::Op::open_write, files::Op::write, files::Op::flush, files::Op::rename}) {
        TempEnv env;
        FaultGuard guard;
        const fs::path target = env.root() / "store.json";
        write_file(target, "old");
        files::inject_fault_for_test({op, "", std::make_error_code(std::errc::permission_denied)});
        auto err = write_json_file(target, "new");
        ASSERT_TRUE(err);
        EXPECT_EQ(*err, "Permission denied (os error 13)");
        EXPECT_EQ(read_file(target), "old");
        EXPECT_EQ(list_dir(env.root()), (std::vector<std::string>{"home", "local", "roaming", "store.json"}));
    }
}

struct FileState {
    unsigned mode;
    unsigned uid, gid;
};
FileState state_of(const fs::path& p) {
    struct ::stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return {static_cast<unsigned>(st.st_mode & 07777), st.st_uid, st.st_gid};
}

class Umask {
public:
    explicit Umask(::mode_t mask) : old_(::umask(mask)) {}
    ~Umask() { ::umask(old_); }

private:
    ::mode_t old_;
};

// What a replacing write keeps of the file it replaces, and how it goes
// through links, whatever the umask.
TEST(WriteAtomic, KeepsModeAndOwnerAndWritesThroughLinks) {
    const bool root = ::geteuid() == 0;
    const unsigned uid = root ? 4321 : ::geteuid();
    const unsigned gid = root ? 1234 : ::getegid();
    struct Case {
        const char* name;
        // Prepares the folders `a` and `b`; returns the path written and the file that gets the bytes.
        std::function<std::pair<fs::path, fs::path>(const fs::path& a, const fs::path& b)> setup;
        FileState after;
    };
    auto file = [](const fs::path& p, unsigned mode) {
        write_file(p, "old");
        ::chmod(p.c_str(), mode);
    };
    const Case cases[] = {
        {"a new file is the user's alone",
         [](const fs::path& a, const fs::path&) { return std::pair{a / "s.json", a / "s.json"}; },
         {0600, ::geteuid(), ::getegid()}},
        {"a private file stays private",
         [&](const fs::path& a, const fs::path&) {
             file(a / "s.json", 0600);
             return std::pair{a / "s.json", a / "s.json"};
         },
         {0600, ::geteuid(), ::getegid()}},
        {"a shared file stays shared",
         [&](const fs::path& a, const fs::path&) {
             file(a / "s.json", 0644);
             return std::pair{a / "s.json", a / "s.json"};
         },
         {0644, ::geteuid(), ::getegid()}},
        {"the owner and group stay",
         [&](const fs::path& a, const fs::path&) {
             file(a / "s.json", 0640);
             (void)::chown((a / "s.json").c_str(), uid, gid);
             return std::pair{a / "s.json", a / "s.json"};
         },
         {0640, uid, gid}},
        {"a link to a file in another folder",
         [&](const fs::path& a, const fs::path& b) {
             file(b / "real.json", 0600);
             fs::create_symlink(b / "real.json", a / "s.json");
             return std::pair{a / "s.json", b / "real.json"};
         },
         {0600, ::geteuid(), ::getegid()}},
        {"a chain of relative links",
         [&](const fs::path& a, const fs::path& b) {
             file(b / "real.json", 0640);
             fs::create_symlink("real.json", b / "second");
             fs::create_symlink("../b/second", a / "s.json");
             return std::pair{a / "s.json", b / "real.json"};
         },
         {0640, ::geteuid(), ::getegid()}},
        {"a link to nothing yet",
         [](const fs::path& a, const fs::path& b) {
             fs::create_symlink(b / "later.json", a / "s.json");
             return std::pair{a / "s.json", b / "later.json"};
         },
         {0600, ::geteuid(), ::getegid()}},
    };
    for (::mode_t mask : {022, 077}) {
        Umask umask(mask);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (mask == 022 ? ", umask 022" : ", umask 077"));
            TempEnv env;
            const fs::path a = env.root() / "a", b = env.root() / "b";
            fs::create_directories(a);
            fs::create_directories(b);
            const auto [target, real] = c.setup(a, b);
            const bool link = fs::is_symlink(target);
            const fs::path link_to = link ? fs::read_symlink(target) : fs::path();

            ASSERT_FALSE(write_atomic(target, "new"));
            EXPECT_EQ(read_file(real), "new");
            const FileState st = state_of(real);
            EXPECT_EQ(st.mode, c.after.mode);
            EXPECT_EQ(st.uid, c.after.uid);
            EXPECT_EQ(st.gid, c.after.gid);
            EXPECT_EQ(fs::is_symlink(target), link);
            if (link) {
                EXPECT_EQ(fs::read_symlink(target), link_to);
            }
            for (const fs::path& dir : {a, b}) {
                for (const auto& name : list_dir(dir)) {
                    EXPECT_EQ(name.find(".tovel-"), std::string::npos) << name;
                }
            }
        }
    }
}

// The protected-links rule: a link is written through only when no one else
// could have made or changed it; otherwise nothing is written and it is logged.
TEST(WriteAtomic, ALinkAnotherUserCouldHaveMadeIsNotFollowed) {
    TempEnv env;
    const fs::path keys = env.root() / "home" / ".ssh" / "authorized_keys";
    write_file(keys, "ssh-ed25519 AAAA me\n");
    struct Case {
        const char* name;
        std::function<fs::path()> plant;  // the settings path, with its link in place
        bool followed;
        bool needs_root = false;
    };
    const Case cases[] = {
        {"a link of the user's own in the user's folder",
         [&] {
             fs::create_directories(env.root() / "own");
             fs::create_symlink(keys, env.root() / "own" / "settings.json");
             return env.root() / "own" / "settings.json";
         },
         true},
        {"a link of the user's own in a sticky shared folder",
         [&] {
             fs::create_directories(env.root() / "sticky");
             fs::permissions(env.root() / "sticky", fs::perms::all | fs::perms::sticky_bit);
             fs::create_symlink(keys, env.root() / "sticky" / "settings.json");
             return env.root() / "sticky" / "settings.json";
         },
         true},
        {"a link in a folder everyone may write",
         [&] {
             fs::create_directories(env.root() / "shared");
             fs::permissions(env.root() / "shared", fs::perms::all);
             fs::create_symlink(keys, env.root() / "shared" / "settings.json");
             return env.root() / "shared" / "settings.json";
         },
         false},
        {"a link under a folder everyone may write, further up",
         [&] {
             fs::create_directories(env.root() / "open" / "Tovel");
             fs::permissions(env.root() / "open", fs::perms::all);
             fs::create_symlink(keys, env.root() / "open" / "Tovel" / "settings.json");
             return env.root() / "open" / "Tovel" / "settings.json";
         },
         false},
        {"a link another user made in a shared folder",
         [&] {
             const fs::path folder = env.root() / "planted";
             fs::create_directories(folder);
             // The other user may pass through the test's folder, not write in it.
             fs::permissions(env.root(), fs::perms::others_exec, fs::perm_options::add);
             fs::permissions(folder, fs::perms::all);
             test::OtherUser other([&](int report) {
                 const int made = ::symlink(keys.c_str(), (folder / "settings.json").c_str());
                 (void)!::write(report, made == 0 ? "made\n" : "failed\n", made == 0 ? 5 : 7);
                 return 0;
             });
             EXPECT_EQ(other.line(std::chrono::seconds(10)), "made");
             return folder / "settings.json";
         },
         false, true},
        {"a second link in the chain that another user owns",
         [&] {
             fs::create_directories(env.root() / "chain");
             fs::create_symlink(keys, env.root() / "chain" / "theirs");
             EXPECT_EQ(::lchown((env.root() / "chain" / "theirs").c_str(), test::kOtherUid, test::kOtherUid), 0);
             fs::create_symlink("theirs", env.root() / "chain" / "settings.json");
             return env.root() / "chain" / "settings.json";
         },
         false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && !test::can_play_other_user()) {
            std::cout << "skipped (" << test::kNeedsRoot << "): " << c.name << "\n";
            continue;
        }
        write_file(keys, "ssh-ed25519 AAAA me\n");
        const fs::path target = c.plant();
        const auto before = read_lines(core::local_dir() / "tovel.log").size();
        const std::error_code ec = write_atomic(target, "{\"x\":1}");
        if (c.followed) {
            EXPECT_FALSE(ec) << ec.message();
            EXPECT_EQ(read_file(keys), "{\"x\":1}");
            EXPECT_TRUE(fs::is_symlink(target));
        } else {
            EXPECT_EQ(ec, std::errc::permission_denied);
            EXPECT_EQ(read_file(keys), "ssh-ed25519 AAAA me\n");
            const auto lines = read_lines(core::local_dir() / "tovel.log");
            ASSERT_EQ(lines.size(), before + 1);
            EXPECT_NE(lines.back().find("is a link another user could have made or changed"), std::string::npos)
                << lines.back();
        }
    }
}

// A process id that no process has any more.
long ended_pid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// A program ended between writing its temporary file and moving it leaves
// the file behind; the next write or read of the target removes it.
TEST(WriteAtomic, TemporariesOfEndedProcessesGoWhenTheFileIsNextWrittenOrRead) {
    TempEnv env;
    const std::string dead = std::to_string(ended_pid());
    const std::string alive = std::to_string(::getppid());
    const std::vector<std::string> kept = {
        "notes.json.tovel-" + alive + ".tmp",  // a process that still runs
        "other.json.tovel-" + dead + ".tmp",   // another file's
        "notes.json.tovel-" + dead,            // not this writer's name
        "notes.json.tovel-1x.tmp",
        "notes.json.tovel-.tmp",
    };
    for (const auto& name : kept) write_file(env.root() / name, "x");
    write_file(env.root() / ("notes.json.tovel-" + dead + ".tmp"), "half");
    ASSERT_FALSE(write_atomic(env.root() / "notes.json", "{}"));
    auto names = list_dir(env.root());
    for (const auto& name : kept) EXPECT_NE(std::ranges::find(names, name), names.end()) << name;
    EXPECT_EQ(std::ranges::find(names, "notes.json.tovel-" + dead + ".tmp"), names.end());

    write_file(env.root() / ("store.json.tovel-" + dead + ".tmp"), "half");
    write_file(env.root() / "store.json", "[]");
    EXPECT_TRUE(read_json_file(env.root() / "store.json"));
    EXPECT_FALSE(fs::exists(env.root() / ("store.json.tovel-" + dead + ".tmp")));
}

// Two threads never write the one temporary file of a target at once: every
// write lands whole.
TEST(WriteAtomic, WritersOfOneTargetTakeTurns) {
    TempEnv env;
    const fs::path target = env.root() / "shared.json";
    std::atomic<int> failed = 0;
    {
        std::vector<std::jthread> writers;
        for (char c = 'a'; c < 'a' + 6; ++c) {
            writers.emplace_back([&, c] {
                const std::string bytes(64 * 1024, c);
                for (int i = 0; i < 20; ++i) {
                    if (write_atomic(target, bytes)) ++failed;
                }
            });
        }
    }
    EXPECT_EQ(failed.load(), 0);
    const std::string last = read_file(target);
    ASSERT_EQ(last.size(), 64u * 1024);
    EXPECT_EQ(last.find_first_not_of(last[0]), std::string::npos);
    EXPECT_EQ(list_dir(env.root()), (std::vector<std::string>{"home", "local", "roaming", "shared.json"}));
}

TEST(ReadJsonFile, TableOfFileStates) {
    struct Case {
        const char* name;
        std::optional<std::string> content;  // nothing: no file
        std::optional<std::string> value;     // the value read, dumped
        bool set_aside;
    };
    const Case cases[] = {
        {"missing", std::nullopt, std::nullopt, false},
        {"null", "null", "null", false},
        {"ordered", R"({"z":1,"a":[1,2.5]})", R"({"z":1,"a":[1,2.5]})", false},
        {"array where an object is expected", "[]", "[]", false},
        {"empty", "", std::nullopt, true},
        {"whitespace", " \n ", std::nullopt, true},
        {"truncated", "{\"a\":", std::nullopt, true},
        {"trailing", "{} {}", std::nullopt, true},
        {"bom", "\xEF\xBB\xBF{}", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempEnv env;
        FixedClock clock({2025, 3, 4, 7, 5, 9});
        const fs::path path = env.root() / "store.json";
        if (c.content) write_file(path, *c.content);
        auto v = read_json_file(path);
        EXPECT_EQ(v.has_value(), c.value.has_value());
        if (v && c.value) {
            EXPECT_EQ(v->dump(), *c.value);
        }
        const fs::path kept = env.root() / "store.json.corrupt-20250304-070509";
        EXPECT_EQ(fs::exists(kept), c.set_aside);
        const fs::path log = local_dir() / "tovel.log";
        if (c.set_aside) {
            EXPECT_FALSE(fs::exists(path));
            EXPECT_EQ(read_file(kept), *c.content);
            auto lines = read_lines(log);
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_TRUE(lines[0].starts_with("2025-03-04 07:05:09 " + path.string() + " could not be read ("));
            EXPECT_TRUE(lines[0].ends_with("); kept as " + kept.string()));
            // The second read finds no file and logs nothing.
            EXPECT_FALSE(read_json_file(path));
            EXPECT_EQ(read_lines(log).size(), 1u);
        } else {
            EXPECT_FALSE(fs::exists(log));
        }
    }
}

TEST(ReadJsonFile, UnmovableDamagedFileIsLoggedAsKeptNowhere) {
    TempEnv env;
    FaultGuard guard;
    const fs::path path = env.root() / "x.json";
    write_file(path, "{");
    files::inject_fault_for_test({files::Op::rename, "", std::make_error_code(std::errc::permission_denied)});
    files::inject_fault_for_test({files::Op::copy, "", std::make_error_code(std::errc::permission_denied)});
    EXPECT_FALSE(read_json_file(path));
    EXPECT_TRUE(fs::exists(path));
    auto lines = read_lines(local_dir() / "tovel.log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("; kept as nothing (could not move it)"));
}

TEST(SetAside, RenameCopyAndAbsence) {
    TempEnv env;
    FaultGuard guard;
    FixedClock clock({2024, 12, 31, 23, 59, 58});
    const fs::path path = env.root() / "settings.json";

    EXPECT_FALSE(set_aside_corrupt_file(path));                // absent: nothing, no copy
    EXPECT_FALSE(set_aside_corrupt_file(env.root() / ".."));   // no file-name part

    write_file(path, "damaged");
    files::inject_fault_for_test({files::Op::rename, "", std::make_error_code(std::errc::device_or_resource_busy), 1});
    auto copied = set_aside_corrupt_file(path);
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->filename().string(), "settings.json.corrupt-20241231-235958");
    EXPECT_EQ(read_file(path), "damaged");  // the copy leaves the damaged file in place

    // A second set-aside in the same second keeps the first one.
    auto moved = set_aside_corrupt_file(path);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->filename().string(), "settings.json.corrupt-20241231-235958-2");
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(read_file(*copied), "damaged");
    EXPECT_EQ(read_file(*moved), "damaged");
}

}  // namespace
}  // namespace tovel::core
