#include "startup/installer.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "platform/files.h"
#include "settings/file.h"
#include "support/commands.h"
#include "support/temp_env.h"

namespace tovel::startup {
namespace {

namespace fs = std::filesystem;

struct Case {
    const char* name;
    std::optional<std::string> file;  // none: no hand-over file
    bool applied;
    std::string theme;
    bool autostart;
    bool saved;
};

TEST(InstallerFile, IsConsumedAndItsChoicesApplied) {
    const Case cases[] = {
        {"no file", std::nullopt, false, "claude", false, false},
        {"both choices", R"({"theme":"dark","autostart":true})", true, "dark", true, true},
        {"light with other keys", R"({"lang":"en","theme":"light"})", true, "light", false, true},
        {"wrong case and wrong type", R"({"theme":"Dark","autostart":"yes"})", true, "claude", false, true},
        {"not an object", "42", true, "claude", false, true},
        {"not JSON", "{", false, "claude", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempEnv env;
        const fs::path file = core::data_dir() / "installer.json";
        if (c.file) test::write_file(file, *c.file);
        settings::Settings s = settings::default_settings();
        EXPECT_EQ(consume_installer_file(s), c.applied);
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(s.theme, c.theme);
        EXPECT_EQ(s.autostart, c.autostart);
        ASSERT_EQ(fs::exists(core::settings_path()), c.saved);
        if (c.saved) {
            EXPECT_EQ(settings::load_settings_with_recovery(), s);
        }
    }
}

TEST(InstallerFile, FailedSaveIsLoggedAndTheChoicesStillHold) {
    test::TempEnv env;
    test::write_file(core::data_dir() / "installer.json", R"({"theme":"light"})");
    platform::files::inject_fault_for_test(
        {platform::files::Op::open_write, "settings.json", std::make_error_code(std::errc::permission_denied)});
    settings::Settings s = settings::default_settings();
    const bool applied = consume_installer_file(s);
    platform::files::clear_faults_for_test();
    EXPECT_TRUE(applied);
    EXPECT_EQ(s.theme, "light");
    EXPECT_FALSE(fs::exists(core::settings_path()));
    auto lines = test::log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("could not save the installer's choices: ")) << lines[0];
}

}  // namespace
}  // namespace tovel::startup
