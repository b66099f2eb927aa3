#include "pc/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_env.h"

namespace tovel::pc {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;

// A temporary home whose desktop lives in another tree, whose downloads are
// renamed and which has no documents folder; the per-user data folders are
// the defaults under the home.
struct Home {
    Home() {
        test::write_file(home() / ".config" / "user-dirs.dirs",
                         "XDG_DESKTOP_DIR=\"" + desktop().string() +
                             "\"\nXDG_DOWNLOAD_DIR=\"$HOME/Baixados\"\n");
        fs::create_directories(desktop());
        fs::create_directories(downloads());
        fs::create_directories(projects());
        fs::create_directories(env.root() / "Projetos2");
    }
    fs::path root() const { return fs::canonical(env.root()); }
    fs::path home() const { return env.root() / "home"; }
    fs::path desktop() const { return env.root() / "elsewhere" / "Mesa"; }
    fs::path downloads() const { return home() / "Baixados"; }
    fs::path projects() const { return env.root() / "Projetos"; }

    test::TempEnv env;
    ScopedEnv config{"XDG_CONFIG_HOME", std::nullopt};
    ScopedEnv data{"XDG_DATA_HOME", std::nullopt};
    ScopedEnv cache{"XDG_CACHE_HOME", std::nullopt};
    ScopedEnv state{"XDG_STATE_HOME", std::nullopt};
};

// The interface speaks Portuguese unless set to English.
std::string refusal(const std::string& path) {
    return "O Tovel não pode mexer em " + path + ": fica fora das suas pastas.";
}

TEST(PathPolicy, InsideComparesWholeComponentsByteForByte) {
    const struct {
        std::string path, root;
        bool inside;
    } cases[] = {
        {"/data/docs", "/data/docs/", true},
        {"/data/docs/x", "/data/docs", true},
        {"\\data\\docs\\x", "/data/docs", true},
        {"/data/docs2", "/data/docs", false},
        {"/data/Docs/x", "/data/docs", false},  // these file systems tell case apart
        {"/anything", "/", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_inside(c.path, c.root), c.inside) << c.path << " in " << c.root;
}

TEST(PathPolicy, ResolvesSpokenPathsIntoTheUserFolders) {
    Home h;
    const std::string home = h.home().string();
    const std::string desk = h.desktop().string();
    const std::string down = h.downloads().string();
    const std::string dots = "Caminhos com \"..\" não são aceitos.";
    const struct {
        std::string text;
        std::string want;  // the path, or the error
    } cases[] = {
        {"", "Nenhum caminho foi dado."},
        {" \" \"  \"\" ", "Nenhum caminho foi dado."},
        {" \"~/nota.pdf\" ", home + "/nota.pdf"},
        {"~", home},
        {"~/", home},
        {"~\\/\\", home},
        {"~Downloads", home + "/Downloads"},
        {"~\\Documentos", home + "/Documentos"},  // no alias after "~"
        {"Área de Trabalho", desk},
        {"area de trabalho/foto.png", desk + "/foto.png"},
        {"DESKTOP\\x.txt", desk + "/x.txt"},
        {"Transferências\\setup.exe", down + "/setup.exe"},
        {"Documentos", home + "/Documentos"},  // no documents folder to stand for
        {"my pictures", home + "/my pictures"},
        {"Projetos\\site", home + "/Projetos\\site"},
        {"/srv/Jogos/save", "/srv/Jogos/save"},
        {"\\Temp", "\\Temp"},
        {"Documentos\\..\\AppData", dots},
        {"/home/../etc", dots},
        {"~/a/..", dots},
        {"a..b/c.", home + "/a..b/c."},
    };
    for (const auto& c : cases) {
        auto got = resolve_user_path(c.text);
        EXPECT_EQ(got ? *got : got.error(), c.want) << "[" << c.text << "]";
    }
}

TEST(PathPolicy, WithoutAUserFolderNothingResolves) {
    Home h;
    ScopedEnv profile("USERPROFILE", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    for (const char* text : {"/tmp", "~", "Documentos"})
        EXPECT_EQ(resolve_user_path(text).error(), "Sua pasta de usuário não foi encontrada.")
            << text;
    EXPECT_EQ(guard_path("/tmp", {"/"}).error(), "Sua pasta de usuário não foi encontrada.");
}

TEST(PathPolicy, GuardsWhatThePathReaches) {
    Home h;
    const fs::path root = h.root();
    const fs::path home = root / "home";
    fs::create_directories(home / ".config" / "autostart");
    fs::create_directories(home / ".local" / "share" / "Trash" / "files");
    fs::create_directories(h.projects() / ".Trash-1000");
    fs::create_directories(root / "others" / "bob");
    test::write_file(home / "nota.txt", "x");
    fs::create_symlink("/etc", home / "sistema");
    fs::create_symlink(home / ".config" / "autostart" / "novo.desktop", home / "atalho.desktop");
    fs::create_symlink(h.projects(), home / "meus-projetos");

    const std::string projects = h.projects().string();
    const settings::TextList none;
    const settings::TextList everything{"/"};
    const settings::TextList extra{"  " + projects + "  ", ""};
    const struct {
        std::string text;
        settings::TextList folders;
        std::string want;  // the guarded path, or the error
    } cases[] = {
        {"~/nota.txt", none, (home / "nota.txt").string()},
        {"DESKTOP\\x.txt", none, (root / "elsewhere/Mesa/x.txt").string()},
        {"/", everything, "/"},
        // Missing folders on the way to an allowed root's child.
        {projects + "/novo/sub/a.txt", extra, (root / "Projetos/novo/sub/a.txt").string()},
        {projects + "2", extra, refusal(projects + "2")},
        {projects + "/novo", none, refusal(projects + "/novo")},
        // Another user's folder is no root of this one.
        {(root / "others/bob").string(), none, refusal((root / "others/bob").string())},
        // The system's folders, the user's data and the trash, also under "/".
        {"/etc/passwd", everything, refusal("/etc/passwd")},
        {"/usr/bin", everything, refusal("/usr/bin")},
        {"/lib64/x", everything, refusal("/lib64/x")},
        {"~/.config/autostart", everything, refusal(home.string() + "/.config/autostart")},
        {"~\\.local\\share\\Trash\\files\\x", everything,
         refusal(home.string() + "/.local\\share\\Trash\\files\\x")},
        {projects + "/.Trash-1000/x", extra, refusal(projects + "/.Trash-1000/x")},
        // Links are judged by where they lead, also when nothing is there yet.
        {"~/sistema/hosts", none, refusal(home.string() + "/sistema/hosts")},
        {"~/atalho.desktop", none, refusal(home.string() + "/atalho.desktop")},
        {"~/meus-projetos/a", extra, (root / "Projetos/a").string()},
        {"~/meus-projetos/a", none, refusal(home.string() + "/meus-projetos/a")},
        // The refusal names the path as written.
        {(root / "Outro").string() + "\\Save", none, refusal((root / "Outro").string() + "\\Save")},
        {"~/nota.txt/dentro", none, "Not a directory (os error 20)"},
    };
    for (const auto& c : cases) {
        auto got = guard_path(c.text, c.folders);
        EXPECT_EQ(got ? got->string() : got.error(), c.want) << "[" << c.text << "]";
    }
}

}  // namespace
}  // namespace tovel::pc
