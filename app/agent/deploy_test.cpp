#include "agent/deploy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "agent/hook_install.h"
#include "platform/files.h"
#include "support/commands.h"
#include "support/temp_env.h"

namespace tovel::deploy {
namespace {

namespace fs = std::filesystem;
namespace files = platform::files;

class HookDeployment : public ::testing::Test {
  protected:
    test::TempEnv env;
    fs::path install = env.root() / "opt" / "tovel";
    fs::path resources = env.root() / "opt" / "resources";
    fs::path target = hook_install::hook_exe_path();

    void put_program(const fs::path& dir, const std::string& bytes) const {
        test::write_file(dir / kHookFileName, bytes);
        ::chmod((dir / kHookFileName).c_str(), 0755);
    }
};

TEST_F(HookDeployment, CopiesTheInstalledProgramWithItsRunBitAndTime) {
    EXPECT_EQ(target, core::local_dir() / "bin" / "tovel-hook");
    put_program(install, "#!/bin/sh\nexit 0\n");
    deploy_hook_program({std::nullopt, install});
    ASSERT_TRUE(fs::exists(target));
    EXPECT_EQ(test::read_file(target), "#!/bin/sh\nexit 0\n");
    EXPECT_EQ(fs::status(target).permissions(), fs::status(install / kHookFileName).permissions());
    EXPECT_EQ(fs::last_write_time(target), fs::last_write_time(install / kHookFileName));
    EXPECT_EQ(test::list_dir(target.parent_path()), std::vector<std::string>{"tovel-hook"});
    EXPECT_TRUE(test::log_lines().empty());

    // Same size and time: current, left alone.
    test::write_file(target, "#!/bin/sh\nexit 1\n");
    fs::last_write_time(target, fs::last_write_time(install / kHookFileName));
    deploy_hook_program({std::nullopt, install});
    EXPECT_EQ(test::read_file(target), "#!/bin/sh\nexit 1\n");

    // Only the time differs: copied again.
    fs::last_write_time(target, fs::last_write_time(target) - std::chrono::hours(1));
    deploy_hook_program({std::nullopt, install});
    EXPECT_EQ(test::read_file(target), "#!/bin/sh\nexit 0\n");

    // The resource folder's copy comes first.
    put_program(resources, "#!/bin/sh\n# resources\n");
    deploy_hook_program({resources, install});
    EXPECT_EQ(test::read_file(target), "#!/bin/sh\n# resources\n");
}

TEST_F(HookDeployment, AMissingProgramIsLogged) {
    deploy_hook_program({resources, install});
    deploy_hook_program({std::nullopt, std::nullopt});
    EXPECT_EQ(
        test::log_lines(),
        (std::vector<std::string>{
            "tovel-hook not found \u2014 Claude Code hooks cannot work. Looked in: " +
                (resources / "tovel-hook").string() + ", " + (install / "tovel-hook").string(),
            "tovel-hook not found \u2014 Claude Code hooks cannot work. Looked in: "}));
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(HookDeployment, AFailedCopyIsLoggedOnlyWithoutAnOlderCopy) {
    put_program(install, "new program");
    files::inject_fault_for_test(
        {files::Op::copy, "opt", std::make_error_code(std::errc::no_space_on_device), 1});
    deploy_hook_program({std::nullopt, install});
    EXPECT_EQ(test::log_lines(),
              std::vector<std::string>{
                  "could not install tovel-hook: No space left on device (os error 28)"});
    EXPECT_TRUE(test::list_dir(target.parent_path()).empty());

    test::write_file(target, "older program");
    files::inject_fault_for_test(
        {files::Op::rename, "bin", std::make_error_code(std::errc::text_file_busy), 1});
    deploy_hook_program({std::nullopt, install});
    EXPECT_EQ(test::read_file(target), "older program");
    EXPECT_EQ(test::log_lines().size(), 1u);
    // The half-done copy is gone.
    EXPECT_EQ(test::list_dir(target.parent_path()), std::vector<std::string>{"tovel-hook"});

    files::inject_fault_for_test(
        {files::Op::create_dirs, "", std::make_error_code(std::errc::permission_denied), 1});
    deploy_hook_program({std::nullopt, install});
    files::clear_faults_for_test();
    EXPECT_EQ(test::read_file(target), "older program");
    EXPECT_EQ(test::log_lines().size(), 1u);
}

TEST(HookSources, TheRunningProgramsFolder) {
    const HookSources sources = installed_hook_sources();
    ASSERT_TRUE(sources.exe_dir);
    EXPECT_TRUE(fs::exists(*sources.exe_dir / "agent_test"));
    EXPECT_FALSE(sources.resource_dir);
}

}  // namespace
}  // namespace tovel::deploy
