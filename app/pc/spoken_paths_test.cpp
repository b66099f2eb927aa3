#include "pc/spoken_paths.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/command.h"
#include "support/commands.h"
#include "support/temp_env.h"

namespace tovel::pc {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;

void touch(const fs::path& file) { test::write_file(file, "x"); }

// A temporary home with its own user-dirs.dirs: downloads renamed to
// Baixados, documents under the usual name, the data folders the defaults.
struct Home {
    Home() {
        test::write_file(home() / ".config" / "user-dirs.dirs",
                         "XDG_DOWNLOAD_DIR=\"$HOME/Baixados\"\n");
        fs::create_directories(home() / "Baixados");
        fs::create_directories(home() / "Documents");
    }
    fs::path home() const { return env.root() / "home"; }
    std::string at(const std::string& below) const { return (home() / below).string(); }

    test::TempEnv env;
    ScopedEnv config{"XDG_CONFIG_HOME", std::nullopt};
    ScopedEnv data{"XDG_DATA_HOME", std::nullopt};
    ScopedEnv cache{"XDG_CACHE_HOME", std::nullopt};
    ScopedEnv state{"XDG_STATE_HOME", std::nullopt};
};

std::vector<std::string> all_paths(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(PcResolve, FindsTheFileAPathMeans) {
    Home h;
    touch(h.home() / "Documents" / "nota.txt");
    touch(h.home() / "OneDrive" / "Documents" / "relatorio.docx");
    touch(h.home() / "X" / "Projetos" / "plano.txt");
    touch(h.home() / "Z" / "plano.txt");
    // Copies the search must not see: in a data folder, behind a link.
    touch(h.home() / ".cache" / "Projetos" / "plano.txt");
    fs::create_directory_symlink(h.home() / "X", h.home() / "atalho");
    touch(h.home() / "A" / "Duplo" / "d.txt");
    touch(h.home() / "B" / "Duplo" / "d.txt");
    touch(h.home() / "Drive" / "relatorios" / "orcamento.xlsx");
    touch(h.home() / "a" / "Fundo" / "raso.txt");
    touch(h.home() / "a" / "b" / "Fundo" / "fundo.txt");

    struct Case {
        const char* what;
        std::string path;
        std::vector<std::string> hints;
        std::string expected;  // empty: the path as sent
    };
    const Case cases[] = {
        {"existing, written with an alias", "documentos\\nota.txt", {}, ""},
        {"existing folder", "~/OneDrive", {}, ""},
        {"a pattern", "~/Projetos/*.txt", {}, ""},
        {"a single-letter pattern", "~/Projetos/plan?.txt", {}, ""},
        {"not resolvable", "~/../plano.txt", {}, ""},
        {"blank", "  ", {}, ""},
        {"the synced folder by its parent's name",
         "Documents\\relatorio.docx",
         {},
         h.at("OneDrive/Documents/relatorio.docx")},
        {"found once, links and data folders not entered",
         "~/Projetos/plano.txt",
         {},
         h.at("X/Projetos/plano.txt")},
        {"a hint folder wins over the search",
         "~/Projetos/plano.txt",
         {"~/Z"},
         h.at("Z/plano.txt")},
        {"and so does the hint's parent",
         "~/Projetos/plano.txt",
         {"~/Z/sub/"},
         h.at("Z/plano.txt")},
        {"a hint that does not resolve is skipped",
         "~/Projetos/plano.txt",
         {"~/../Z", ""},
         h.at("X/Projetos/plano.txt")},
        {"names folded",
         "~/Relatórios/Orçamento.XLSX",
         {},
         h.at("Drive/relatorios/orcamento.xlsx")},
        {"found twice", "~/Duplo/d.txt", {}, ""},
        {"three levels down", "~/Fundo/raso.txt", {}, h.at("a/Fundo/raso.txt")},
        {"four levels down", "~/Fundo/fundo.txt", {}, ""},
        {"nothing of that name", "~/Projetos/outro.txt", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = resolve_paths({c.path}, c.hints);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], c.expected.empty() ? c.path : c.expected);
    }
    // Several at once keep their order.
    EXPECT_EQ(
        resolve_paths({"~/Duplo/d.txt", "Documents/relatorio.docx"}, {}),
        (std::vector<std::string>{"~/Duplo/d.txt", h.at("OneDrive/Documents/relatorio.docx")}));
}

// Past 3,000 examined entries no further folder is opened.
TEST(PcResolve, StopsOpeningFoldersAfter3000Entries) {
    for (const int filler : {3000, 3001}) {
        SCOPED_TRACE(filler);
        Home h;
        // The hint is searched before the folder that holds the file (by path).
        for (int i = 0; i < filler; ++i) touch(h.home() / "Cheio" / ("f" + std::to_string(i)));
        touch(h.home() / "Zeta" / "plano.txt");
        const auto got = resolve_paths({"~/Zeta/Zeta/plano.txt"}, {"~/Cheio"});
        EXPECT_EQ(got[0], filler == 3000 ? h.at("Zeta/plano.txt") : "~/Zeta/Zeta/plano.txt");
    }
}

TEST(PcDownloaded, MarkedOrInTheDownloadsFolder) {
    Home h;
    touch(h.home() / "nota.txt");
    const struct {
        std::string path;
        bool expected;
    } cases[] = {
        {"Transferências\\setup.exe", true},  // need not exist
        {"~/Baixados", true},
        {"~/Baixados/sub/a.zip", true},
        {"~/Baixados2/a.zip", false},
        {"~/baixados/a.zip", false},  // these file systems tell case apart
        {"~/nota.txt", false},
        {"~/../Baixados/a.zip", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(came_from_internet(c.path), c.expected) << c.path;
    ScopedEnv profile("USERPROFILE", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_FALSE(came_from_internet(h.at("Baixados/a.zip")));
}

TEST(PcDownloaded, ReadsTheMarkBrowsersLeave) {
    Home h;
    const fs::path file = h.home() / "Documents" / "app.deb";
    touch(file);
    EXPECT_FALSE(came_from_internet("~/Documents/app.deb"));
    const std::string origin = "https://example.com/app.deb";
    if (::setxattr(file.c_str(), "user.xdg.origin.url", origin.data(), origin.size(), 0) != 0)
        GTEST_SKIP() << "skipped: the temporary folder's file system keeps no user attributes ("
                     << std::strerror(errno) << ")";
    EXPECT_TRUE(came_from_internet("documentos/app.deb"));
    EXPECT_TRUE(came_from_internet(file.string()));
}

TEST(PcSpokenPaths, RefuseBadArgumentsAndTouchNothing) {
    Home h;
    touch(h.home() / "X" / "Projetos" / "plano.txt");
    const auto rows = spoken_path_command_rows();
    const auto before = all_paths(h.env.root());
    const auto list_error = [](const char* key) {
        return core::invalid_arg_error("pc_resolve", key, "expected a list of texts");
    };
    const struct {
        std::string command;
        core::Json args;
        std::string error;  // the start of the argument error
    } bad[] = {
        {"pc_resolve", {{"paths", "~/a.txt"}, {"hints", core::Json::array()}}, list_error("paths")},
        {"pc_resolve", {{"paths", {1}}, {"hints", core::Json::array()}}, list_error("paths")},
        {"pc_resolve", {{"paths", {"a"}}, {"hints", {"~", nullptr}}}, list_error("hints")},
        {"pc_resolve", {{"paths", {"a"}}}, core::missing_arg_error("pc_resolve", "hints")},
        {"pc_downloaded", {{"path", 5}}, "invalid args `path` for command `pc_downloaded`: "},
        {"pc_downloaded", core::Json::object(), core::missing_arg_error("pc_downloaded", "path")},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.args.dump());
        auto reply = test::invoke(rows, c.command, c.args);
        ASSERT_FALSE(reply);
        EXPECT_TRUE(reply.error().starts_with(c.error)) << reply.error();
    }
    auto resolved = test::invoke(rows, "pc_resolve",
                                 {{"paths", {"~/Projetos/plano.txt", "~/nada"}}, {"hints", {"~"}}});
    ASSERT_TRUE(resolved) << resolved.error();
    EXPECT_EQ(*resolved, core::Json({h.at("X/Projetos/plano.txt"), "~/nada"}));
    auto downloaded = test::invoke(rows, "pc_downloaded", {{"path", "~/Baixados/x"}});
    ASSERT_TRUE(downloaded) << downloaded.error();
    EXPECT_EQ(*downloaded, true);
    EXPECT_EQ(all_paths(h.env.root()), before);
}

}  // namespace
}  // namespace tovel::pc
