#include "platform/folders.h"

#include <gtest/gtest.h>

#include "support/temp_env.h"

namespace tovel::platform {
namespace {

namespace fs = std::filesystem;

TEST(UserFolders, FromTheXdgUserFolders) {
    test::TempEnv env;
    const fs::path home = env.root() / "home";
    const fs::path config = env.root() / "config";
    test::ScopedEnv xdg("XDG_CONFIG_HOME", config.string());
    struct Case {
        std::optional<std::string> dirs;  // nothing: no user-dirs.dirs
        fs::path pictures, downloads;
    } cases[] = {
        {std::nullopt, home / "Pictures", home / "Downloads"},
        {"XDG_PICTURES_DIR=\"$HOME/Bilder\"\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads/in\"\n",
         home / "Bilder", home / "Downloads/in"},
        {"# xdg-user-dirs\n  XDG_PICTURES_DIR = \"/srv/pics\"  \r\n", "/srv/pics",
         home / "Downloads"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/My \\\"DL\\\" $x\"\n", home / "Pictures", home / "My \"DL\" $x"},
        // Switched off (the home itself), relative or unquoted values name no folder.
        {"XDG_PICTURES_DIR=\"$HOME/\"\nXDG_DOWNLOAD_DIR=pics\n", home / "Pictures",
         home / "Downloads"},
        {"XDG_PICTURES_DIR=\"relative\"\nXDG_DOWNLOAD_DIR=\"$HOMEx/a\"\n", home / "Pictures",
         home / "Downloads"},
        // The last entry counts.
        {"XDG_PICTURES_DIR=\"$HOME/a\"\nXDG_PICTURES_DIR=\"$HOME/b\"\n", home / "b",
         home / "Downloads"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dirs.value_or("none"));
        fs::remove_all(config);
        if (c.dirs) test::write_file(config / "user-dirs.dirs", *c.dirs);
        EXPECT_EQ(user_folder(UserFolder::pictures), c.pictures);
        EXPECT_EQ(user_folder(UserFolder::downloads), c.downloads);
    }
}

TEST(UserFolders, HomeAndConfigurationFolders) {
    test::TempEnv env;
    const fs::path home = env.root() / "elsewhere";
    test::write_file(home / ".config" / "user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Fotos\"\n");
    test::ScopedEnv no_xdg("XDG_CONFIG_HOME", std::nullopt);
    {
        // Without USERPROFILE the platform's home is the home.
        test::ScopedEnv no_profile("USERPROFILE", std::nullopt);
        test::ScopedEnv at("HOME", home.string());
        EXPECT_EQ(user_folder(UserFolder::pictures), home / "Fotos");
    }
    test::ScopedEnv no_profile("USERPROFILE", std::nullopt);
    test::ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(user_folder(UserFolder::pictures), std::nullopt);
    EXPECT_EQ(user_folder(UserFolder::downloads), std::nullopt);
}

}  // namespace
}  // namespace tovel::platform
