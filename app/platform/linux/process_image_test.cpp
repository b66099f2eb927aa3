#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "platform/top_windows.h"
#include "support/temp_env.h"

extern char** environ;

namespace tovel::platform {
namespace {

namespace fs = std::filesystem;

// Runs a copy of sleep from `file` and answers what the lookup names its process.
std::optional<std::string> image_of_copy(const fs::path& file) {
    fs::create_directories(file.parent_path());
    fs::copy_file("/bin/sleep", file);
    const std::string program = file.string();
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("30"), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
        return "(not started)";
    auto name = process_image_name(static_cast<std::uint32_t>(pid));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return name;
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

TEST(ProcessImageName, TheProgramsFullPathInLowerCase) {
    test::TempEnv env;
    const fs::path upper = env.root() / "Apps" / "Claude";
    EXPECT_EQ(image_of_copy(upper), lower(upper.string()));

    // QueryFullProcessImageNameW's buffer holds 520 units: a longer path gives nothing.
    fs::path deep = env.root();
    while (deep.string().size() < 530) deep /= std::string(60, 'd');
    EXPECT_EQ(image_of_copy(deep / "prog"), std::nullopt);

    EXPECT_EQ(process_image_name(0), std::nullopt);
    EXPECT_EQ(process_image_name(0x7ffffff0), std::nullopt) << "no such process";
    EXPECT_EQ(process_image_name(static_cast<std::uint32_t>(::getpid())),
              lower(fs::read_symlink("/proc/self/exe").string()));
}

// A hook that has sent its event is often gone before its parent is asked for:
// the answer is its parent while it can be read, then none: never an error, and
// never the 0 that an ending process shows for its parent.
TEST(ParentProcessId, AProcessThatEndsWhileItIsAskedAbout) {
    char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
    for (int round = 0; round < 100; ++round) {
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ), 0);
        std::thread reaper([pid] { ::waitpid(pid, nullptr, 0); });
        std::optional<std::uint32_t> parent = static_cast<std::uint32_t>(::getpid());
        for (int ask = 0; ask < 100000 && parent; ++ask) {
            try {
                parent = parent_process_id(static_cast<std::uint32_t>(pid));
            } catch (const std::exception& e) {
                ADD_FAILURE() << "round " << round << ": " << e.what();
                parent.reset();
            }
            if (parent && *parent != static_cast<std::uint32_t>(::getpid())) {
                ADD_FAILURE() << "round " << round << ": parent " << *parent;
                parent.reset();
            }
        }
        reaper.join();
    }
}

}  // namespace
}  // namespace tovel::platform
