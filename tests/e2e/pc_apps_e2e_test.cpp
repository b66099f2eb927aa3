// Opening apps, folders and web addresses on a real desktop (Xvfb and
// openbox): desktop entries in a folder of the test's own start pretend apps,
// and its own mimeapps.list makes recording handlers the defaults for folders
// and for http(s), so that what reaches them can be read back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e/real_desk.h"
#include "pc/apps.h"
#include "pc/windows.h"
#include "platform/app_icons.h"
#include "platform/desktop.h"
#include "platform/idle.h"
#include "platform/input.h"
#include "platform/launch.h"
#include "platform/top_windows.h"
#include "platform/x11/testing.h"
#include "support/programs.h"
#include "support/temp_env.h"

namespace tovel::pc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::test::eventually;
using platform::test::sh;

// The desktop's folders, set before GIO first reads them.
struct Folders {
    Folders() {
        const fs::path data = env.root() / "data", apps = data / "applications";
        const std::string window = TITLED_WINDOW_EXE;
        const fs::path recorder = env.root() / "record";
        test::write_file(recorder,
                         "#!/bin/sh\nkind=$1\nshift\nprintf '%s %s\\n' \"$kind\" \"$*\" >> " +
                             log().string() + "\nexec " + window + " \"Aberto $kind\"\n");
        ::chmod(recorder.c_str(), 0755);
        auto entry = [&](const char* file, const std::string& body) {
            test::write_file(apps / file, "[Desktop Entry]\nType=Application\n" + body);
        };
        entry("tovel-test-notes.desktop",
              "Name=Notas de Teste\nExec=" + window + " \"Notas de Teste\"\n");
        entry("tovel-test-sheet.desktop",
              "Name=Planilha de Teste\nExec=" + window + " \"Planilha de Teste\"\n");
        entry("tovel-test-files.desktop",
              "Name=Arquivos\nNoDisplay=true\nMimeType=inode/directory;\nExec=" +
                  recorder.string() + " files %f\n");
        entry("tovel-test-web.desktop",
              "Name=Navegador\nNoDisplay=true\nMimeType=x-scheme-handler/http;x-scheme-handler/"
              "https;\n"
              "Exec=" +
                  recorder.string() + " web %u\n");
        test::write_file(env.root() / "config" / "mimeapps.list",
                         "[Default Applications]\ninode/directory=tovel-test-files.desktop\n"
                         "x-scheme-handler/http=tovel-test-web.desktop\n"
                         "x-scheme-handler/https=tovel-test-web.desktop\n");
        // The desktop's opener finds a file's type in the shared MIME database of the data folders.
        fs::create_directory_symlink("/usr/share/mime", data / "mime");
        fs::create_directories(env.root() / "home" / "Projetos");
        for (const auto& [name, value] : std::initializer_list<std::pair<const char*, fs::path>>{
                 {"XDG_DATA_DIRS", data},
                 {"XDG_DATA_HOME", env.root() / "data-home"},
                 {"XDG_CONFIG_HOME", env.root() / "config"},
                 {"XDG_CONFIG_DIRS", env.root() / "config-dirs"},
                 {"HOME", env.root() / "home"}})
            scoped.push_back(std::make_unique<test::ScopedEnv>(name, value.string()));
        scoped.push_back(std::make_unique<test::ScopedEnv>("XDG_CURRENT_DESKTOP", std::nullopt));
        scoped.push_back(std::make_unique<test::ScopedEnv>("BROWSER", std::nullopt));
    }
    fs::path log() const { return env.root() / "opened.log"; }
    fs::path home() const { return fs::canonical(env.root() / "home"); }
    test::TempEnv env;
    std::vector<std::unique_ptr<test::ScopedEnv>> scoped;
};

// The user's own window, a titled one.
struct User : e2e::WindowProgram {
    explicit User(const char* title) : WindowProgram({TITLED_WINDOW_EXE, title}) {}
};

struct Opening : ::testing::Test, e2e::RealDesk {
    static void SetUpTestSuite() { folders = new Folders; }
    static void TearDownTestSuite() { delete folders; }

    void SetUp() override {
        open_desk();
        if (IsSkipped() || HasFatalFailure()) return;
        desk = std::make_unique<AppDesk>(AppDesk{*input, *icons, *launcher});
    }
    // The pretend apps the test started through the desktop end with it.
    void TearDown() override {
        if (!windows) return;
        for (const auto& w : windows->list())
            if (auto pid = windows->window_process_id(w.handle);
                pid && (w.title.starts_with("Aberto") || w.title.ends_with("de Teste")))
                ::kill(static_cast<pid_t>(*pid), SIGTERM);
    }
    std::optional<WindowInfo> titled(const std::string& title) {
        for (auto& w : list_top_windows(*input))
            if (w.title == title) return w;
        return std::nullopt;
    }
    std::vector<std::string> opened() { return test::read_lines(folders->log()); }

    static inline Folders* folders = nullptr;
    std::unique_ptr<platform::AppIcons> icons = platform::system_app_icons(
        [](std::function<void()>) { return false; }, std::chrono::milliseconds(100));
    std::unique_ptr<platform::Launcher> launcher = platform::system_launcher();
    std::unique_ptr<AppDesk> desk;
};

TEST_F(Opening, AppsOpenInFrontOrBehindTheUsersWindowAndAreMarked) {
    auto apps = installed_apps(*icons, *desk->cache);
    ASSERT_TRUE(apps) << apps.error();
    EXPECT_EQ(*apps, (std::vector<StartApp>{{"Notas de Teste", "tovel-test-notes.desktop"},
                                            {"Planilha de Teste", "tovel-test-sheet.desktop"}}));
    User user("Documento do usuário");
    ASSERT_NE(user.window, 0u);
    bring_to_front(*input, user.window);
    ASSERT_TRUE(eventually([&] { return windows->foreground() == user.window; }));

    EXPECT_EQ(pc_open_app(*desk, "notas", true), "Notas de Teste");
    auto notes = titled("Notas de Teste");
    ASSERT_TRUE(notes);
    EXPECT_EQ(state.marked_front_window(), notes->handle);
    EXPECT_TRUE(eventually([&] { return windows->foreground() == notes->handle; }));

    bring_to_front(*input, user.window);
    ASSERT_TRUE(eventually([&] { return windows->foreground() == user.window; }));
    EXPECT_EQ(pc_open_app(*desk, "PLANILHA", false), "Planilha de Teste");
    auto sheet = titled("Planilha de Teste");
    ASSERT_TRUE(sheet);
    EXPECT_EQ(state.marked_front_window(), sheet->handle);
    EXPECT_EQ(windows->foreground(), user.window) << "kept in front through the 2.7 s";

    // Running already: only marked.
    EXPECT_EQ(pc_open_app(*desk, "notas de teste", false), "Notas de Teste");
    EXPECT_EQ(state.marked_front_window(), notes->handle);
    EXPECT_EQ(windows->foreground(), user.window);
}

TEST_F(Opening, FoldersAndAddressesReachTheirHandlersInFrontOrBehind) {
    User user("Planos do usuário");
    ASSERT_NE(user.window, 0u);
    bring_to_front(*input, user.window);
    ASSERT_TRUE(eventually([&] { return windows->foreground() == user.window; }));
    const std::string folder = (folders->home() / "Projetos").string();

    ASSERT_TRUE(pc_open_path(*desk, "~/Projetos", false, {}));
    ASSERT_TRUE(eventually([&] { return opened().size() == 1; }));
    EXPECT_EQ(opened().back(), "files " + folder);
    EXPECT_EQ(windows->foreground(), user.window) << "held in front for 4 s";

    ASSERT_TRUE(pc_open_web(*desk, " HTTP://EXAMPLE.COM ", false));
    ASSERT_TRUE(eventually([&] { return opened().size() == 2; }));
    EXPECT_EQ(opened().back(), "web http://example.com/");
    EXPECT_EQ(windows->foreground(), user.window) << "held in front for 5 s";
    EXPECT_EQ(state.marked_front_window(), std::nullopt);

    // In front, through the desktop's opener.
    ASSERT_TRUE(pc_open_path(*desk, "~/Projetos", true, {}));
    ASSERT_TRUE(eventually([&] { return opened().size() == 3; }, 15s));
    EXPECT_EQ(opened().back(), "files " + folder);
    ASSERT_TRUE(pc_open_web(*desk, "https://example.com/a b", true));
    ASSERT_TRUE(eventually([&] { return opened().size() == 4; }, 15s));
    EXPECT_EQ(opened().back(), "web https://example.com/a%20b");
}

}  // namespace
}  // namespace tovel::pc
