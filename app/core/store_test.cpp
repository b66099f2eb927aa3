#include "core/store.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "platform/files.h"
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
