#include "glass/liquid_shot.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "core/threads.h"
#include "island/glass.h"
#include "island/settings_window.h"
#include "island/window_state.h"
#include "platform/fake/backdrop.h"
#include "platform/fake/desktop.h"
#include "platform/fake/input.h"
#include "platform/fake/top_windows.h"
#include "shell/headless/headless_shell.h"
#include "support/commands.h"
#include "support/temp_env.h"

namespace tovel::liquid {
namespace {

using namespace std::chrono_literals;
using platform::WDA_EXCLUDEFROMCAPTURE;
using platform::WDA_NONE;
using Clock = std::chrono::steady_clock;

TEST(CaptureExclusion, TheDecisionTable) {
    struct Case {
        bool glass, shot, assistant, prototype;
        Exclusion want;
    } cases[] = {
        {false, false, false, false, {false, false}}, {false, true, false, false, {false, false}},
        {false, false, true, false, {true, false}},   {false, true, false, true, {true, false}},
        {true, false, false, false, {true, true}},    {true, false, true, true, {true, true}},
        {true, true, false, false, {false, false}},   {true, true, true, false, {true, false}},
        {true, true, false, true, {true, false}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(exclusion_decision(c.glass, c.shot, c.assistant, c.prototype), c.want)
            << c.glass << c.shot << c.assistant << c.prototype;
}

TEST(CaptureExclusion, SnippingToolsByTheirProgramsName) {
    struct Case {
        std::string_view path;
        bool tool;
    } cases[] = {
        {"c:\\windows\\system32\\snippingtool.exe", true},
        {"C:\\Program Files\\ShareX\\ShareX.exe", true},
        {"/usr/bin/flameshot", true},
        {"/usr/bin/gnome-screenshot", true},
        {"/opt/tools/Spectacle", true},
        {"/usr/bin/snippingtool", true},
        {"xfce4-screenshooter", true},
        {"/usr/bin/flameshot-gui", false},
        {"/usr/bin/snippingtool.exe.bak", false},
        {"/usr/bin/flameshot/", false},
        {"/usr/bin/xterm", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_snipping_tool_image(c.path), c.tool) << c.path;
}

// The end watcher's polls every 50 ms from the start, over a scripted mouse,
// Esc and tool in front; the time (ms after the start) of the poll that ends it.
TEST(CaptureExclusion, WhenTheScreenshotIsOver) {
    struct Press {
        int down, up;  // ms after the start
    };
    struct Case {
        const char* what;
        bool instant;
        std::vector<Press> presses;
        int escape_at = -1;
        int tool_until = 0;  // a snipping tool in front until then
        int ends_at;
    } cases[] = {
        {"an instant one", true, {}, -1, 0, 1550},
        {"no press", false, {}, -1, 0, 30050},
        {"one press and release", false, {{1000, 2000}}, -1, 0, 17050},
        {"a second press", false, {{1000, 2000}, {3000, 3500}}, -1, 0, 4550},
        {"Esc", false, {}, 5000, 0, 5550},
        {"Esc after a press", false, {{1000, 2000}}, 2500, 0, 3050},
        {"an instant one with a press", true, {{100, 200}, {300, 400}}, -1, 0, 1450},
        {"a tool in front until it leaves", false, {{2000, 3000}}, -1, 40000, 40050},
        {"a tool that never leaves", false, {{2000, 3000}}, -1, 200000, 120050},
        {"an instant one under a tool", true, {}, -1, 200000, 120050},
        {"Esc under a tool", false, {}, 1000, 200000, 120050},
    };
    const Clock::time_point start{};
    for (const Case& c : cases) {
        EndWatch watch(start, c.instant);
        int ended = -1;
        for (int t = 50; t <= 130000 && ended < 0; t += 50) {
            bool down = false;
            for (const Press& p : c.presses) down = down || (t >= p.down && t < p.up);
            std::optional<bool> tool;
            if (watch.reads_tool()) tool = t < c.tool_until;
            const bool escape = c.escape_at >= 0 && t == c.escape_at;
            if (watch.poll(start + std::chrono::milliseconds(t), tool, down, escape)) ended = t;
        }
        EXPECT_EQ(ended, c.ends_at) << c.what;
    }
}

TEST(CaptureExclusion, ANewToolWindowOrAToolComingToTheFrontTriggers) {
    struct Case {
        ToolScan before, now;
        bool triggers;
    } cases[] = {
        {{{}, false}, {{}, false}, false},   {{{}, false}, {{7}, false}, true},
        {{{7}, false}, {{7}, false}, false}, {{{7}, false}, {{7, 8}, false}, true},
        {{{}, false}, {{}, true}, true},     {{{}, true}, {{}, true}, false},
        {{{7}, true}, {{7, 8}, true}, true}, {{{7, 8}, false}, {{7}, false}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(tool_scan_triggers(c.before, c.now), c.triggers);
}

// Virtual time for the end watcher: each sleep moves it on at once, unless held.
class VirtualClock {
  public:
    ShotClock clock() {
        return {[this] {
                    std::lock_guard lock(mutex_);
                    return Clock::time_point{} + now_;
                },
                [this](std::chrono::milliseconds d) {
                    std::function<void(std::chrono::milliseconds)> script;
                    std::chrono::milliseconds at;
                    {
                        std::unique_lock lock(mutex_);
                        ++waiting_;
                        cv_.notify_all();
                        cv_.wait_for(lock, 10s, [&] { return !held_; });
                        --waiting_;
                        now_ += d;
                        at = now_;
                        script = script_;
                    }
                    if (script) script(at);
                }};
    }
    void hold(bool on) {
        std::lock_guard lock(mutex_);
        held_ = on;
        cv_.notify_all();
    }
    // Waits until a sleep is held.
    bool wait_held() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 5s, [&] { return held_ && waiting_ > 0; });
    }
    void script(std::function<void(std::chrono::milliseconds)> f) {
        std::lock_guard lock(mutex_);
        script_ = std::move(f);
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::chrono::milliseconds now_{0};
    bool held_ = false;
    int waiting_ = 0;
    std::function<void(std::chrono::milliseconds)> script_;
};

// The poll's sleeps: at once, or, once gated, each waiting for the test's step.
class Steps {
  public:
    std::function<void(std::chrono::milliseconds)> sleep() {
        return [this](std::chrono::milliseconds d) {
            std::unique_lock lock(mutex_);
            if (released_) {
                // Ungated, the poll keeps its own pace.
                cv_.wait_for(lock, d, [&] { return !released_; });
                return;
            }
            ++asleep_;
            cv_.notify_all();
            cv_.wait_for(lock, 5s, [&] { return tokens_ > 0 || released_; });
            if (tokens_ > 0) --tokens_;
            --asleep_;
        };
    }
    // Lets the poll take `n` more looks, and waits until it sleeps again.
    bool step(int n = 1) {
        std::unique_lock lock(mutex_);
        for (int i = 0; i < n; ++i) {
            ++tokens_;
            cv_.notify_all();
            if (!cv_.wait_for(lock, 5s, [&] { return tokens_ == 0 && asleep_ > 0; })) return false;
        }
        return true;
    }
    bool wait_asleep() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 5s, [&] { return asleep_ > 0; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }
    // From now on each sleep waits for a step.
    void gate() {
        std::lock_guard lock(mutex_);
        released_ = false;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int tokens_ = 0, asleep_ = 0;
    bool released_ = true;
};

constexpr std::uint32_t kToolPid = 77;
constexpr platform::WindowHandle kToolWindow = 0x7000;

struct Shots : testing::Test {
    test::TempEnv env;
    shell::HeadlessShell shell;
    platform::fake::FakeBackdrops backdrops;
    island::Glass glass{backdrops};
    platform::fake::FakeInput input;
    platform::fake::FakeDesktop desktop;
    platform::fake::FakeTopWindows windows;
    std::atomic<bool> under_way{false}, assistant{false};
    CaptureFlags flags{.screenshot_under_way = under_way, .assistant_capture_hidden = assistant};
    VirtualClock time;
    Steps steps;
    std::unique_ptr<ScreenshotWatch> watch;
    platform::WindowHandle island = 0, settings = 0;

    void SetUp() override {
        shell.start();
        shell.call([&] {
            EXPECT_TRUE(shell.create_window(shell::page_window("island", "index.html")));
            auto spec = shell::page_window("settings", "settings.html");
            spec.visible = false;
            EXPECT_TRUE(shell.create_window(spec));
        });
        island = shell.call([&] { return shell.window_info("island")->native_handle; });
        settings = shell.call([&] { return shell.window_info("settings")->native_handle; });
        desktop.set_window(island, platform::fake::FakeWindow{}.owned_by(desktop.kOwnPid));
        desktop.set_window(settings,
                           platform::fake::FakeWindow{}.owned_by(desktop.kOwnPid).hidden());
        desktop.set_monitors(std::vector<platform::Monitor>{{"", 0, 0, 1920, 1080}});
        windows.set_image(kToolPid, "/usr/bin/flameshot");
        ShotParts parts{shell, glass, backdrops, input, desktop, windows, flags};
        parts.wait_clock = time.clock();
        parts.poll_clock.sleep = steps.sleep();
        watch = std::make_unique<ScreenshotWatch>(std::move(parts));
    }
    void TearDown() override {
        time.hold(false);
        steps.release();
        watch.reset();
        drain();  // nothing the watch posted is left for the main thread
        shell.exit(0);
    }
    // Every main-thread step posted so far has run.
    void drain() {
        shell.call([] {});
    }
    std::pair<std::uint32_t, std::uint32_t> affinities() {
        drain();
        return {backdrops.display_affinity(island), backdrops.display_affinity(settings)};
    }
    bool episode_over() { return watch->wait_screenshots(5s) && !under_way.load(); }
    std::vector<std::string> shot_lines() {
        std::vector<std::string> out;
        for (auto& l : test::log_lines())
            if (l.starts_with("liquid glass:") || l.starts_with("could not")) out.push_back(l);
        return out;
    }
    void press(std::uint32_t vk, bool injected = false) { input.key(vk, false, injected); }
    void release(std::uint32_t vk) { input.key(vk, true); }
    bool keys_ready() {
        for (int i = 0; i < 500 && !input.watch_alive(); ++i) std::this_thread::sleep_for(10ms);
        return input.watch_alive();
    }
    void tool_window(bool full, bool in_front) {
        windows.set_windows({{kToolWindow, kToolPid, "capture"}});
        desktop.set_window(kToolWindow, platform::fake::FakeWindow{}.owned_by(kToolPid).at(
                                            full ? platform::Rect{0, 0, 1920, 1080}
                                                 : platform::Rect{10, 10, 500, 500}));
        desktop.set_foreground(in_front ? kToolWindow : 0);
    }
};

TEST_F(Shots, TheGlassKeepsBothWindowsOutAndTheAssistantOnlyTheIsland) {
    watch->set_active(true);
    EXPECT_EQ(affinities(), std::pair(WDA_EXCLUDEFROMCAPTURE, WDA_EXCLUDEFROMCAPTURE));
    watch->set_active(false);
    EXPECT_EQ(affinities(), std::pair(WDA_NONE, WDA_NONE));
    assistant = true;
    watch->apply_capture_exclusion();
    EXPECT_EQ(affinities(), std::pair(WDA_EXCLUDEFROMCAPTURE, WDA_NONE));
    // A screenshot leaves the island out.
    time.hold(true);
    watch->begin_screenshot(kReasonProbe, true);
    ASSERT_TRUE(time.wait_held());
    EXPECT_EQ(affinities(), std::pair(WDA_EXCLUDEFROMCAPTURE, WDA_NONE));
    time.hold(false);
    EXPECT_TRUE(episode_over());
}

TEST_F(Shots, AScreenshotWithThePrototypeOpenBringsOnlyTheSettingsWindowBack) {
    watch->set_active(true);
    flags.prototype_open = true;
    watch->apply_capture_exclusion();
    EXPECT_EQ(affinities(), std::pair(WDA_EXCLUDEFROMCAPTURE, WDA_EXCLUDEFROMCAPTURE));
    time.hold(true);
    watch->begin_screenshot(kReasonProbe, true);
    ASSERT_TRUE(time.wait_held());
    EXPECT_EQ(affinities(), std::pair(WDA_EXCLUDEFROMCAPTURE, WDA_NONE));
    // A second trigger meanwhile changes nothing.
    flags.prototype_open = false;
    watch->begin_screenshot(kReasonKey, false);
    EXPECT_EQ(affinities(), std::pair(WDA_EXCLUDEFROMCAPTURE, WDA_NONE));
    time.hold(false);
    EXPECT_TRUE(episode_over());
    EXPECT_EQ(affinities(), std::pair(WDA_EXCLUDEFROMCAPTURE, WDA_EXCLUDEFROMCAPTURE));
    EXPECT_EQ(shot_lines(),
              (std::vector<std::string>{
                  "liquid glass: screenshot coming (the dev probe), Tovel in captures",
                  "liquid glass: screenshot over after 1.6 s, Tovel out of captures again"}));
}

TEST_F(Shots, TheHiddenSettingsWindowIsMovedAwayAndAFailedPutBackIsLogged) {
    watch->set_active(true);
    drain();
    backdrops.fail_capture_exclusion(true);
    time.hold(true);
    watch->begin_screenshot(kReasonProbe, true);
    ASSERT_TRUE(time.wait_held());
    drain();
    auto placed = shell.call([&] { return shell.window_info("settings"); });
    ASSERT_TRUE(placed);
    EXPECT_EQ(std::pair(placed->x, placed->y), std::pair(-32000, -32000));
    backdrops.fail_capture_exclusion(false);
    time.hold(false);
    EXPECT_TRUE(episode_over());
    const auto lines = shot_lines();
    ASSERT_GE(lines.size(), 2u);
    char want[2][96];
    std::snprintf(want[0], sizeof want[0],
                  "liquid glass: back into captures failed (window 0x%llx refused the change)",
                  static_cast<unsigned long long>(settings));
    std::snprintf(want[1], sizeof want[1],
                  "liquid glass: back into captures failed (window 0x%llx refused the change)",
                  static_cast<unsigned long long>(island));
    EXPECT_EQ(lines[0], want[0]);
    EXPECT_EQ(lines[1], want[1]);
}

TEST_F(Shots, AWatcherThatCannotStartEndsTheScreenshotAtOnce) {
    watch->set_active(true);
    drain();
    core::fail_thread_starts_for_test(
        std::make_error_code(std::errc::resource_unavailable_try_again));
    watch->begin_screenshot(kReasonProbe, true);
    core::fail_thread_starts_for_test({});
    EXPECT_FALSE(under_way.load());
    EXPECT_EQ(affinities(), std::pair(WDA_EXCLUDEFROMCAPTURE, WDA_EXCLUDEFROMCAPTURE));
    const auto lines = shot_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("could not start the shot-wait thread: ")) << lines[0];
}

TEST_F(Shots, TheKeysThatStartAScreenshot) {
    using namespace platform;
    struct Case {
        std::vector<std::uint32_t> held;
        std::uint32_t key;
        std::string reason;  // empty: none
    } cases[] = {
        {{}, VK_SNAPSHOT, "the key"},
        {{VK_LSHIFT}, VK_SNAPSHOT, "the key"},
        {{VK_LWIN}, VK_SNAPSHOT, "Win+PrintScreen"},
        {{VK_RWIN, VK_RSHIFT}, VK_SNAPSHOT, "Win+PrintScreen"},
        {{VK_LWIN, VK_LSHIFT}, 'S', "the key"},
        {{VK_RWIN, VK_RSHIFT}, 'S', "the key"},
        {{VK_LWIN}, 'S', ""},
        {{VK_LSHIFT}, 'S', ""},
        {{}, 'S', ""},
        {{VK_LWIN, VK_LSHIFT}, 'A', ""},
    };
    watch->set_active(true);
    ASSERT_TRUE(keys_ready());
    for (const Case& c : cases) {
        const std::size_t before = shot_lines().size();
        for (auto vk : c.held) press(vk);
        press(c.key);
        release(c.key);
        for (auto vk : c.held) release(vk);
        ASSERT_TRUE(input.settle());
        ASSERT_TRUE(episode_over());
        auto lines = shot_lines();
        lines.erase(lines.begin(), lines.begin() + static_cast<long>(before));
        if (c.reason.empty()) {
            EXPECT_TRUE(lines.empty()) << c.key;
        } else {
            ASSERT_EQ(lines.size(), 2u) << c.reason;
            EXPECT_EQ(lines[0],
                      "liquid glass: screenshot coming (" + c.reason + "), Tovel in captures");
        }
    }
    EXPECT_FALSE(flags.win_held.load() || flags.shift_held.load());
}

TEST_F(Shots, EscDuringAScreenshotIsLoggedAndEndsItHalfASecondBack) {
    watch->set_active(true);
    ASSERT_TRUE(keys_ready());
    time.hold(true);
    press(platform::VK_SNAPSHOT);
    ASSERT_TRUE(time.wait_held());
    press(platform::VK_ESCAPE, true);
    ASSERT_TRUE(input.settle());
    for (int i = 0; i < 500 && shot_lines().size() < 2; ++i) std::this_thread::sleep_for(10ms);
    time.hold(false);
    ASSERT_TRUE(episode_over());
    auto lines = shot_lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "liquid glass: Esc during a screenshot (injected true)");
    // Taken at the first poll (0.05 s): over 1 s after the end mark 0.5 s before it.
    EXPECT_EQ(lines[2], "liquid glass: screenshot over after 0.6 s, Tovel out of captures again");
    // Esc without a screenshot logs nothing.
    press(platform::VK_ESCAPE);
    ASSERT_TRUE(input.settle());
    EXPECT_TRUE(watch->wait_screenshots(5s));
    EXPECT_EQ(shot_lines().size(), 3u);
}

TEST_F(Shots, TheScriptedMouseEndsTheEpisodeOnTime) {
    // One press and release and no second: 15 s after the release.
    time.script([&](std::chrono::milliseconds at) {
        desktop.set_left_button(at >= 1000ms && at < 2000ms);
    });
    watch->set_active(true);
    watch->begin_screenshot(kReasonKey, false);
    ASSERT_TRUE(episode_over());
    EXPECT_EQ(shot_lines().back(),
              "liquid glass: screenshot over after 17.1 s, Tovel out of captures again");
    EXPECT_EQ(affinities(), std::pair(WDA_EXCLUDEFROMCAPTURE, WDA_EXCLUDEFROMCAPTURE));
}

TEST_F(Shots, TheKeyWatchIsMadeAgainEveryTwoSeconds) {
    watch->set_active(true);
    ASSERT_TRUE(keys_ready());
    EXPECT_EQ(input.watches_made(), 1);
    input.advance(kShotKeysRearm);
    ASSERT_TRUE(input.settle());
    input.advance(kShotKeysRearm);
    ASSERT_TRUE(input.settle());
    for (int i = 0; i < 500 && input.watches_made() < 3; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(input.watches_made(), 3);
    EXPECT_EQ(watch->key_threads(), 1);
    // The newest watch hears the keys.
    for (int i = 0; i < 500 && input.timers_alive() != 1; ++i) std::this_thread::sleep_for(10ms);
    press(platform::VK_SNAPSHOT);
    ASSERT_TRUE(input.settle());
    ASSERT_TRUE(episode_over());
    EXPECT_EQ(shot_lines().size(), 2u);
    // A watch that cannot be made again keeps the old one.
    input.fail_watch("no keyboard");
    input.advance(kShotKeysRearm);
    ASSERT_TRUE(input.settle());
    EXPECT_TRUE(input.watch_alive());
    watch->set_active(false);
    EXPECT_TRUE(watch->wait_idle(5s));
    EXPECT_FALSE(input.watch_alive());
}

TEST_F(Shots, TwoSwitchesOnInARowThenOffLeaveNoThread) {
    input.delay_watch(200ms);  // both calls come before the first watch is there
    watch->set_active(true);
    watch->set_active(true);
    EXPECT_EQ(watch->key_threads(), 1);
    EXPECT_EQ(watch->polls(), 1);
    watch->set_active(false);
    EXPECT_TRUE(watch->wait_idle(5s));
    EXPECT_EQ(watch->key_threads(), 0);
    EXPECT_EQ(watch->polls(), 0);
    EXPECT_FALSE(input.watch_alive());
    EXPECT_LE(input.watches_made(), 1);
    // On again afterwards: one of each.
    input.delay_watch(0ms);
    watch->set_active(true);
    ASSERT_TRUE(keys_ready());
    EXPECT_EQ(watch->key_threads(), 1);
    EXPECT_EQ(watch->polls(), 1);
}

TEST_F(Shots, ATheKeyThreadThatCannotWatchEndsAndTheNextSwitchTriesAgain) {
    input.fail_watch("no keyboard");
    watch->set_active(true);
    for (int i = 0; i < 500 && watch->key_threads() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(watch->key_threads(), 0);
    input.fail_watch(std::nullopt);
    watch->set_active(true);
    EXPECT_TRUE(keys_ready());
}

TEST_F(Shots, FullScreenToolWindowsOfOtherPrograms) {
    using platform::Rect;
    using platform::fake::FakeWindow;
    const Rect whole{0, 0, 1920, 1080};
    windows.set_image(78, "/usr/bin/xterm");
    windows.set_windows({{1, kToolPid, "a"},
                         {2, kToolPid, "b"},
                         {3, kToolPid, "c"},
                         {4, 78, "d"},
                         {5, desktop.kOwnPid, "e"},
                         {6, kToolPid, "f", false},
                         {7, 79, "g"},
                         {8, kToolPid, "h"}});
    windows.set_image(desktop.kOwnPid, "/usr/bin/flameshot");
    desktop.set_window(1, FakeWindow{}.owned_by(kToolPid).at({-5, -5, 1930, 1090}));
    desktop.set_window(2, FakeWindow{}.owned_by(kToolPid).at({0, 0, 1919, 1080}));
    desktop.set_window(3, FakeWindow{}.owned_by(kToolPid).at(whole).iconic());
    desktop.set_window(4, FakeWindow{}.owned_by(78).at(whole));
    desktop.set_window(5, FakeWindow{}.owned_by(desktop.kOwnPid).at(whole));
    desktop.set_window(6, FakeWindow{}.owned_by(kToolPid).at(whole).hidden());
    desktop.set_window(7, FakeWindow{}.owned_by(79).at(whole));  // no image
    desktop.set_window(8, FakeWindow{}.owned_by(kToolPid).at(whole));
    desktop.set_foreground(4);
    auto scan = watch->scan_tools();
    EXPECT_EQ(scan.full_screen, (std::set<platform::WindowHandle>{1, 8}));
    EXPECT_FALSE(scan.foreground_tool);
    desktop.set_foreground(2);
    EXPECT_TRUE(watch->foreground_is_snipping_tool());
    desktop.set_foreground(0);
    EXPECT_FALSE(watch->foreground_is_snipping_tool());
}

TEST_F(Shots, AToolInFrontAtTheStartTriggersOnlyWhenItComesBack) {
    steps.gate();
    tool_window(true, true);
    watch->set_active(true);
    ASSERT_TRUE(steps.wait_asleep());
    ASSERT_TRUE(steps.step(3));
    EXPECT_TRUE(shot_lines().empty());
    // It leaves the front, then comes back.
    desktop.set_foreground(0);
    ASSERT_TRUE(steps.step());
    desktop.set_foreground(kToolWindow);
    ASSERT_TRUE(steps.step());
    ASSERT_TRUE(episode_over());
    auto lines = shot_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "liquid glass: screenshot coming (the tool seen on screen), Tovel in captures");
    // The tool stays in front throughout the episode: it ends at the bound.
    EXPECT_EQ(lines[1], "liquid glass: screenshot over after 120.0 s, Tovel out of captures again");
    // A new full-screen window of it triggers again.
    windows.set_windows({{kToolWindow, kToolPid, "capture"}, {kToolWindow + 1, kToolPid, "again"}});
    desktop.set_window(kToolWindow + 1,
                       platform::fake::FakeWindow{}.owned_by(kToolPid).at({0, 0, 1920, 1080}));
    ASSERT_TRUE(steps.step());
    ASSERT_TRUE(episode_over());
    EXPECT_EQ(shot_lines().size(), 4u);
    watch->set_active(false);
    steps.release();
    EXPECT_TRUE(watch->wait_idle(5s));
    EXPECT_EQ(watch->polls(), 0);
}

TEST_F(Shots, AWindowThatGetsItsHandleLaterFollowsTheRule) {
    steps.gate();
    shell.call([&] { EXPECT_TRUE(shell.close("settings")); });
    watch->set_active(true);
    ASSERT_TRUE(steps.wait_asleep());
    const auto made = shell.call([&] {
        EXPECT_TRUE(shell.create_window(shell::page_window("settings", "settings.html")));
        return shell.window_info("settings")->native_handle;
    });
    ASSERT_TRUE(steps.step(4));
    drain();
    EXPECT_EQ(backdrops.display_affinity(made), WDA_EXCLUDEFROMCAPTURE);
}

TEST_F(Shots, TheRowSwitchesTheGlassFlag) {
    auto rows = shot_command_rows(*watch);
    ASSERT_TRUE(test::invoke(rows, "liquid_set_active", {{"on", true}}));
    EXPECT_TRUE(flags.glass_active.load());
    ASSERT_TRUE(test::invoke(rows, "liquid_set_active", {{"on", false}}));
    EXPECT_FALSE(flags.glass_active.load());
    EXPECT_FALSE(test::invoke(rows, "liquid_set_active", {{"on", "yes"}}));
}

}  // namespace
}  // namespace tovel::liquid
