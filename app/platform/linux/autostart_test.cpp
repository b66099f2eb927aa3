#include "platform/autostart.h"

#include <gtest/gtest.h>

#include "core/store.h"
#include "support/temp_env.h"

namespace tovel::platform {
namespace {

namespace fs = std::filesystem;

std::unique_ptr<Autostart> entry(fs::path program, std::vector<std::string> args = {}) {
    return login_autostart({"Tovel", std::move(program), std::move(args)}, core::write_atomic);
}

TEST(LoginAutostart, EnableWritesTheEntryDisableRemovesIt) {
    test::TempEnv env;
    test::ScopedEnv config("XDG_CONFIG_HOME", (env.root() / "config").string());
    const fs::path file = env.root() / "config" / "autostart" / "Tovel.desktop";
    auto a = entry("/opt/tovel/tovel");
    EXPECT_EQ(a->is_enabled().value(), false);
    ASSERT_TRUE(a->enable());
    EXPECT_EQ(
        test::read_file(file),
        "[Desktop Entry]\nType=Application\nName=Tovel\nExec=/opt/tovel/tovel\nTerminal=false\n"
        "X-GNOME-Autostart-enabled=true\n");
    EXPECT_EQ(test::list_dir(file.parent_path()), std::vector<std::string>{"Tovel.desktop"});
    EXPECT_EQ(a->is_enabled().value(), true);
    ASSERT_TRUE(a->enable());  // again: the same entry
    ASSERT_TRUE(a->disable());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(a->is_enabled().value(), false);
    EXPECT_TRUE(a->disable());  // nothing to remove is no error
}

TEST(LoginAutostart, QuotesTheProgramAndItsArguments) {
    test::TempEnv env;
    test::ScopedEnv config("XDG_CONFIG_HOME", (env.root() / "config").string());
    ASSERT_TRUE(entry("/home/me/My Apps/tovel", {"--at", "100%", "a\"b", "c$d"})->enable());
    const auto lines = test::read_lines(env.root() / "config" / "autostart" / "Tovel.desktop");
    EXPECT_EQ(lines.at(3), R"(Exec="/home/me/My Apps/tovel" --at 100%% "a\\"b" "c\\$d")");
}

TEST(LoginAutostart, FallsBackToTheHomeConfigFolder) {
    test::TempEnv env;
    test::ScopedEnv home("HOME", (env.root() / "home").string());
    for (const char* config : {"", "relative/config"}) {
        test::ScopedEnv xdg("XDG_CONFIG_HOME", std::string(config));
        ASSERT_TRUE(entry("/usr/bin/tovel")->enable());
        EXPECT_TRUE(fs::exists(env.root() / "home" / ".config" / "autostart" / "Tovel.desktop"));
        ASSERT_TRUE(entry("/usr/bin/tovel")->disable());
    }
}

TEST(LoginAutostart, ReportsWhatFailedAndHonoursTheDesktopsSwitch) {
    test::TempEnv env;
    test::write_file(env.root() / "config", "a file, not a folder");
    {
        test::ScopedEnv config("XDG_CONFIG_HOME", (env.root() / "config").string());
        auto r = entry("/usr/bin/tovel")->enable();
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with("could not write " + (env.root() / "config").string() +
                                          "/autostart/Tovel.desktop: "))
            << r.error();
        EXPECT_NE(r.error().find("(os error "), std::string::npos);
    }
    test::ScopedEnv config("XDG_CONFIG_HOME", (env.root() / "other").string());
    test::write_file(env.root() / "other" / "autostart" / "Tovel.desktop",
                     "[Desktop Entry]\nExec=tovel\nX-GNOME-Autostart-enabled=false\n");
    EXPECT_EQ(entry("/usr/bin/tovel")->is_enabled().value(), false);
}

}  // namespace
}  // namespace tovel::platform
