#include "setup/state.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>

#include "platform/fake/registry.h"
#include "setup/paths.h"
#include "support/programs.h"
#include "support/temp_env.h"

namespace tovel::setup {
namespace {

namespace fs = std::filesystem;
using platform::fake::FakeRegistry;

TEST(InstallDir, TakesTheEntrysFolderWithoutItsQuotesElseTovelInTheLocalDataFolder) {
    test::TempEnv env;
    const std::string fallback = (env.localappdata() / "Tovel").string();
    struct Case {
        std::optional<std::string> location;
        std::string dir;
    } cases[] = {
        {"\"/opt/My Apps/Tovel\"", "/opt/My Apps/Tovel"},
        {"/opt/plain", "/opt/plain"},
        {"\"\"\"/opt/q\"\"", "/opt/q"},
        {"\"\"", fallback},
        {"\"", fallback},
        {"", fallback},
        {std::nullopt, fallback},
    };
    for (const auto& c : cases) {
        FakeRegistry registry;
        if (c.location) (void)registry.set_string(kUninstallKey, "InstallLocation", *c.location);
        EXPECT_EQ(install_dir(registry).string(), c.dir) << c.location.value_or("(none)");
    }
    FakeRegistry registry;
    (void)registry.set_dword(kUninstallKey, "InstallLocation", 5);
    EXPECT_EQ(install_dir(registry).string(), fallback) << "a DWORD is no folder";
    EXPECT_EQ(app_exe_path(registry).string(), fallback + "/tovel");

    // LOCALAPPDATA set to an empty text: a relative folder, as on Windows.
    test::ScopedEnv empty("LOCALAPPDATA", "");
    EXPECT_EQ(install_dir(registry).string(), "Tovel");
    EXPECT_FALSE(install_dir(registry).is_absolute());
}

TEST(UninstallValue, ReadsStringsThatFitTheTypedReadsBuffer) {
    FakeRegistry registry;
    const std::string fits(1023, 'a');
    // 511 characters outside the Basic Multilingual Plane are 1,022 UTF-16 units.
    std::string wide;
    for (int i = 0; i < 511; ++i) wide += "\xF0\x9F\x98\x80";
    struct Case {
        std::string text;
        bool read;
    } cases[] = {{"", true}, {fits, true}, {fits + "a", false}, {wide, true}, {wide + "ab", false}};
    for (const auto& c : cases) {
        reg_set_uninstall_value(registry, "DisplayVersion", c.text);
        auto got = reg_get_uninstall_value(registry, "DisplayVersion");
        EXPECT_EQ(got.has_value(), c.read) << c.text.size();
        if (c.read && got) {
            EXPECT_EQ(*got, c.text);
        }
    }
    (void)registry.set_dword(kUninstallKey, "DisplayVersion", 1);
    EXPECT_FALSE(reg_get_uninstall_value(registry, "DisplayVersion"));
    EXPECT_FALSE(reg_get_uninstall_value(registry, "Missing"));
    reg_set_uninstall_value(registry, "DisplayVersion", "1.0\xFF");
    EXPECT_EQ(reg_get_uninstall_value(registry, "DisplayVersion"), "1.0\xEF\xBF\xBD");
}

TEST(SetupTheme, TheDesktopProgramsSettingsDecideWhenReadableElseTheSystem) {
    struct Case {
        const char* name;
        std::optional<std::string> tovel;    // settings.json under Tovel
        std::optional<std::string> bramel;   // under Bramel
        std::optional<std::uint32_t> light;  // AppsUseLightTheme
        std::string theme;
    } cases[] = {
        {"tovel light", R"({"theme":"light"})", R"({"theme":"dark"})", 0, "light"},
        {"tovel dark", R"({"theme":"dark"})", std::nullopt, 1, "dark"},
        {"claude follows the system", R"({"theme":"claude"})", R"({"theme":"light"})", 1, "light"},
        {"claude, dark system", R"({"theme":"claude"})", R"({"theme":"light"})", 0, "dark"},
        {"damaged tovel: system, bramel unread", "{", R"({"theme":"light"})", std::nullopt, "dark"},
        {"empty tovel: system", "", R"({"theme":"light"})", 1, "light"},
        {"no theme key", R"({"language":"en"})", R"({"theme":"light"})", std::nullopt, "dark"},
        {"theme not a string", R"({"theme":1})", R"({"theme":"light"})", std::nullopt, "dark"},
        {"letter case counts", R"({"theme":"Light"})", std::nullopt, std::nullopt, "dark"},
        {"only bramel dark", std::nullopt, R"({"theme":"dark"})", 1, "dark"},
        {"only bramel light", std::nullopt, R"({"theme":"light"})", 0, "light"},
        {"nothing: system light", std::nullopt, std::nullopt, 1, "light"},
        {"system other value", std::nullopt, std::nullopt, 2, "dark"},
        {"system missing", std::nullopt, std::nullopt, std::nullopt, "dark"},
    };
    for (const auto& c : cases) {
        test::TempEnv env;
        FakeRegistry registry;
        if (c.light) (void)registry.set_dword(kPersonalizeKey, "AppsUseLightTheme", *c.light);
        if (c.tovel) test::write_file(env.appdata() / "Tovel" / "settings.json", *c.tovel);
        if (c.bramel) test::write_file(env.appdata() / "Bramel" / "settings.json", *c.bramel);
        EXPECT_EQ(setup_theme(registry, env.appdata()), c.theme) << c.name;
    }
    // A Tovel settings file that cannot be read lets the former product's decide.
    test::TempEnv env;
    FakeRegistry registry;
    fs::create_directories(env.appdata() / "Tovel" / "settings.json");
    test::write_file(env.appdata() / "Bramel" / "settings.json", R"({"theme":"light"})");
    EXPECT_EQ(setup_theme(registry, env.appdata()), "light");
    (void)registry.set_string(kPersonalizeKey, "AppsUseLightTheme", "1");
    fs::remove_all(env.appdata() / "Bramel");
    EXPECT_EQ(setup_theme(registry, env.appdata()), "dark") << "a text is not the DWORD";
}

TEST(SetupInfo, IsOneCompactObjectInItsKeyOrderWithTheStringsEscaped) {
    test::TempEnv env;
    FakeRegistry registry;
    (void)registry.set_string(kUninstallKey, "DisplayVersion", "1.0.30");
    (void)registry.set_string(kUninstallKey, "InstallLocation",
                              "\"/opt/a\"b\\c\td\x1f\xC3\xA9\xFF\"");
    const RunningImages none = [] { return std::vector<std::string>{}; };
    EXPECT_EQ(
        setup_info("uninstall", registry, none).dump(),
        "{\"mode\":\"uninstall\",\"version\":\"1.0.33\",\"installed\":\"1.0.30\",\"running\":false,"
        "\"ready\":true,\"theme\":\"dark\",\"dir\":\"/opt/"
        "a\\\"b\\\\c\\td\\u001f\xC3\xA9\xEF\xBF\xBD\"}");

    FakeRegistry empty;
    const auto info = setup_info("install", empty, none);
    EXPECT_TRUE(info["installed"].is_null());
    EXPECT_EQ(info["dir"], (env.localappdata() / "Tovel").string());
}

TEST(IsProcessRunning, FoldsOnlyTheLettersAToZ) {
    const RunningImages images = [] {
        return std::vector<std::string>{"/opt/\xC3\xA9/tovel", "/opt/apps/tovel"};
    };
    struct Case {
        const char* path;
        bool running;
    } cases[] = {
        {"/opt/apps/tovel", true},     {"/OPT/Apps/TOVEL", true},
        {"/opt/\xC3\xA9/tovel", true}, {"/opt/\xC3\x89/tovel", false},  // É is not folded
        {"/opt/apps/tovel2", false},   {"/opt/apps", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_process_running(c.path, images), c.running) << c.path;
}

// Real processes from copies of sleep named as the programs.
class RunningCopies : public ::testing::Test {
  protected:
    pid_t start(const fs::path& program) {
        fs::create_directories(program.parent_path());
        fs::copy_file("/bin/sleep", program, fs::copy_options::overwrite_existing);
        test::Spawned s = test::spawn({program.string(), "30"}, {}, false, false);
        pids_.push_back(s.pid);
        // Running once /proc shows its program.
        for (int i = 0; i < 200 && !is_process_running(program.string(), system_running_images);
             ++i)
            ::usleep(10'000);
        return s.pid;
    }
    void TearDown() override {
        for (pid_t p : pids_) {
            ::kill(p, SIGKILL);
            (void)test::wait_child(p, std::chrono::seconds(5));
        }
    }
    test::TempEnv env;
    std::vector<pid_t> pids_;
};

TEST_F(RunningCopies, TheDesktopProgramOrTheFormerProductFromTheInstallFolderRuns) {
    const fs::path apps = env.root() / "Apps";
    FakeRegistry registry;
    // The entry spells the folder in another letter case.
    (void)registry.set_string(kUninstallKey, "InstallLocation",
                              "\"" + (env.root() / "APPS").string() + "\"");
    const RunningImages running = system_running_images;
    EXPECT_FALSE(setup_info("install", registry, running)["running"]);

    start(env.root() / "Other" / "tovel");
    EXPECT_FALSE(setup_info("install", registry, running)["running"]) << "another folder";

    // An installer package run by another test at the same time ends every
    // "bramel" it sees: a copy that went that way is started again.
    pid_t former = start(apps / "bramel");
    bool seen = setup_info("install", registry, running)["running"];
    for (int tries = 0;
         !seen && tries < 3 && test::wait_child(former, std::chrono::milliseconds(0)); ++tries) {
        former = start(apps / "bramel");
        seen = setup_info("install", registry, running)["running"];
    }
    EXPECT_TRUE(seen);
    ::kill(former, SIGKILL);
    ASSERT_TRUE(test::wait_child(former, std::chrono::seconds(5)));
    EXPECT_FALSE(setup_info("install", registry, running)["running"]);

    start(apps / "tovel");
    EXPECT_TRUE(setup_info("install", registry, running)["running"]);
}

}  // namespace
}  // namespace tovel::setup
