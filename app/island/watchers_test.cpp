#include "island/watchers.h"

#include <gtest/gtest.h>

#include <future>

#include "core/log.h"
#include "island/window_testing.h"

namespace tovel::island {
namespace {

using namespace std::chrono_literals;
using platform::NotificationState;
using platform::Rect;
using test::monitor;

constexpr platform::WindowHandle kOther = 0x900;
constexpr std::uint32_t kOtherPid = 77;
constexpr Rect kMonitorA{0, 0, 1920, 1080};

std::vector<std::string> log_lines() {
    std::vector<std::string> out;
    for (auto& l : tovel::test::read_lines(core::local_dir() / "tovel.log"))
        out.push_back(l.substr(20));
    return out;
}

using W = platform::fake::FakeWindow;

class FullscreenTest : public test::WindowFixture {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        fullscreen_active() = false;
        desktop.set_monitors(std::vector{monitor("A", 0, 0, 1920, 1080, 1, true),
                                         monitor("B", 1920, 0, 1280, 1024)});
        island = open("island");
        desktop.set_window(
            island, W{}.owned_by(platform::fake::FakeDesktop::kOwnPid).at(Rect{0, 0, 1920, 1040}));
        listen("island", {"fullscreen"});
    }
    void TearDown() override {
        fullscreen_active() = false;
        WindowFixture::TearDown();
    }
    void foreground(platform::fake::FakeWindow w) {
        desktop.set_window(kOther, w);
        desktop.set_foreground(kOther);
    }
    std::vector<core::Json> sent() {
        std::vector<core::Json> out;
        for (auto& e : received("island", "fullscreen")) out.push_back(e.payload);
        return out;
    }
    bool companion_visible() { return info("tovel").visible; }

    platform::WindowHandle island = 0;
};

TEST_F(FullscreenTest, WhatCountsAsFillingTheIslandsMonitor) {
    constexpr std::uint32_t kCaption = platform::WS_CAPTION;
    const std::expected<NotificationState, std::string> kAccepts =
        NotificationState::accepts_notifications;
    struct Case {
        const char* name;
        W window;
        std::expected<NotificationState, std::string> quns;
        bool want;
    } cases[] = {
        {"a borderless window over the monitor", W{}.owned_by(kOtherPid).at(kMonitorA), kAccepts,
         true},
        {"larger than the monitor", W{}.owned_by(kOtherPid).at(Rect{-8, -8, 1928, 1088}), kAccepts,
         true},
        {"a captioned window that is not maximized",
         W{}.owned_by(kOtherPid).at(kMonitorA).styled(kCaption), kAccepts, true},
        {"only part of the caption bits",
         W{}.owned_by(kOtherPid).at(kMonitorA).styled(0x00800000).zoomed(), kAccepts, true},
        {"maximized with a caption",
         W{}.owned_by(kOtherPid).at(kMonitorA).styled(kCaption).zoomed(), kAccepts, false},
        {"... while the system is busy",
         W{}.owned_by(kOtherPid).at(kMonitorA).styled(kCaption).zoomed(), NotificationState::busy,
         true},
        {"... in a Direct3D full screen",
         W{}.owned_by(kOtherPid).at(kMonitorA).styled(kCaption).zoomed(),
         NotificationState::running_d3d_full_screen, true},
        {"... in presentation mode",
         W{}.owned_by(kOtherPid).at(kMonitorA).styled(kCaption).zoomed(),
         NotificationState::presentation_mode, true},
        {"... in quiet time", W{}.owned_by(kOtherPid).at(kMonitorA).styled(kCaption).zoomed(),
         NotificationState::quiet_time, false},
        {"... when the state cannot be read",
         W{}.owned_by(kOtherPid).at(kMonitorA).styled(kCaption).zoomed(),
         std::unexpected(std::string("no")), false},
        {"smaller than the monitor", W{}.owned_by(kOtherPid).at(Rect{0, 0, 1920, 1040}), kAccepts,
         false},
        {"on the other monitor", W{}.owned_by(kOtherPid).at(Rect{1920, 0, 3200, 1024}), kAccepts,
         false},
        {"on no monitor", W{}.owned_by(kOtherPid).at(Rect{5000, 0, 6000, 100}), kAccepts, false},
        {"without a rectangle", W{}.owned_by(kOtherPid), kAccepts, false},
        {"this program's own window",
         W{}.owned_by(platform::fake::FakeDesktop::kOwnPid).at(kMonitorA), kAccepts, false},
        {"the desktop", W{}.owned_by(kOtherPid).of_class("Progman").at(kMonitorA), kAccepts, false},
        {"the desktop's worker", W{}.owned_by(kOtherPid).of_class("WorkerW").at(kMonitorA),
         kAccepts, false},
        {"the taskbar", W{}.owned_by(kOtherPid).of_class("Shell_TrayWnd").at(kMonitorA), kAccepts,
         false},
        {"a second taskbar",
         W{}.owned_by(kOtherPid).of_class("Shell_SecondaryTrayWnd").at(kMonitorA), kAccepts, false},
        {"a process that does not tell", W{}.at(kMonitorA), kAccepts, true},
    };
    for (const Case& c : cases) {
        desktop.set_window(kOther, c.window);
        session.set_notification_state(c.quns);
        EXPECT_EQ(fills_island_monitor(desktop, session, island, kOther), c.want) << c.name;
    }
}

TEST_F(FullscreenTest, SendsChangesOnlyAndMovesTheCompanionAside) {
    open("tovel");
    FullscreenWatch watch(app, session);
    foreground(W{}.owned_by(kOtherPid).at(kMonitorA));
    watch.pass();
    watch.pass();
    EXPECT_EQ(sent(), std::vector<core::Json>{true});
    EXPECT_TRUE(fullscreen_active());
    EXPECT_FALSE(companion_visible());
    foreground(W{}.iconic().owned_by(kOtherPid).at(kMonitorA));
    watch.pass();
    EXPECT_EQ(sent(), (std::vector<core::Json>{true, false}));
    EXPECT_FALSE(fullscreen_active());
    EXPECT_TRUE(companion_visible());
    foreground(W{}.hidden().owned_by(kOtherPid).at(kMonitorA));
    watch.pass();
    desktop.set_foreground(0);
    watch.pass();
    EXPECT_EQ(sent().size(), 2u);
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"fullscreen: on", "fullscreen: off"}));
}

TEST_F(FullscreenTest, TheCompanionComesBackOnlyIfThisWatcherHidIt) {
    open("tovel", false);  // hidden by someone else
    FullscreenWatch watch(app, session);
    foreground(W{}.owned_by(kOtherPid).at(kMonitorA));
    watch.pass();
    foreground(W{}.owned_by(kOtherPid).at(Rect{0, 0, 10, 10}));
    watch.pass();
    EXPECT_EQ(sent().size(), 2u);
    EXPECT_FALSE(companion_visible());
}

// Holds the main thread up, past the watcher's waits, while it asks.
class SlowMainSession : public platform::fake::FakeSession {
  public:
    explicit SlowMainSession(shell::Shell& shell) : shell_(shell) {}
    std::expected<NotificationState, std::string> notification_state() override {
        (void)shell_.run_on_main([go = go_] { (void)go.wait_for(5s); });
        return NotificationState::busy;
    }
    void release() { release_.set_value(); }

  private:
    shell::Shell& shell_;
    std::promise<void> release_;
    std::shared_future<void> go_ = release_.get_future().share();
};

TEST_F(FullscreenTest, ACompanionHiddenWhileTheMainThreadWasSlowComesBack) {
    open("tovel");
    SlowMainSession slow(shell);
    FullscreenWatch watch(app, slow);
    foreground(W{}.owned_by(kOtherPid).at(kMonitorA).styled(platform::WS_CAPTION).zoomed());
    watch.pass();
    slow.release();
    EXPECT_FALSE(companion_visible());
    foreground(W{}.owned_by(kOtherPid).at(Rect{0, 0, 10, 10}));
    watch.pass();
    EXPECT_EQ(sent(), (std::vector<core::Json>{true, false}));
    EXPECT_TRUE(companion_visible());
}

TEST_F(FullscreenTest, WithHideFullscreenOffTheCompanionStays) {
    open("tovel");
    store.change([](settings::Settings& s) { s.hideFullscreen = false; });
    FullscreenWatch watch(app, session);
    foreground(W{}.owned_by(kOtherPid).at(kMonitorA));
    watch.pass();
    EXPECT_EQ(sent(), std::vector<core::Json>{true});
    EXPECT_TRUE(companion_visible());
}

TEST_F(FullscreenTest, WithoutAnIslandWindowThePassIsSkipped) {
    shell.call([&] { return shell.close("island"); });
    FullscreenWatch watch(app, session);
    foreground(W{}.owned_by(kOtherPid).at(kMonitorA));
    watch.pass();
    EXPECT_FALSE(fullscreen_active());
}

TEST_F(FullscreenTest, OnePassASecondAfterTheWait) {
    foreground(W{}.owned_by(kOtherPid).at(kMonitorA));
    test::RecordingPacer pacer(2);
    FullscreenWatch(app, session).run(pacer);
    EXPECT_EQ(pacer.periods, (std::vector<std::chrono::milliseconds>{1000ms, 1000ms, 1000ms}));
    EXPECT_EQ(sent(), std::vector<core::Json>{true});
    test::RecordingPacer stopped(0);  // stopped during the first wait: no pass at all
    fullscreen_active() = false;
    FullscreenWatch(app, session).run(stopped);
    EXPECT_FALSE(fullscreen_active());
}

TEST(SessionLockState, FromTheSessionRecord) {
    platform::fake::FakeSession session;
    struct Case {
        std::expected<platform::SessionInfoEx, std::string> info;
        SessionLockState want;
    } cases[] = {
        {std::unexpected(std::string("failed")), SessionLockState::undetermined},
        {platform::SessionInfoEx{232, 1, platform::WTS_SESSIONSTATE_LOCK},
         SessionLockState::locked},
        {platform::SessionInfoEx{232, 1, platform::WTS_SESSIONSTATE_UNLOCK},
         SessionLockState::unlocked},
        {platform::SessionInfoEx{232, 1, platform::WTS_SESSIONSTATE_UNKNOWN},
         SessionLockState::undetermined},
        {platform::SessionInfoEx{231, 1, platform::WTS_SESSIONSTATE_LOCK},
         SessionLockState::undetermined},
        {platform::SessionInfoEx{232, 2, platform::WTS_SESSIONSTATE_LOCK},
         SessionLockState::undetermined},
    };
    for (const Case& c : cases) {
        session.set_session_info(c.info);
        EXPECT_EQ(session_lock_state(session), c.want) << (c.info ? c.info->size : 0);
    }
}

class SessionLockTest : public test::WindowFixture {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        open("island");
        open("settings");
        listen("island", {"session-locked"});
        listen("settings", {"session-locked"});
    }
    std::vector<core::Json> sent(const std::string& label = "island") {
        std::vector<core::Json> out;
        for (auto& e : received(label, "session-locked")) out.push_back(e.payload);
        return out;
    }
};

TEST_F(SessionLockTest, SendsLockAndUnlockToEveryWindow) {
    SessionLockWatch watch(shell, session);
    watch.begin();  // the query fails: undetermined
    session.set_session_flags(platform::WTS_SESSIONSTATE_LOCK);
    watch.pass();
    watch.pass();
    session.set_session_info(
        std::unexpected(std::string("failed")));  // undetermined changes nothing
    watch.pass();
    session.set_session_flags(platform::WTS_SESSIONSTATE_UNLOCK);
    watch.pass();
    EXPECT_EQ(sent(), (std::vector<core::Json>{true, false}));
    EXPECT_EQ(sent("settings"), (std::vector<core::Json>{true, false}));
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"session: watching (locked now: undetermined)",
                                                     "session: locked", "session: unlocked"}));
}

TEST_F(SessionLockTest, AQueryThatKeepsFailingSendsNothing) {
    test::RecordingPacer pacer(5);
    SessionLockWatch(shell, session).run(pacer);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(session.queries(), 6);
    for (auto p : pacer.periods) EXPECT_EQ(p, 1500ms);
}

TEST_F(SessionLockTest, AChangeWithoutTheIslandIsLoggedButNeverSent) {
    session.set_session_flags(platform::WTS_SESSIONSTATE_UNLOCK);
    SessionLockWatch watch(shell, session);
    watch.begin();
    shell.call([&] { return shell.close("island"); });
    session.set_session_flags(platform::WTS_SESSIONSTATE_LOCK);
    watch.pass();
    open("island");
    listen("island", {"session-locked"});
    watch.pass();
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(sent("settings").empty());
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"session: watching (locked now: unlocked)",
                                                     "session: locked"}));
}

TEST_F(SessionLockTest, BothWatcherThreadsEndWhenStopped) {
    auto full = start_fullscreen_watch(app, session);
    auto lock = start_session_lock_watch(shell, session);
    ASSERT_TRUE(full && lock);
    (*full)->stop();
    (*lock)->stop();
    EXPECT_TRUE((*full)->finished());
    EXPECT_TRUE((*lock)->finished());
}

}  // namespace
}  // namespace tovel::island
