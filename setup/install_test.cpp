// Install and uninstall runs against the tests' stand-in package, a real
// program that records how it was run, with the registry stand-in's file.
#include "setup/install.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/json.h"
#include "core/store.h"
#include "setup/paths.h"
#include "setup/state.h"
#include "support/temp_env.h"

namespace tovel::setup {
namespace {

namespace fs = std::filesystem;

class InstallRun : public ::testing::Test {
  protected:
    InstallRun()
        : log_(env_.root() / "package.log"),
          package_env_("TOVEL_TEST_PACKAGE_LOG", log_.string()),
          exit_env_("TOVEL_TEST_PACKAGE_EXIT", std::nullopt),
          uninstall_exit_env_("TOVEL_TEST_UNINSTALL_EXIT", std::nullopt),
          home_("HOME", (env_.root() / "home").string()),
          data_home_("XDG_DATA_HOME", (env_.root() / "home" / ".local" / "share").string()),
          config_home_("XDG_CONFIG_HOME", (env_.root() / "home" / ".config").string()),
          registry_(platform::file_registry(env_.localappdata() / "windows-registry" / "hkcu.json",
                                            [](const fs::path& p, std::string_view bytes) {
                                                fs::create_directories(p.parent_path());
                                                return core::write_atomic(p, bytes);
                                            })) {
        package_ = test::read_file(TOVEL_SETUP_TEST_PACKAGE);
        own_ = env_.root() / "bin" / "tovel-setup";
        test::write_file(own_, "the setup program's bytes");
        fs::create_directories(temp_.parent_path());
    }

    InstallEnv machine() { return InstallEnv{*registry_, package_, own_, temp_, 4242}; }
    fs::path package_file() const { return temp_ / "tovel-1.0.33-4242"; }
    std::optional<std::string> uninstall_string(std::string_view name) {
        return reg_get_uninstall_value(*registry_, name);
    }
    // The runs the stand-ins recorded: kind, program and arguments.
    std::vector<core::Json> runs() {
        std::vector<core::Json> out;
        for (const auto& line : test::read_lines(log_)) out.push_back(core::Json::parse(line));
        return out;
    }

    test::TempEnv env_;
    fs::path log_;
    test::ScopedEnv package_env_, exit_env_, uninstall_exit_env_, home_, data_home_, config_home_;
    std::unique_ptr<platform::Registry> registry_;
    std::string package_;
    fs::path own_;
    fs::path temp_ = env_.root() / "run" / "tovel";
};

TEST_F(InstallRun, AFirstInstallHandsOverTheChoicesRunsThePackageAndPointsTheEntryAtItsCopy) {
    const fs::path dir = env_.root() / "My Apps" / "it's $HOME" / "Tovel";
    EXPECT_EQ(install_worker(machine(), {"dark", true, dir.string(), false}), std::nullopt);

    EXPECT_EQ(test::read_file(env_.appdata() / "Tovel" / "installer.json"),
              R"({"autostart":true,"theme":"dark"})");
    const auto ran = runs();
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_EQ(ran[0]["program"], package_file().string());
    EXPECT_EQ(ran[0]["args"], core::Json::array({"/S /D=" + dir.string()}));
    EXPECT_FALSE(fs::exists(package_file())) << "the package file is deleted";
    EXPECT_EQ(fs::status(temp_).permissions() & fs::perms::all, fs::perms::owner_all);

    EXPECT_EQ(test::read_file(dir / "tovel-setup"), "the setup program's bytes");
    EXPECT_TRUE(fs::exists(dir / "tovel"));
    EXPECT_EQ(uninstall_string("UninstallString"),
              "\"" + (dir / "tovel-setup").string() + "\" --uninstall");
    EXPECT_EQ(uninstall_string("QuietUninstallString"),
              "\"" + (dir / "uninstall").string() + "\" /S");
    EXPECT_FALSE(fs::exists(dir / ".tovel-write-test"));

    // The theme is handed over as given, unchecked.
    EXPECT_EQ(install_worker(machine(), {"claude\"\n", false, dir.string(), false}), std::nullopt);
    EXPECT_EQ(test::read_file(env_.appdata() / "Tovel" / "installer.json"),
              R"({"autostart":false,"theme":"claude\"\n"})");
}

TEST_F(InstallRun, AnUpdateInstallsIntoTheEntrysFolderAndHandsNothingOver) {
    const fs::path installed = env_.root() / "Installed Here";
    reg_set_uninstall_value(*registry_, "InstallLocation", "\"" + installed.string() + "\"");
    EXPECT_EQ(
        install_worker(machine(), {"light", false, (env_.root() / "Elsewhere").string(), true}),
        std::nullopt);
    ASSERT_EQ(runs().size(), 1u);
    EXPECT_EQ(runs()[0]["args"], core::Json::array({"/S /UPDATE /D=" + installed.string()}));
    EXPECT_FALSE(fs::exists(env_.appdata() / "Tovel" / "installer.json"));
    EXPECT_FALSE(fs::exists(env_.root() / "Elsewhere"));
    EXPECT_TRUE(fs::exists(installed / "tovel-setup"));
}

TEST_F(InstallRun, AnUpdateWithoutAnEntryGoesToTheDefaultFolder) {
    EXPECT_EQ(install_worker(machine(), {"dark", true, "/ignored", true}), std::nullopt);
    ASSERT_EQ(runs().size(), 1u);
    EXPECT_EQ(runs()[0]["args"],
              core::Json::array({"/S /UPDATE /D=" + (env_.localappdata() / "Tovel").string()}));
}

TEST_F(InstallRun, AFailedPackageLeavesNoPackageFileAndNoCopy) {
    test::ScopedEnv fail("TOVEL_TEST_PACKAGE_EXIT", "2");
    const fs::path dir = env_.root() / "Tovel";
    EXPECT_EQ(install_worker(machine(), {"dark", true, dir.string(), false}), "nsis 2");
    EXPECT_FALSE(fs::exists(package_file()));
    EXPECT_FALSE(fs::exists(dir / "tovel-setup"));
    EXPECT_FALSE(uninstall_string("UninstallString"));
    // The hand-over file was written before the package ran, and stays.
    EXPECT_TRUE(fs::exists(env_.appdata() / "Tovel" / "installer.json"));
}

TEST_F(InstallRun, FoldersThatCannotServeAreRefusedBeforeAnythingRuns) {
    test::write_file(env_.root() / "a-file", "");
    struct Case {
        std::string dir;
        std::string error;
    } cases[] = {
        {"relative/Tovel", "badDir"}, {"", "badDir"},
        {"Tovel", "badDir"},          {(env_.root() / "a-file" / "Tovel").string(), "noAccess"},
        {"/proc/self", "noAccess"},  // a folder nobody can make files in
    };
    for (const auto& c : cases) {
        EXPECT_EQ(install_worker(machine(), {"dark", true, c.dir, false}), c.error) << c.dir;
    }
    EXPECT_FALSE(fs::exists("relative"));
    EXPECT_FALSE(fs::exists("Tovel"));
    EXPECT_TRUE(runs().empty());
    EXPECT_FALSE(fs::exists(env_.appdata() / "Tovel" / "installer.json"));
}

TEST_F(InstallRun, AnUnwritableTemporaryFolderIsAnIoError) {
    fs::remove_all(env_.root() / "run");
    test::write_file(env_.root() / "run", "not a folder");
    auto error = install_worker(machine(), {"dark", true, (env_.root() / "Tovel").string(), false});
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->ends_with("(os error 20)")) << *error;  // ENOTDIR
}

TEST_F(InstallRun, APackageThatCannotStartIsItsIoErrorAndIsDeleted) {
    package_.clear();  // a build that carries no package
    auto error = install_worker(machine(), {"dark", true, (env_.root() / "Tovel").string(), false});
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->ends_with("(os error 8)")) << *error;  // ENOEXEC
    EXPECT_FALSE(fs::exists(package_file()));
    EXPECT_FALSE(fs::exists(env_.root() / "Tovel" / "tovel-setup"));
}

TEST_F(InstallRun, UninstallRunsTheUninstallerInPlaceAndRemovesWhatItLeaves) {
    const fs::path dir = env_.root() / "My Apps" / "Tovel";
    ASSERT_EQ(install_worker(machine(), {"dark", true, dir.string(), false}), std::nullopt);
    EXPECT_EQ(uninstall_worker(machine()), std::nullopt);
    const auto ran = runs();
    ASSERT_EQ(ran.size(), 2u);
    EXPECT_EQ(ran[1]["kind"], "uninstall");
    EXPECT_EQ(ran[1]["program"], (dir / "uninstall").string());
    EXPECT_EQ(ran[1]["args"], core::Json::array({"/S _?=" + dir.string()}));
    EXPECT_FALSE(fs::exists(dir)) << "the emptied folder goes too";
    EXPECT_TRUE(fs::exists(dir.parent_path()));
}

TEST_F(InstallRun, AFailedUninstallerKeepsTheSetupCopy) {
    const fs::path dir = env_.root() / "Tovel";
    ASSERT_EQ(install_worker(machine(), {"dark", true, dir.string(), false}), std::nullopt);
    test::ScopedEnv fail("TOVEL_TEST_UNINSTALL_EXIT", "3");
    EXPECT_EQ(uninstall_worker(machine()), "nsis 3");
    EXPECT_TRUE(fs::exists(dir / "tovel-setup"));
    EXPECT_TRUE(fs::exists(dir / "uninstall"));
}

TEST_F(InstallRun, UninstallWithoutAnUninstallerIsMissingAndRunsNothing) {
    const fs::path dir = env_.root() / "Tovel";
    test::write_file(dir / "tovel-setup", "kept");
    reg_set_uninstall_value(*registry_, "InstallLocation", "\"" + dir.string() + "\"");
    EXPECT_EQ(uninstall_worker(machine()), "missing");
    EXPECT_TRUE(fs::exists(dir / "tovel-setup"));

    // A relative install folder would name an "uninstall" in the working folder.
    const fs::path cwd = fs::current_path();
    fs::create_directories(env_.root() / "cwd" / "Tovel");
    fs::copy_file(TOVEL_SETUP_TEST_PACKAGE, env_.root() / "cwd" / "Tovel" / "uninstall");
    fs::current_path(env_.root() / "cwd");
    test::ScopedEnv empty("LOCALAPPDATA", "");
    reg_set_uninstall_value(*registry_, "InstallLocation", "\"\"");
    EXPECT_EQ(uninstall_worker(machine()), "missing");
    fs::current_path(cwd);
    EXPECT_TRUE(runs().empty());
}

#ifdef TOVEL_SETUP_REAL_PACKAGE
// The package this program carries, run as the install runs it.
TEST_F(InstallRun, TheCarriedPackageInstallsTheProgramsAndItsUninstallerRemovesThem) {
    package_ = test::read_file(TOVEL_SETUP_REAL_PACKAGE);
    const fs::path dir = env_.root() / "My Apps" / "Tovel";
    ASSERT_EQ(install_worker(machine(), {"light", false, dir.string(), false}), std::nullopt);
    for (const char* name : {"tovel", "tovel-hook", "uninstall", "tovel-setup"})
        EXPECT_TRUE(fs::is_regular_file(dir / name)) << name;
    EXPECT_EQ(reg_get_uninstall_value(*registry_, "DisplayVersion"), "1.0.33");
    EXPECT_EQ(install_dir(*registry_), dir);
    EXPECT_EQ(uninstall_string("UninstallString"),
              "\"" + (dir / "tovel-setup").string() + "\" --uninstall");
    EXPECT_FALSE(fs::exists(package_file()));

    ASSERT_EQ(uninstall_worker(machine()), std::nullopt);
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_FALSE(reg_get_uninstall_value(*registry_, "DisplayVersion"));
    // The desktop program's settings stay.
    EXPECT_TRUE(fs::exists(env_.appdata() / "Tovel" / "installer.json"));
}
#endif

TEST(PickDir, OpensInTheParentAndAnswersAFolderNamedTovel) {
    struct Start {
        const char* current;
        const char* start;
    } starts[] = {
        {"/x/Apps/Tovel", "/x/Apps"}, {"/x", "/"}, {"/", "/"}, {"", ""}, {"Tovel", "Tovel"}};
    for (const auto& c : starts)
        EXPECT_EQ(pick_dir_start(c.current).string(), c.start) << c.current;
    struct Answer {
        const char* chosen;
        const char* answer;
    } answers[] = {
        {"/x/Apps", "/x/Apps/Tovel"},
        {"/x/TOVEL", "/x/TOVEL"},
        {"/x/tovel", "/x/tovel"},
        {"/", "/Tovel"},
        {"/x/Tovel2", "/x/Tovel2/Tovel"},
        {"/x/Apps/", "/x/Apps/Tovel"},
        {"/x/T\xC3\x93VEL", "/x/T\xC3\x93VEL/Tovel"},
    };
    for (const auto& c : answers) EXPECT_EQ(pick_dir_answer(c.chosen), c.answer) << c.chosen;
}

TEST(PackageArguments, PutTheFolderLastAndVerbatim) {
    EXPECT_EQ(package_arguments("/a b/\"c\"", false), "/S /D=/a b/\"c\"");
    EXPECT_EQ(package_arguments("/x", true), "/S /UPDATE /D=/x");
    EXPECT_EQ(uninstaller_arguments("/a b"), "/S _?=/a b");
}

}  // namespace
}  // namespace tovel::setup
