// Launching over a recording launcher and a fake window system; the search
// path and the files are real, in a temporary folder.
#include "core/launch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/text.h"
#include "platform/fake/launch.h"
#include "platform/fake/top_windows.h"
#include "support/commands.h"
#include "support/temp_env.h"

namespace tovel::launch {
namespace {

namespace fs = std::filesystem;
using core::Json;
using platform::fake::FakeTopWindow;
using platform::fake::Launch;

std::string shown(const core::Reply& r) { return r ? r->dump() : "error:" + r.error(); }

void make_program(const fs::path& file, bool runnable = true) {
    test::write_file(file, "#!/bin/sh\n");
    ::chmod(file.c_str(), runnable ? 0755 : 0644);
}

class Launching : public ::testing::Test {
  protected:
    void SetUp() override { core::set_english_ui(true); }
    core::Reply run(const std::string& command, Json args = Json::object()) {
        return test::invoke(rows, command, std::move(args));
    }
    test::TempEnv env;
    fs::path bin = env.root() / "bin";
    test::ScopedEnv path{"PATH", bin.string()};
    test::ScopedEnv pathext{"PATHEXT", std::nullopt};
    platform::fake::RecordingLauncher launcher;
    platform::fake::FakeTopWindows windows;
    core::PagePaths paths;
    std::vector<core::CommandSpec> rows = command_rows(launcher, windows, paths);
    // What a hook reports when an agent writes a file in a folder.
    void agent_wrote(const fs::path& file, const fs::path& folder = {}) {
        paths.note_hook(Json{{"hook_event_name", "PostToolUse"},
                             {"cwd", folder.string()},
                             {"tool_name", "Write"},
                             {"tool_input", {{"file_path", file.string()}}}});
    }
};

TEST_F(Launching, OnlyWebAddressesWithSomethingAfterTheSchemeOpen) {
    struct Case {
        std::string url;
        bool opens;
    } cases[] = {
        {"http://x", true},
        {"https://x", true},
        {"https://example.test/a?b=c d", true},
        {"http://", false},
        {"https://", false},
        {"HTTP://example.test", false},
        {"Https://x", false},
        {"ftp://example.test", false},
        {"mailto:someone@example.test", false},
        {"", false},
        {"http:/x", false},
        {" https://x", false},
    };
    for (const auto& c : cases) {
        // What opens nothing says so.
        EXPECT_EQ(shown(run("open_url", {{"url", c.url}})),
                  c.opens ? "null" : "error:Only http and https addresses open in the browser.")
            << c.url;
        const auto launches = launcher.launches();
        EXPECT_EQ(!launches.empty() && launches.back() == (Launch{"xdg-open", {c.url}}), c.opens)
            << c.url;
        EXPECT_LE(launches.size(), 3u);
    }
    EXPECT_EQ(launcher.launches().size(), 3u);
    EXPECT_FALSE(run("open_url", Json::object()));
    // A browser that does not start (an address too long for its arguments).
    launcher.refuse_starts(true);
    EXPECT_EQ(shown(run("open_url", {{"url", "https://x.test/" + std::string(200 * 1024, 'a')}})),
              "error:The browser could not be started.");
}

TEST_F(Launching, LineCountsOfFilesUpToSixteenMebibytes) {
    struct Case {
        std::string name, bytes;
        Json lines;
    } cases[] = {
        {"two", "a\nb", 2},
        {"two-ended", "a\nb\n", 2},
        {"one-feed", "\n", 1},
        {"empty", "", 0},
        {"crlf", "a\r\nb\r\n", 2},
        {"lone-cr", "a\rb", 1},
        {"blank-lines", "\n\n\nx", 4},
        {"binary", std::string("\0\n\xff", 3), 2},
    };
    for (const auto& c : cases) {
        test::write_file(env.root() / c.name, c.bytes);
        agent_wrote(env.root() / c.name);
        EXPECT_EQ(shown(run("file_line_count", {{"path", (env.root() / c.name).string()}})),
                  c.lines.dump())
            << c.name;
    }
    // At the limit a file still counts; one byte more and it does not.
    const fs::path big = env.root() / "big";
    test::write_file(big, "");
    agent_wrote(big);
    fs::resize_file(big, kLineCountLimit);  // zero bytes, no line feed: one line
    EXPECT_EQ(shown(run("file_line_count", {{"path", big.string()}})), "1");
    fs::resize_file(big, kLineCountLimit + 1);
    EXPECT_EQ(shown(run("file_line_count", {{"path", big.string()}})), "null");

    fs::create_directories(env.root() / "folder");
    const fs::path cwd = fs::current_path();
    fs::current_path(env.root());
    for (std::string p : {(env.root() / "folder").string(), std::string("two"),
                          (env.root() / "missing").string()}) {
        agent_wrote(p);
        EXPECT_EQ(shown(run("file_line_count", {{"path", p}})), "null") << p;
    }
    EXPECT_EQ(shown(run("file_line_count", {{"path", ""}})),
              "error: is not a file a coding agent changed.");
    fs::current_path(cwd);
}

// A page names only a file a hook reported an agent writing or editing, and
// a folder a session worked in: never one of its own choosing.
TEST_F(Launching, PathsFromAPageMustBeOnesTheAgentsReported) {
    make_program(bin / "code");
    const fs::path project = env.root() / "project", read_only = env.root() / "secret.txt";
    fs::create_directories(project);
    test::write_file(project / "a.txt", "a\n");
    test::write_file(read_only, "key\n");
    agent_wrote(project / "a.txt", project);
    // An agent that only read a file does not offer it.
    paths.note_hook(
        Json{{"tool_name", "Read"}, {"tool_input", {{"file_path", read_only.string()}}}});
    paths.note_hook(Json{{"tool_name", "Edit"}, {"tool_input", {{"file_path", 7}}}});
    for (const std::string& p : {std::string("/etc/shadow"), std::string("/proc/self/environ"),
                                 read_only.string(), (project / "a.txt/").string()}) {
        for (const char* command : {"file_line_count", "open_file_in_editor"})
            EXPECT_EQ(shown(run(command, {{"path", p}})),
                      "error:" + p + " is not a file a coding agent changed.")
                << command << " " << p;
    }
    for (const std::string& p :
         {std::string("/etc"), env.root().string(), (project / "a.txt").string()})
        EXPECT_EQ(shown(run("open_in_vscode", {{"path", p}})),
                  "error:" + p + " is not the folder of a coding agent's session.")
            << p;
    EXPECT_TRUE(launcher.launches().empty());
    EXPECT_EQ(shown(run("file_line_count", {{"path", (project / "a.txt").string()}})), "1");
    EXPECT_EQ(shown(run("open_in_vscode", {{"path", project.string()}})), "true");
    EXPECT_EQ(shown(run("open_file_in_editor", {{"path", (project / "a.txt").string()}})), "true");
}

TEST_F(Launching, TheSearchPathTriesTheBareNameThenEachExtensionAsWritten) {
    const fs::path a = env.root() / "a", b = env.root() / "b", c = env.root() / "c";
    for (const auto& d : {a, b, c}) fs::create_directories(d);
    make_program(a / "code", false);     // no run bit
    fs::create_directories(b / "code");  // a folder
    test::write_file(b / "code.exe", "");  // no run bit
    make_program(b / "code.CMD");
    make_program(c / "code");
    test::write_file(c / "code.COM", "");
    // Relative entries are never searched, whatever the working folder holds.
    const fs::path cwd = fs::current_path();
    fs::current_path(b);

    struct Case {
        std::optional<std::string> path, pathext;
        std::optional<fs::path> found;
    } cases[] = {
        {a.string() + ":" + b.string() + ":" + c.string(), std::nullopt, b / "code.CMD"},
        {a.string() + "::" + c.string(), std::nullopt,
         c / "code"},  // the bare name before the extensions
        {b.string(), ".exe", std::nullopt},  // no run bit
        {".:" + c.string(), ".CMD", c / "code"},
        {":" + c.string(), ".CMD", c / "code"},  // an empty entry is the working folder
        {"../b", ".CMD", std::nullopt},
        {b.string(), ".EXE;.BAT", std::nullopt},  // extensions are taken as written
        {b.string(), "", std::nullopt},
        {b.string() + ":" + c.string(), ";;.CMD;", b / "code.CMD"},
        {a.string(), std::nullopt, std::nullopt},
        {std::nullopt, ".CMD", std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& k : cases) {
        test::ScopedEnv p("PATH", k.path), e("PATHEXT", k.pathext);
        EXPECT_EQ(find_on_path("code"), k.found)
            << k.path.value_or("(unset)") << " " << k.pathext.value_or("(unset)");
    }
    fs::current_path(cwd);
}

TEST_F(Launching, TheEditorOpensFoldersAndFilesOrTheFileManagerStandsIn) {
    const fs::path folder = env.root() / "project dir";
    const fs::path file = folder / "main.cpp";
    fs::create_directories(folder);
    test::write_file(file, "int main() {}\n");
    const std::string code = (bin / "code").string();

    struct Case {
        std::string command;
        Json path;
        bool editor_found;
        std::string answer;
        std::vector<Launch> launches;
    } cases[] = {
        {"open_in_vscode", nullptr, true, "true", {{code, {}}}},
        {"open_in_vscode", "", true, "true", {{code, {}}}},
        {"open_in_vscode", folder.string(), true, "true", {{code, {folder.string()}}}},
        {"open_in_vscode", "project dir", true, "false", {}},
        {"open_in_vscode", file.string(), true, "false", {}},
        {"open_in_vscode", (env.root() / "gone").string(), true, "false", {}},
        {"open_in_vscode", folder.string(), false, "false", {{"xdg-open", {folder.string()}}}},
        {"open_in_vscode", nullptr, false, "false", {}},
        {"open_file_in_editor",
         file.string(),
         true,
         "true",
         {{code, {"--reuse-window", file.string()}}}},
        {"open_file_in_editor", file.string(), false, "false", {{"xdg-open", {folder.string()}}}},
        {"open_file_in_editor", folder.string(), true, "false", {}},
        {"open_file_in_editor", "project dir/main.cpp", true, "false", {}},
    };
    for (const auto& c : cases) {
        fs::remove_all(bin);
        if (c.editor_found) make_program(bin / "code");
        platform::fake::RecordingLauncher fresh;
        if (c.path.is_string()) {
            agent_wrote(c.path.get<std::string>(), c.path.get<std::string>());
        }
        auto r = command_rows(fresh, windows, paths);
        EXPECT_EQ(shown(test::invoke(r, c.command, {{"path", c.path}})), c.answer)
            << c.command << " " << c.path;
        EXPECT_EQ(fresh.launches(), c.launches) << c.command << " " << c.path;
    }
    // An editor that cannot be started: the file manager, and false.
    make_program(bin / "code");
    launcher.refuse_starts(true);
    EXPECT_EQ(shown(run("open_in_vscode", {{"path", folder.string()}})), "false");
    EXPECT_EQ(launcher.opened(), std::vector<fs::path>{folder});
}

TEST_F(Launching, AnAppIsBroughtToTheFrontByItsFirstShownTitledUnownedWindow) {
    windows.set_windows({
        {11, 1, "hidden", false, 0, false},
        {12, 2, "", true, 0, false},
        {13, 3, "a dialog", true, 99, false},
        {14, 0, "no process", true, 0, false},
        {15, 5, "codex", true, 0, true},
        {16, 6, "second codex", true, 0, false},
        {17, 7, "terminal", true, 0, false},
    });
    for (std::uint32_t pid : {1u, 2u, 3u, 5u, 6u}) windows.set_image(pid, "/usr/local/bin/codex");
    windows.set_image(7, "/usr/libexec/gnome-terminal-server");

    EXPECT_TRUE(bring_app_to_front(windows, "codex.exe"));
    EXPECT_EQ(windows.foreground(), 15u) << "the first window that counts";
    EXPECT_EQ(windows.restored(), std::vector<platform::WindowHandle>{15})
        << "restored since it was minimized";
    EXPECT_FALSE(windows.minimized(15));

    EXPECT_TRUE(bring_app_to_front(windows, "windowsterminal.exe"));
    EXPECT_EQ(windows.foreground(), 17u);
    EXPECT_EQ(windows.restored().size(), 1u) << "a shown window is not restored";

    for (std::string_view name :
         {"Codex.exe", "CODEX", "codex.EXE", "cod", "odex", "/usr/local/bin/codex"})
        EXPECT_FALSE(bring_app_to_front(windows, name)) << name;

    windows.refuse_foreground(true);
    EXPECT_FALSE(bring_app_to_front(windows, "codex.exe"))
        << "the answer is whether it became the foreground";
    windows.refuse_foreground(false);
    windows.set_windows({{21, 8, "unreadable", true, 0, false}});
    EXPECT_FALSE(bring_app_to_front(windows, "codex.exe"));
}

TEST_F(Launching, AnAgentsWindowsAreTriedInItsOrderAndNothingIsStarted) {
    struct Case {
        std::string agent;
        std::string answer;
        platform::WindowHandle front;
    } cases[] = {
        {"codex", "true", 2},           {"Codex", "true", 1},  // only the terminal
        {"copilot", "true", 3},         {"something", "true", 1},
        {"claude-desktop", "false", 0}, {"cursor", "false", 0},
    };
    for (const auto& c : cases) {
        platform::fake::FakeTopWindows desk;
        desk.set_windows({{1, 1, "terminal", true, 0, false},
                          {2, 2, "codex", true, 0, false},
                          {3, 3, "editor", true, 0, false}});
        desk.set_image(1, "/usr/bin/konsole");
        desk.set_image(2, "/home/u/.local/bin/codex");
        desk.set_image(3, "/usr/share/code/code");
        auto r = command_rows(launcher, desk, paths);
        EXPECT_EQ(shown(test::invoke(r, "open_agent_app", {{"agent", c.agent}})), c.answer)
            << c.agent;
        EXPECT_EQ(desk.foreground(), c.front) << c.agent;
    }
    EXPECT_TRUE(launcher.launches().empty());
}

TEST_F(Launching, TheClaudeAppIsBroughtForwardOrStartedFromAnInstallPlace) {
    const fs::path local = env.localappdata();
    const fs::path user_install = local / "AnthropicClaude" / "claude";
    const fs::path package = local / "Packages" / "Claude_pzs8sxrjxfjjc";

    // No window, no install: false.
    EXPECT_EQ(shown(run("open_claude_app")), "false");
    // The packaged install without its desktop entry: false.
    fs::create_directories(package);
    EXPECT_EQ(shown(run("open_claude_app")), "false");
    launcher.install_app("Claude_pzs8sxrjxfjjc!Claude");
    EXPECT_EQ(shown(run("open_claude_app")), "true");
    EXPECT_EQ(launcher.launches().back(),
              (Launch{"gio", {"launch", "Claude_pzs8sxrjxfjjc!Claude"}}));
    // The per-user install comes first.
    make_program(user_install);
    EXPECT_EQ(shown(run("open_claude_app")), "true");
    EXPECT_EQ(launcher.launches().back(), (Launch{user_install.string(), {}}));
    // A running app's window: brought forward, nothing started.
    windows.set_windows({{5, 9, "Claude", true, 0, true}});
    windows.set_image(9, user_install.string());
    const auto before = launcher.launches().size();
    EXPECT_EQ(shown(run("open_claude_app")), "true");
    EXPECT_EQ(windows.foreground(), 5u);
    EXPECT_EQ(launcher.launches().size(), before);

    // A per-user install that will not start falls back to the package.
    windows.set_windows({});
    launcher.refuse_starts(true);
    EXPECT_EQ(shown(run("open_claude_app")), "false");
    fs::remove_all(package);
    fs::remove(user_install);
    fs::create_directories(user_install);  // a folder, not the program
    launcher.refuse_starts(false);
    EXPECT_EQ(shown(run("open_claude_app")), "false");
}

}  // namespace
}  // namespace tovel::launch
