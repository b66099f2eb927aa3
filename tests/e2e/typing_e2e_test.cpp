// Typing into an agent's app on a real X server with a window manager (Xvfb
// and openbox): the app is a real process whose program is named "claude"
// and that records the keys its window receives.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "agent/typing.h"
#include "core/json.h"
#include "platform/input.h"
#include "platform/top_windows.h"
#include "platform/x11/testing.h"
#include "support/programs.h"
#include "support/temp_env.h"

namespace tovel::typing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::test::eventually;
using platform::test::sh;

struct App {
    explicit App(const std::vector<std::string>& argv) : s(test::spawn(argv, {}, true, true)) {
        if (s.pid < 0) return;
        auto line = test::read_until_end(s.out, std::chrono::steady_clock::now() + 15s, true);
        if (line) window = std::strtoul(line->c_str(), nullptr, 10);
    }
    ~App() { end(); }
    void end() {
        if (s.in >= 0) ::close(s.in);
        s.in = -1;
        if (s.pid > 0 && !test::wait_child(s.pid, 10s)) {
            ::kill(s.pid, SIGKILL);
            test::wait_child(s.pid, 5s);
        }
        s.pid = -1;
        if (s.out >= 0) ::close(s.out);
        s.out = -1;
    }
    test::Spawned s;
    platform::WindowHandle window = 0;
};

TEST(TypingOnADesktop, TheAgentsWindowGetsTheTextAndTheFocusGoesBack) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display (run under scripts/with-display)";
    ASSERT_TRUE(eventually([] { return sh("xprop -root _NET_WORKAREA | grep -q ' = '"); }));

    App editor({TITLED_WINDOW_EXE, "notes — editor"});
    ASSERT_NE(editor.window, 0u);
    App claude({CLAUDE_STANDIN_EXE, "Claude"});
    ASSERT_NE(claude.window, 0u);

    auto windows = platform::system_top_windows();
    ASSERT_TRUE(windows) << windows.error();
    auto keys = platform::system_key_sender();
    ASSERT_TRUE(keys) << keys.error();
    // The window manager activates a newly mapped window on its own: that comes first,
    // so that it cannot take the editor's place afterwards.
    (void)eventually([&] { return (*windows)->foreground() == claude.window; }, 3s);
    ASSERT_TRUE((*windows)->set_foreground(editor.window));

    Typist typist({**windows, **keys, real_timing(), static_cast<std::uint32_t>(::getpid())});
    ASSERT_TRUE(typist.type_to_agent("claude", "a\r\n\r\nb\xF0\x9F\x98\x80").has_value());
    auto got = test::read_until_end(claude.s.out, std::chrono::steady_clock::now() + 10s, true);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, "a<S-Enter><S-Enter>b\xF0\x9F\x98\x80\n");
    EXPECT_TRUE(eventually([&] { return (*windows)->foreground() == editor.window; }));

    // The dictation path hands the focus back to the window remembered before.
    typist.remember_front_window();
    ASSERT_TRUE(typist.type_to_claude("ok, go on").has_value());
    got = test::read_until_end(claude.s.out, std::chrono::steady_clock::now() + 10s, true);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, "ok, go on\n");
    EXPECT_TRUE(eventually([&] { return (*windows)->foreground() == editor.window; }));

    claude.end();
    ASSERT_TRUE(eventually([&] {
        for (const auto& w : (*windows)->list())
            if (w.handle == claude.window) return false;
        return true;
    }));
    EXPECT_EQ(typist.type_to_claude("hi"), std::unexpected(std::string("noClaude")));
    EXPECT_EQ(typist.type_to_agent("claude", "hi"), std::unexpected(std::string("noApp")));
    EXPECT_EQ(typist.type_to_agent("codex", "hi"), std::unexpected(std::string("noApp")));
}

// An agent that runs in a real terminal (xterm): its window is found through
// the agent's process, and a text of two lines arrives as one prompt.
TEST(TypingOnADesktop, AnAgentInATerminalGetsATwoLineTextAsOnePrompt) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display (run under scripts/with-display)";
    ASSERT_TRUE(eventually([] { return sh("xprop -root _NET_WORKAREA | grep -q ' = '"); }));
    test::TempEnv env;
    const fs::path record = env.root() / "prompts.jsonl";
    auto lines = [&] {
        std::vector<core::Json> out;
        std::ifstream in(record);
        for (std::string l; std::getline(in, l);)
            if (auto j = core::parse_json(l)) out.push_back(*j);
        return out;
    };
    auto terminal = test::spawn(
        {"xterm", "-T", "agent terminal", "-e", "python3", TERMINAL_AGENT, record.string()}, {},
        false, false);
    ASSERT_GT(terminal.pid, 0);
    struct End {
        pid_t pid;
        ~End() {
            ::kill(pid, SIGTERM);
            if (!test::wait_child(pid, 5s)) ::kill(pid, SIGKILL), test::wait_child(pid, 5s);
        }
    } end{terminal.pid};
    ASSERT_TRUE(eventually([&] { return !lines().empty(); }, 20s)) << "the stand-in did not start";
    const auto agent = lines()[0]["pid"].get<std::uint32_t>();

    auto windows = platform::system_top_windows();
    ASSERT_TRUE(windows) << windows.error();
    auto keys = platform::system_key_sender();
    ASSERT_TRUE(keys) << keys.error();
    // The terminal's window is mapped and tells its process.
    ASSERT_TRUE(eventually(
        [&] {
            for (const auto& w : (*windows)->list())
                if (w.pid == static_cast<std::uint32_t>(terminal.pid)) return true;
            return false;
        },
        10s));
    AgentProcesses sessions;
    sessions.note("term-1", agent);
    Typist typist(
        {**windows, **keys, real_timing(), static_cast<std::uint32_t>(::getpid()), &sessions});
    ASSERT_TRUE(typist.type_to_agent("claude", "first line\nsecond line", "term-1").has_value());
    ASSERT_TRUE(eventually([&] { return lines().size() >= 2; }, 10s));
    std::vector<core::Json> prompts;
    for (const auto& l : lines())
        if (l.contains("prompt")) prompts.push_back(l["prompt"]);
    EXPECT_EQ(prompts, std::vector<core::Json>{"first line\nsecond line"});
}

}  // namespace
}  // namespace tovel::typing
