// Bringing a coding agent's window to the front on a real X server with a
// window manager (Xvfb and openbox): the agent is a real process whose program
// file is named "codex", with a window of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include "core/launch.h"
#include "platform/fake/launch.h"
#include "platform/x11/testing.h"
#include "support/commands.h"
#include "support/keyring_session.h"
#include "support/temp_env.h"

extern char** environ;

namespace tovel::launch {
namespace {

namespace fs = std::filesystem;
using platform::test::eventually;
using platform::test::sh;

// A pretend app started from a copy of the window program under another name.
class PretendApp {
  public:
    PretendApp(const fs::path& program, const std::string& title) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const std::string path = program.string();
        char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(title.c_str()), nullptr};
        const bool started =
            ::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        if (!started) {
            pid_ = -1;
            ::close(out[0]);
            return;
        }
        // The window's id, once it is mapped.
        pollfd p{out[0], POLLIN, 0};
        char buf[64] = {};
        if (::poll(&p, 1, 15000) > 0 && ::read(out[0], buf, sizeof buf - 1) > 0)
            window_ = std::strtoul(buf, nullptr, 10);
        ::close(out[0]);
    }
    ~PretendApp() {
        if (input_ >= 0) ::close(input_);  // the app ends with its input
        if (pid_ > 0 && !test::wait_child(pid_, std::chrono::seconds(10))) {
            ::kill(pid_, SIGKILL);
            test::wait_child(pid_, std::chrono::seconds(5));
        }
    }
    platform::WindowHandle window() const { return window_; }

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    platform::WindowHandle window_ = 0;
};

TEST(OpenAgentApp, RaisesTheAgentsRealWindow) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display (run under scripts/with-display)";
    // Windows mapped before the window manager is up are never managed; it is up
    // once it has published the work area.
    ASSERT_TRUE(eventually([] { return sh("xprop -root _NET_WORKAREA | grep -q ' = '"); }));
    test::TempEnv env;
    const fs::path codex = env.root() / "bin" / "codex";
    fs::create_directories(codex.parent_path());
    fs::copy_file(TITLED_WINDOW_EXE, codex);
    PretendApp app(codex, "codex — ~/project");
    ASSERT_NE(app.window(), 0u);

    auto made = platform::system_top_windows();
    ASSERT_TRUE(made) << made.error();
    platform::TopWindows& windows = **made;
    platform::test::XProbe probe;
    const auto other = probe.window("another program", 100, 100, 400, 300);
    ASSERT_TRUE(sh("xdotool windowactivate --sync " + std::to_string(other)));
    ASSERT_TRUE(sh("xdotool windowminimize --sync " + std::to_string(app.window())));
    ASSERT_TRUE(eventually([&] { return windows.minimized(app.window()); }));

    platform::fake::RecordingLauncher launcher;
    core::PagePaths paths;
    auto rows = command_rows(launcher, windows, paths);
    // "Codex" tries the terminals only, and none runs here.
    auto capital = test::invoke(rows, "open_agent_app", {{"agent", "Codex"}});
    ASSERT_TRUE(capital);
    EXPECT_EQ(*capital, false);

    auto raised = test::invoke(rows, "open_agent_app", {{"agent", "codex"}});
    ASSERT_TRUE(raised);
    EXPECT_EQ(*raised, true);
    EXPECT_TRUE(eventually([&] { return !windows.minimized(app.window()); }));
    auto list = windows.list();
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.front().handle, app.window()) << "on top";
    EXPECT_TRUE(launcher.launches().empty()) << "nothing was started";
}

}  // namespace
}  // namespace tovel::launch
