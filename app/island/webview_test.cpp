#include "island/webview.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/log.h"
#include "island/config.h"
#include "shell/headless/headless_shell.h"
#include "support/temp_env.h"

namespace tovel::island {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(RestartRule, MarkerAgeDecides) {
    auto now = fs::file_time_type::clock::now();
    struct Case {
        const char* what;
        std::optional<fs::file_time_type> marker;
        bool restart;
    } cases[] = {
        {"absent or unreadable", std::nullopt, true},
        {"written 30 s ago", now - 30s, false},
        {"written just now", now, false},
        {"written 59.9 s ago", now - 59900ms, false},
        {"written exactly 60 s ago", now - 60s, true},
        {"written 61 s ago", now - 61s, true},
        {"in the future (clock set back)", now + 1h, true},
    };
    for (const auto& c : cases) EXPECT_EQ(restart_allowed(c.marker, now), c.restart) << c.what;
}

class WebviewRules : public ::testing::Test {
protected:
    void SetUp() override {
        shell.start();
        for (const char* label : {"island", "settings", "tovel"})
            ASSERT_TRUE(shell.call([&] { return shell.create_window(window_builder(label, "index.html")); }));
        shell.call([&] {
            for (const char* label : {"island", "settings", "whatsapp", "tovel"})
                watch_webview_process(shell, label, hooks);
        });
    }
    std::vector<std::string> log() {
        auto path = core::local_dir() / "tovel.log";
        std::vector<std::string> out;
        if (!fs::exists(path)) return out;
        for (auto& line : test::read_lines(path)) out.push_back(line.substr(20));  // drop the time stamp
        return out;
    }
    void fail(const char* label, shell::ProcessFailure kind) {
        shell.call([&] { shell.simulate_process_failure(label, kind); });
    }

    test::TempEnv env;
    int glass_hidden = 0;
    WebviewHooks hooks{[this] { ++glass_hidden; }};
    shell::HeadlessShell shell{{"tovel", "--x"}};
};

TEST_F(WebviewRules, RendererLossReloadsThePageAndOnlyTheIslandHidesTheGlass) {
    for (auto kind : {shell::ProcessFailure::render_exited, shell::ProcessFailure::render_unresponsive,
                      shell::ProcessFailure::frame_render_exited, shell::ProcessFailure::gpu_exited})
        fail("settings", kind);
    EXPECT_EQ(glass_hidden, 0);
    fail("island", shell::ProcessFailure::render_exited);
    EXPECT_EQ(glass_hidden, 1);
    auto lines = log();
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], "webview: settings lost a process (kind 1)");
    EXPECT_EQ(lines[1], "webview: settings page loaded again");
    EXPECT_EQ(lines[6], "webview: settings lost a process (kind 6)");
    EXPECT_EQ(lines[9], "webview: island page loaded again");
    EXPECT_TRUE(shell.launches().empty());
}

TEST_F(WebviewRules, BrowserLossOfAnotherWindowOnlyLogs) {
    fail("tovel", shell::ProcessFailure::browser_exited);
    EXPECT_EQ(log(), std::vector<std::string>{"webview: tovel lost a process (kind 0)"});
    EXPECT_TRUE(shell.launches().empty());
    EXPECT_EQ(glass_hidden, 0);
}

TEST_F(WebviewRules, IslandBrowserLossRestartsAndWritesTheMarker) {
    auto before = fs::file_time_type::clock::now() - 1s;
    fail("island", shell::ProcessFailure::browser_exited);
    EXPECT_EQ(log(), (std::vector<std::string>{"webview: island lost a process (kind 0)",
                                              "webview: browser gone, starting Tovel again"}));
    EXPECT_EQ(glass_hidden, 1);
    EXPECT_EQ(shell.wait_exit(5s), 0);
    EXPECT_EQ(shell.launches(), (std::vector<std::vector<std::string>>{{"tovel", "--x"}}));
    EXPECT_EQ(fs::file_size(restart_marker_path()), 0u);
    EXPECT_GE(fs::last_write_time(restart_marker_path()), before);
}

TEST_F(WebviewRules, IslandBrowserLossWithinAMinuteOfTheLastRestartStays) {
    fs::create_directories(core::local_dir());
    std::ofstream(restart_marker_path()) << "";
    fs::last_write_time(restart_marker_path(), fs::file_time_type::clock::now() - 30s);
    fail("island", shell::ProcessFailure::browser_exited);
    EXPECT_EQ(log().back(), "webview: browser gone again within a minute, not starting again");
    EXPECT_TRUE(shell.launches().empty());
    EXPECT_TRUE(shell.run_on_main([] {}));
}

TEST_F(WebviewRules, AMarkerThatCannotBeWrittenDoesNotStopTheRestart) {
    // A file where the local folder should be: the marker can be neither read nor written.
    test::write_file(env.root() / "blocker", "x");
    test::ScopedEnv blocked("LOCALAPPDATA", (env.root() / "blocker").string());
    fail("island", shell::ProcessFailure::browser_exited);
    EXPECT_EQ(shell.wait_exit(5s), 0);
    EXPECT_EQ(shell.launches().size(), 1u);
}

TEST_F(WebviewRules, WatchingAMissingWindowIsSkippedSilently) {
    shell.call([&] { watch_webview_process(shell, "signin", hooks); });
    EXPECT_TRUE(log().empty());
}

TEST(Microphone, OnlyOwnOriginsGetItWithoutAPrompt) {
    using K = shell::PermissionKind;
    using A = shell::PermissionAnswer;
    struct Case {
        K kind;
        const char* url;
        A answer;
    } cases[] = {
        {K::microphone, "tovel://localhost/index.html", A::allow},
        {K::microphone, "http://localhost:1420/index.html", A::allow},
        {K::microphone, "HTTP://LOCALHOST:1420/", A::allow},
        {K::microphone, "http://localhost:1421/", A::default_handling},
        {K::microphone, "http://localhost/", A::default_handling},
        {K::microphone, "tovel://localhost.evil/", A::default_handling},
        {K::microphone, "http://localhost:14200/", A::default_handling},
        {K::microphone, "http://localhost:1420@evil.example/", A::default_handling},
        {K::microphone, "https://web.whatsapp.com/", A::default_handling},
        {K::microphone, "", A::default_handling},
        {K::camera, "tovel://localhost/index.html", A::default_handling},
        {K::other, "tovel://localhost/index.html", A::default_handling},
    };
    for (const auto& c : cases) EXPECT_EQ(on_permission_requested(c.kind, c.url), c.answer) << c.url;
}

TEST(Microphone, InstalledOnTheIslandOrLogged) {
    test::TempEnv env;
    shell::HeadlessShell shell;
    shell.start();
    shell.call([&] { allow_own_microphone(shell); });
    auto lines = test::read_lines(core::local_dir() / "tovel.log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(20), "whatsapp: no microphone handler (shell: no window labelled island)");
    ASSERT_TRUE(shell.call([&] { return shell.create_window(window_builder("island", "index.html")); }));
    shell.call([&] { allow_own_microphone(shell); });
    EXPECT_EQ(shell.call([&] { return shell.request_permission("island", shell::PermissionKind::microphone); }),
              shell::PermissionAnswer::allow);
}

TEST(WindowBuilder, WindowsBuiltInCodeCarryTheBrowserArguments) {
    auto spec = with_browser_args(window_builder("pcbanner", "banner.html?base=%23000000"));
    EXPECT_EQ(spec.label, "pcbanner");
    EXPECT_EQ(spec.url, "banner.html?base=%23000000");
    EXPECT_EQ(spec.browser_args, kBrowserArgs);
    EXPECT_TRUE(spec.visible && spec.decorations && spec.shadow && spec.resizable && spec.focus);
    EXPECT_FALSE(spec.transparent || spec.always_on_top || spec.skip_taskbar);
    spec.browser_args = "--other";
    EXPECT_EQ(with_browser_args(spec).browser_args, kBrowserArgs);
}

}  // namespace
}  // namespace tovel::island
