#include "agent/typing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include "platform/fake/key_sender.h"
#include "platform/fake/top_windows.h"
#include "support/commands.h"
#include "support/temp_env.h"

namespace tovel::typing {
namespace {

using namespace std::chrono_literals;
using platform::KeyRecord;
using platform::fake::FakeTopWindow;

constexpr std::uint32_t kUp = platform::KEYEVENTF_KEYUP;
constexpr std::uint32_t kUni = platform::KEYEVENTF_UNICODE;

std::vector<KeyRecord> unit(std::uint16_t u) { return {{0, u, kUni}, {0, u, kUni | kUp}}; }
std::vector<KeyRecord> letters(std::u16string_view s) {
    std::vector<KeyRecord> out;
    for (char16_t c : s)
        for (auto r : unit(c)) out.push_back(r);
    return out;
}
const std::vector<KeyRecord> kShiftEnter = {
    {platform::VK_SHIFT, 0x2A, 0}, {platform::VK_RETURN, 0x1C, 0}, {platform::VK_RETURN, 0x1C, kUp}, {platform::VK_SHIFT, 0x2A, kUp}};
const std::vector<KeyRecord> kSpace = {{platform::VK_SPACE, 0x39, 0}, {platform::VK_SPACE, 0x39, kUp}};
const std::vector<KeyRecord> kEnter = {{platform::VK_RETURN, 0x1C, 0}, {platform::VK_RETURN, 0x1C, kUp}};

std::vector<KeyRecord> cat(std::initializer_list<std::vector<KeyRecord>> parts) {
    std::vector<KeyRecord> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A virtual clock: sleeping moves it on at once.
struct VirtualTime {
    std::atomic<long long> ms{0};
    std::mutex m;
    std::vector<long long> sleeps;
    Timing timing() {
        return {[this](std::chrono::milliseconds d) {
                    {
                        std::lock_guard lock(m);
                        sleeps.push_back(d.count());
                    }
                    ms += d.count();
                },
                [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms.load())); }};
    }
};

constexpr std::uint32_t kOwnPid = 1;
constexpr platform::WindowHandle kIsland = 10, kEditor = 20, kClaude = 30, kCodexExe = 40, kCodexApp = 50;

class Typing : public ::testing::Test {
protected:
    void SetUp() override {
        windows.set_windows({{kIsland, kOwnPid, "Tovel"},
                             {kEditor, 2, "Editor"},
                             {kCodexExe, 4, "Codex"},
                             {kClaude, 3, "Claude"},
                             {kCodexApp, 5, "Codex"}});
        windows.set_image(kOwnPid, "/usr/bin/tovel");
        windows.set_image(2, "/usr/bin/editor");
        windows.set_image(3, "/opt/claude/claude");
        windows.set_image(4, "/usr/local/bin/codex");
        windows.set_image(5, "/opt/apps/openai.codex_2p2nqsd0c76g0/app/codex-desktop");
        windows.put_in_front(kEditor);
    }
    Parts parts() { return {windows, keys, time.timing(), kOwnPid}; }

    platform::fake::FakeTopWindows windows;
    platform::fake::FakeKeySender keys;
    VirtualTime time;
};

TEST_F(Typing, TextsBecomeKeysThenEnter) {
    const std::u16string two_hundred(200, u'x');
    struct Case {
        const char* name;
        std::string text;
        std::vector<KeyRecord> keys;
        std::vector<std::size_t> batches;
    } cases[] = {
        {"three line breaks make one empty line", "a\r\n\r\n\r\nb", cat({letters(u"a"), kShiftEnter, kShiftEnter, letters(u"b")}), {12, 2}},
        {"blank runs and tabs shrink", "\n\n  word\t second  \n\n", cat({letters(u"word"), kSpace, letters(u"second")}), {22, 2}},
        {"nothing but blanks", " \r\n \n\t", {}, {2}},
        {"empty", "", {}, {2}},
        {"an emoji is two code units", "\xF0\x9F\x98\x80", cat({unit(0xD83D), unit(0xDE00)}), {4, 2}},
        {"a no-break space is a character", "a\xC2\xA0" "b", letters(u"a\u00A0b"), {6, 2}},
        {"control characters become blanks", "a\x7F\xC2\x85" "b\rc", cat({letters(u"a"), kSpace, letters(u"b"), kSpace, letters(u"c")}), {10, 2}},
        {"200 characters go in two batches", std::string(200, 'x'), letters(two_hundred), {240, 160, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::fake::FakeKeySender sender;
        Parts p{windows, sender, time.timing(), kOwnPid};
        EXPECT_TRUE(type_into_window(p, kClaude, c.text, kEditor).has_value());
        EXPECT_EQ(sender.sent(), cat({c.keys, kEnter}));
        EXPECT_EQ(sender.batches(), c.batches);
    }
}

TEST_F(Typing, WindowChoiceAndErrors) {
    std::vector<platform::WindowHandle> focused;
    windows.on_foreground([&](platform::WindowHandle w) { focused.push_back(w); });
    Typist typist(parts());
    EXPECT_EQ(typist.type_to_agent("Codex", "hi"), std::unexpected(std::string("unsupported")));
    EXPECT_TRUE(keys.sent().empty());

    // The packaged app wins over the plain program listed before it.
    EXPECT_TRUE(typist.type_to_agent("codex", "hi").has_value());
    EXPECT_EQ(windows.restored(), std::vector<platform::WindowHandle>{});
    EXPECT_EQ(windows.foreground(), kEditor) << "the window in front before is given back";
    EXPECT_EQ(focused, (std::vector<platform::WindowHandle>{kCodexApp, kEditor}));
    focused.clear();

    windows.set_windows({{kEditor, 2, "Editor"}, {kCodexExe, 4, "Codex"}});
    EXPECT_TRUE(typist.type_to_agent("codex", "hi").has_value());
    EXPECT_EQ(focused, (std::vector<platform::WindowHandle>{kCodexExe, kEditor}));
    windows.set_windows({{kEditor, 2, "Editor"}, {kClaude, 3, ""}, {kCodexExe, 4, "Codex", false}});
    windows.put_in_front(kEditor);
    const auto before = keys.sent().size();
    EXPECT_EQ(typist.type_to_agent("claude", "hi"), std::unexpected(std::string("noApp")));
    EXPECT_EQ(typist.type_to_agent("codex", "hi"), std::unexpected(std::string("noApp")));
    EXPECT_EQ(typist.type_to_claude("hi"), std::unexpected(std::string("noClaude")));
    EXPECT_EQ(keys.sent().size(), before);
    EXPECT_EQ(windows.foreground(), kEditor);
}

// An agent in a terminal: the window is the terminal's whose process has the
// session's agent among its descendants, and a text of several lines goes in
// as one paste, Enter after it.
TEST_F(Typing, AnAgentInATerminalGetsItsSessionsWindowAndOnePaste) {
    constexpr platform::WindowHandle kTerminal = 60, kOtherTerminal = 70;
    constexpr std::uint32_t kXterm = 6, kShell = 7, kAgent = 8, kOtherXterm = 9;
    windows.set_windows({{kOtherTerminal, kOtherXterm, "xterm"},
                         {kEditor, 2, "Editor"},
                         {kTerminal, kXterm, "xterm"},
                         {kClaude, 3, "Claude"}});
    windows.set_image(kXterm, "/usr/bin/xterm");
    windows.set_image(kOtherXterm, "/usr/bin/xterm");
    windows.set_parent(kAgent, kShell);
    windows.set_parent(kShell, kXterm);
    windows.set_parent(kXterm, 1);
    windows.put_in_front(kEditor);
    AgentProcesses sessions;
    sessions.note("s1", kAgent);
    Parts p = parts();
    p.sessions = &sessions;
    Typist typist(p);
    std::vector<platform::WindowHandle> focused;
    windows.on_foreground([&](platform::WindowHandle w) { focused.push_back(w); });

    ASSERT_TRUE(typist.type_to_agent("claude", "first line\r\nsecond line", "s1").has_value());
    const std::vector<KeyRecord> esc = {{platform::VK_ESCAPE, 0, 0}, {platform::VK_ESCAPE, 0, kUp}};
    EXPECT_EQ(keys.sent(),
              cat({esc, letters(u"[200~first"), kSpace, letters(u"line"), kEnter,
                   letters(u"second"), kSpace, letters(u"line"), esc, letters(u"[201~"), kEnter}));
    EXPECT_EQ(focused, (std::vector<platform::WindowHandle>{kTerminal, kEditor}));

    // One line needs no paste; a session not heard of goes to the app as before.
    const auto before = keys.sent().size();
    ASSERT_TRUE(typist.type_to_agent("claude", "ok", "s1").has_value());
    const auto all = keys.sent();
    EXPECT_EQ(std::vector<KeyRecord>(all.begin() + static_cast<long>(before), all.end()),
              cat({letters(u"ok"), kEnter}));
    focused.clear();
    ASSERT_TRUE(typist.type_to_agent("claude", "a\nb", "s2").has_value());
    EXPECT_EQ(focused, (std::vector<platform::WindowHandle>{kClaude, kEditor}));

    // Dictation without the app goes to the terminal of the session heard of last.
    windows.set_windows({{kEditor, 2, "Editor"}, {kTerminal, kXterm, "xterm"}});
    focused.clear();
    ASSERT_TRUE(typist.type_to_claude("go on").has_value());
    EXPECT_EQ(focused.front(), kTerminal);

    // The agent ran its hook through a shell that is gone now: the ancestors read
    // while the hook ran still lead to the terminal.
    constexpr std::uint32_t kHookShell = 12;
    sessions.note("s3", std::vector<std::uint32_t>{kHookShell, kAgent, kShell, kXterm});
    focused.clear();
    ASSERT_TRUE(typist.type_to_agent("claude", "x", "s3").has_value());
    EXPECT_EQ(focused.front(), kTerminal);

    // The agent gone and its terminal closed: the app again; no app either: noApp.
    windows.set_windows({{kEditor, 2, "Editor"}});
    EXPECT_EQ(typist.type_to_agent("claude", "hi", "s1"), std::unexpected(std::string("noApp")));
}

// The log line keeps the agent's name, whatever the order in which the
// command's pieces are built.
TEST(TypingCommands, TheLogLineNamesTheAgent) {
    test::TempEnv env;
    platform::fake::FakeTopWindows windows;
    platform::fake::FakeKeySender keys;
    Typist typist({windows, keys, real_timing(), 1});
    asio::thread_pool blocking(1);
    auto rows = command_rows(typist, blocking);
    std::promise<core::Reply> answer;
    for (auto& row : rows)
        if (row.name == "send_to_agent")
            row.handler(test::call("send_to_agent", {{"agent", "gemini"}, {"text", "hi"}}),
                        [&](core::Reply r) { answer.set_value(std::move(r)); });
    auto reply = answer.get_future();
    ASSERT_EQ(reply.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(reply.get(), std::unexpected(std::string("unsupported")));
    blocking.join();
    EXPECT_EQ(test::log_lines().back(), "oficina: message to gemini failed (unsupported)");
}

TEST_F(Typing, AMinimizedWindowIsRestoredAndMinimizedAgain) {
    windows.set_windows({{kEditor, 2, "Editor"}, {kClaude, 3, "Claude", true, 0, true}});
    windows.put_in_front(kEditor);
    Parts p = parts();
    EXPECT_TRUE(type_into_window(p, kClaude, "hi", kEditor).has_value());
    EXPECT_EQ(windows.restored(), std::vector<platform::WindowHandle>{kClaude});
    EXPECT_EQ(windows.minimized_calls(), std::vector<platform::WindowHandle>{kClaude});
    EXPECT_EQ(time.sleeps.front(), 600);
    EXPECT_EQ(windows.foreground(), kEditor);
}

TEST_F(Typing, ARefusedFocusTypesNothing) {
    windows.set_windows({{kEditor, 2, "Editor"}, {kClaude, 3, "Claude", true, 0, true}});
    windows.refuse_foreground(true);
    Parts p = parts();
    EXPECT_EQ(type_into_window(p, kClaude, "hi", kEditor), std::unexpected(std::string("focus")));
    EXPECT_TRUE(keys.sent().empty());
    EXPECT_EQ(windows.restored(), std::vector<platform::WindowHandle>{kClaude});
    EXPECT_TRUE(windows.minimized_calls().empty()) << "a window restored for it stays restored";
}

TEST_F(Typing, FewerKeysTakenIsTypingWithoutEnterAndTheFocusGoesBack) {
    windows.set_windows({{kEditor, 2, "Editor"}, {kClaude, 3, "Claude", true, 0, true}});
    keys.take_fewer(1);
    Parts p = parts();
    EXPECT_EQ(type_into_window(p, kClaude, std::string(200, 'x'), kEditor), std::unexpected(std::string("typing")));
    EXPECT_EQ(keys.batches(), std::vector<std::size_t>{240}) << "no second batch, no Enter";
    EXPECT_EQ(windows.minimized_calls(), std::vector<platform::WindowHandle>{kClaude});
    EXPECT_EQ(windows.foreground(), kEditor);
}

TEST_F(Typing, HeldModifiersDelayTypingUpToThreeSeconds) {
    struct Case {
        std::uint32_t vk;
        long long released_at;  // virtual ms after the focus pause
        long long first_key_at;
    } cases[] = {
        {platform::VK_SHIFT, 1000, 1020},
        {platform::VK_RWIN, 1'000'000, 3000},
        {platform::VK_CONTROL, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vk);
        platform::fake::FakeKeySender sender;
        VirtualTime t;
        const long long start = 350;  // the pause after the focus
        sender.held([&](std::uint32_t vk) { return vk == c.vk && t.ms.load() - start < c.released_at; });
        std::optional<long long> first;
        sender.on_send([&](auto) {
            if (!first) first = t.ms.load() - start;
        });
        Parts p{windows, sender, t.timing(), kOwnPid};
        EXPECT_TRUE(type_into_window(p, kClaude, "hi", 0).has_value());
        ASSERT_TRUE(first.has_value());
        EXPECT_GE(*first, c.first_key_at);
        EXPECT_LT(*first, c.first_key_at + 30);
    }
}

TEST_F(Typing, TheRememberedWindowIsAnotherProgramsOnly) {
    Typist typist(parts());
    windows.put_in_front(kEditor);
    typist.remember_front_window();
    windows.put_in_front(kIsland);
    typist.remember_front_window();  // the island itself: the editor stays remembered
    EXPECT_TRUE(typist.type_to_claude("hi").has_value());
    EXPECT_EQ(windows.foreground(), kEditor);
}

TEST_F(Typing, TwoAtOnceTypeOneWholeTextAfterTheOther) {
    // The log of focus changes and key batches; each typing must be one
    // unbroken run from its focus to the focus given back.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> log;
    windows.on_foreground([&](platform::WindowHandle w) {
        {
            std::lock_guard lock(m);
            log.push_back("focus " + std::to_string(w));
        }
        cv.notify_all();
    });
    keys.on_send([&](std::span<const KeyRecord> r) {
        std::lock_guard lock(m);
        log.push_back("keys " + std::to_string(r.size()));
    });
    std::atomic<bool> first_pause{true};
    Timing timing{[&](std::chrono::milliseconds) {
                      // The first typing waits a while for the other to cut in.
                      if (!first_pause.exchange(false)) return;
                      std::unique_lock lock(m);
                      cv.wait_for(lock, 300ms, [&] { return log.size() > 1; });
                  },
                  [] { return std::chrono::steady_clock::time_point{}; }};
    Parts a{windows, keys, timing, kOwnPid};
    Parts b{windows, keys, timing, kOwnPid};
    auto one = std::async(std::launch::async, [&] { return type_into_window(a, kClaude, "aaaa", kEditor); });
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return !log.empty(); }));
    }
    auto two = std::async(std::launch::async, [&] { return type_into_window(b, kCodexApp, "bb", kEditor); });
    EXPECT_TRUE(one.get().has_value());
    EXPECT_TRUE(two.get().has_value());
    const std::vector<std::string> want = {"focus 30", "keys 8", "keys 2", "focus 20",
                                           "focus 50", "keys 4", "keys 2", "focus 20"};
    EXPECT_EQ(log, want);
}

}  // namespace
}  // namespace tovel::typing
