// The uninstall run's move into a temporary copy and the copy's removal, with
// a small script standing in for the program.
#include "setup/startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "setup/paths.h"
#include "support/temp_env.h"

namespace tovel::setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls for a condition up to the deadline.
template <class F>
bool eventually(F done, std::chrono::milliseconds deadline = 10s) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class TempCopy : public ::testing::Test {
  protected:
    TempCopy() {
        test::write_file(program_, "#!/bin/sh\necho \"$0 $*\" >>\"" +
                                       (env_.root() / "started").string() + "\"\n");
        fs::permissions(program_, fs::perms::owner_all);
    }
    std::vector<std::string> started() { return test::read_lines(env_.root() / "started"); }

    test::TempEnv env_;
    fs::path program_ = env_.root() / "Tovel" / "tovel-setup";
    fs::path temp_ = env_.root() / "tovel";
};

TEST_F(TempCopy, EachLaunchFromTheInstallFolderStartsACopyOfItsOwn) {
    ASSERT_TRUE(hand_to_temp_copy(program_, temp_, 11));
    ASSERT_TRUE(hand_to_temp_copy(program_, temp_, 22));
    const fs::path first = temp_ / "tovel-uninstall-11", second = temp_ / "tovel-uninstall-22";
    ASSERT_TRUE(eventually([&] { return started().size() == 2; }));
    auto lines = started();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{first.string() + " --uninstall",
                                               second.string() + " --uninstall"}));
    EXPECT_EQ(test::read_file(first), test::read_file(program_));
    EXPECT_EQ(fs::status(temp_).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(TempCopy, ACopyAlreadyInTheTemporaryFolderRunsInPlace) {
    fs::create_directories(temp_);
    const fs::path inside = temp_ / "tovel-uninstall-5";
    fs::copy_file(program_, inside);
    EXPECT_FALSE(hand_to_temp_copy(inside, temp_, 6));
    EXPECT_FALSE(hand_to_temp_copy({}, temp_, 6)) << "its own path unknown";
    EXPECT_FALSE(fs::exists(temp_ / "tovel-uninstall-6"));
}

TEST_F(TempCopy, AFolderReachedThroughALinkIsTheSameFolder) {
    // The temporary folder lies under a link (a home reached through one); the
    // running program's own path has its links resolved.
    const fs::path real = env_.root() / "real", link = env_.root() / "link";
    fs::create_directories(real / "tovel");
    fs::create_symlink(real, link);
    const fs::path copy = real / "tovel" / "tovel-uninstall-4";
    fs::copy_file(program_, copy);
    EXPECT_FALSE(hand_to_temp_copy(copy, link / "tovel", 5)) << "no copy of a copy";
    EXPECT_FALSE(fs::exists(real / "tovel" / "tovel-uninstall-5"));
    ASSERT_TRUE(delete_after_exit(copy, link / "tovel"));
    EXPECT_TRUE(eventually([&] { return !fs::exists(copy); }));
}

TEST_F(TempCopy, APlantedLinkIsReplacedNotFollowed) {
    fs::create_directories(temp_);
    test::write_file(env_.root() / "victim", "keep");
    fs::create_symlink(env_.root() / "victim", temp_ / "tovel-uninstall-7");
    ASSERT_TRUE(hand_to_temp_copy(program_, temp_, 7));
    EXPECT_EQ(test::read_file(env_.root() / "victim"), "keep");
    EXPECT_FALSE(fs::is_symlink(temp_ / "tovel-uninstall-7"));
}

TEST_F(TempCopy, AFolderOthersCanOpenIsClosedFirst) {
    fs::create_directories(temp_);
    fs::permissions(temp_, fs::perms::all);
    ASSERT_TRUE(hand_to_temp_copy(program_, temp_, 8));
    EXPECT_EQ(fs::status(temp_).permissions() & fs::perms::all, fs::perms::owner_all);
    // A file where the folder should be: the uninstall runs in this process.
    fs::remove_all(temp_);
    test::write_file(temp_, "");
    EXPECT_FALSE(hand_to_temp_copy(program_, temp_, 9));
}

TEST_F(TempCopy, TheCopyHasItselfDeletedAfterItEnds) {
    fs::create_directories(temp_);
    // Blanks, quotes and a dollar sign stay one argument of the deleting shell.
    const fs::path copy = temp_ / "tovel-uninstall-3 'x' $HOME";
    fs::copy_file(program_, copy);
    const fs::path outside = env_.root() / "Tovel" / "tovel-setup";
    EXPECT_FALSE(delete_after_exit(outside, temp_));
    ASSERT_TRUE(delete_after_exit(copy, temp_));
    EXPECT_TRUE(fs::exists(copy)) << "not before the program has ended";
    EXPECT_TRUE(eventually([&] { return !fs::exists(copy); }));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(env_.root() / "Tovel"));
}

TEST_F(TempCopy, ACopyThatFailsLeavesNoPartialFile) {
    // A folder opens but cannot be read: the copy fails after its file was made.
    const fs::path unreadable = env_.root() / "Tovel";
    const fs::path to = env_.root() / "copy";
    EXPECT_TRUE(copy_to_new_file(unreadable, to, 0755));
    EXPECT_FALSE(fs::exists(to));
}

TEST(LiesInside, ComparesWholeComponents) {
    struct Case {
        const char* path;
        const char* folder;
        bool inside;
    } cases[] = {
        {"/run/user/1/tovel/x", "/run/user/1/tovel", true},
        {"/run/user/1/tovel/x", "/run/user/1/tovel/", true},
        {"/run/user/1/tovel-x/y", "/run/user/1/tovel", false},
        {"/run/user/1/tovel/../y", "/run/user/1/tovel", false},
        {"/opt/x", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lies_inside(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
}

}  // namespace
}  // namespace tovel::setup
