#include "messaging/whatsapp_save.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/base64.h"
#include "support/commands.h"
#include "support/temp_env.h"

namespace tovel::whatsapp {
namespace {

namespace fs = std::filesystem;

// A home of its own, with no user-dirs file: Downloads and Pictures by their usual names.
struct Home {
    test::TempEnv env;
    fs::path home = env.root() / "home";
    test::ScopedEnv profile{"USERPROFILE", home.string()};
    test::ScopedEnv config{"XDG_CONFIG_HOME", (env.root() / "config").string()};
    Home(bool downloads = true, bool pictures = true) {
        fs::create_directories(home);
        if (downloads) fs::create_directories(home / "Downloads");
        if (pictures) fs::create_directories(home / "Pictures");
    }
};

std::string b64(std::string_view s) { return core::encode_base64(s); }

TEST(WhatsappSave, NamesComeSafeAndWithoutFolders) {
    const struct {
        const char* given;
        const char* saved;
    } cases[] = {
        {"../../x.exe", "x.exe"},
        {"..\\..\\Windows\\x.exe", "x.exe"},
        {"a:b?c.txt", "a_b_c.txt"},
        {"<\"|*>.png", "_____.png"},
        {"linha\nnova\x7F.txt", "linha_nova_.txt"},
        {" . . . ", "WhatsApp"},
        {"", "WhatsApp"},
        {"  foto.jpg.  ", "foto.jpg"},
        {"..oculto", "oculto"},
    };
    for (const auto& c : cases) EXPECT_EQ(saved_file_name(c.given), c.saved) << c.given;
    std::string emoji;
    for (int i = 0; i < 130; ++i) emoji += "😀";
    EXPECT_EQ(saved_file_name(emoji), emoji.substr(0, 120 * 4));

    const struct {
        const char* name;
        const char* stem;
        const char* extension;
    } splits[] = {
        {"foto.jpg", "foto", ".jpg"},     {"a.tar.gz", "a.tar", ".gz"},
        {"x.abcdefgh", "x", ".abcdefgh"}, {"x.abcdefghi", "x.abcdefghi", ""},
        {".bashrc", ".bashrc", ""},       {"sem", "sem", ""},
    };
    for (const auto& s : splits) {
        const NameParts parts = split_extension(s.name);
        EXPECT_EQ(parts.stem, s.stem) << s.name;
        EXPECT_EQ(parts.extension, s.extension) << s.name;
    }
}

TEST(WhatsappSave, WritesIntoDownloadsUnderTheFirstFreeName) {
    Home h;
    const fs::path dl = h.home / "Downloads";
    const struct {
        const char* name;
        fs::path path;
    } cases[] = {
        {"../../x.exe", dl / "x.exe"},
        {"a:b?.txt", dl / "a_b_.txt"},
        {". .", dl / "WhatsApp"},
        {"foto.jpg", dl / "foto.jpg"},
        {"foto.jpg", dl / "foto (2).jpg"},
        {"foto.jpg", dl / "foto (3).jpg"},
        {"nota.abcdefghi", dl / "nota.abcdefghi"},
        {"nota.abcdefghi", dl / "nota.abcdefghi (2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto saved = wa_save(c.name, b64(std::string("dados de ") + c.name));
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ(*saved, c.path.string());
        EXPECT_EQ(test::read_file(c.path), std::string("dados de ") + c.name);
    }
    // Nothing else was left there.
    EXPECT_EQ(test::list_dir(dl).size(), std::size(cases));
}

TEST(WhatsappSave, ALinkIsNeitherFollowedNorReplaced) {
    Home h;
    const fs::path dl = h.home / "Downloads";
    test::write_file(h.env.root() / "alvo.txt", "do usuário");
    fs::create_symlink(h.env.root() / "alvo.txt", dl / "alvo.txt");
    fs::create_symlink(h.env.root() / "nada.txt", dl / "nada.txt");
    auto saved = wa_save("alvo.txt", b64("novo"));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, (dl / "alvo (2).txt").string());
    EXPECT_EQ(test::read_file(h.env.root() / "alvo.txt"), "do usuário");
    EXPECT_TRUE(fs::is_symlink(dl / "alvo.txt"));
    auto dangling = wa_save("nada.txt", b64("novo"));
    ASSERT_TRUE(dangling);
    EXPECT_EQ(*dangling, (dl / "nada (2).txt").string());
    EXPECT_FALSE(fs::exists(h.env.root() / "nada.txt"));
}

TEST(WhatsappSave, PicksTheFolderAndRefusesWhatCannotBeSaved) {
    {
        Home h(false, true);
        auto saved = wa_save("a.png", b64("x"));
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ(*saved, (h.home / "Pictures" / "a.png").string());
    }
    {
        Home h(false, false);
        auto saved = wa_save("a.png", b64("x"));
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ(*saved, (h.home / "a.png").string());
    }
    {
        Home h;
        test::ScopedEnv profile("USERPROFILE", std::nullopt);
        test::ScopedEnv home("HOME", h.home.string());
        auto saved = wa_save("a.png", b64("x"));
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ(*saved, (h.home / "Downloads" / "a.png").string());
    }
    Home h;
    const struct {
        const char* name;
        std::string data;
        const char* error;
    } cases[] = {
        {"bad base64", "não é base64", "badData"},
        {"half a group", "QUJ", "badData"},
        {"above 48 MiB", std::string(kMaxSaveData + 4, 'A'), "tooBig"},
    };
    for (const auto& c : cases) {
        auto r = wa_save("a.bin", c.data);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
    {
        test::ScopedEnv profile("USERPROFILE", std::nullopt);
        test::ScopedEnv home("HOME", std::nullopt);
        auto r = wa_save("a.bin", b64("x"));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "noHome");
    }
    {
        test::ScopedEnv profile("USERPROFILE", (h.env.root() / "nenhuma").string());
        auto r = wa_save("a.bin", b64("x"));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "noFolder");
    }
    EXPECT_EQ(test::list_dir(h.home / "Downloads").size(), 0u);
}

TEST(WhatsappSave, AfterTheLastNumberTheNameIsTaken) {
    Home h;
    const fs::path dl = h.home / "Downloads";
    test::write_file(dl / "f.txt", "");
    for (int n = 2; n <= kMaxSaveNumber; ++n)
        test::write_file(dl / ("f (" + std::to_string(n) + ").txt"), "");
    auto r = wa_save("f.txt", b64("x"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "taken");
    EXPECT_EQ(test::list_dir(dl).size(), 999u);
}

TEST(WhatsappSave, TheRowReadsNameAndData) {
    Home h;
    auto saved =
        test::invoke(save_command_rows(), "wa_save", {{"name", "a.txt"}, {"data", b64("oi")}});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(test::read_file(h.home / "Downloads" / "a.txt"), "oi");
    EXPECT_FALSE(test::invoke(save_command_rows(), "wa_save", {{"name", "a.txt"}}));
}

}  // namespace
}  // namespace tovel::whatsapp
