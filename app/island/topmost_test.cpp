#include "island/topmost.h"

#include <gtest/gtest.h>

#include "island/window_testing.h"

namespace tovel::island {
namespace {

using platform::fake::StackCall;

class TopmostTest : public test::WindowFixture {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        island = open("island");
        companion = open("tovel");
    }
    void TearDown() override {
        for (auto& slot : topmost_windows()) slot = 0;
        set_glass_stack_slot(0, {});
        set_glass_stack_slot(1, {});
        WindowFixture::TearDown();
    }
    void hide_companion() {
        auto w = *desktop.window(companion);
        w.visible = false;
        desktop.set_window(companion, w);
    }

    platform::WindowHandle island = 0, companion = 0;
};

TEST_F(TopmostTest, AForegroundChangeOrARestoreRaisesTheVisibleWindows) {
    auto keeper = install_topmost_keeper(shell, desktop);
    ASSERT_TRUE(keeper);
    EXPECT_EQ(topmost_windows()[0].load(), island);
    EXPECT_EQ(topmost_windows()[1].load(), companion);
    struct Case {
        std::uint32_t event;
        bool raises;
    } cases[] = {{platform::EVENT_SYSTEM_FOREGROUND, true},
                 {platform::EVENT_SYSTEM_MENUSTART, false},
                 {10, false},
                 {platform::EVENT_SYSTEM_MINIMIZESTART, false},
                 {platform::EVENT_SYSTEM_MINIMIZEEND, true}};
    for (const Case& c : cases) {
        desktop.clear_stack_calls();
        desktop.raise_window_event(c.event, 0x99);
        drain();
        auto want = c.raises ? std::vector<StackCall>{{island, 0}, {companion, 0}}
                             : std::vector<StackCall>{};
        EXPECT_EQ(desktop.stack_calls(), want) << c.event;
    }
    hide_companion();
    desktop.clear_stack_calls();
    desktop.raise_window_event(platform::EVENT_SYSTEM_FOREGROUND, 0x99);
    drain();
    EXPECT_EQ(desktop.stack_calls(), (std::vector<StackCall>{{island, 0}}));
    keeper->reset();  // the watch ends with the keeper
    desktop.clear_stack_calls();
    desktop.raise_window_event(platform::EVENT_SYSTEM_FOREGROUND, 0x99);
    drain();
    EXPECT_TRUE(desktop.stack_calls().empty());
}

TEST_F(TopmostTest, GlassWindowsGoBelowTheirOwnersUnlessTheirSlotIsBusy) {
    constexpr platform::WindowHandle kGlass0 = 0x501, kGlass1 = 0x502, kSettings = 0x600;
    desktop.set_window(kGlass0, {});
    desktop.set_window(kGlass1, {});
    std::atomic<platform::WindowHandle> owner0{island}, owner1{kSettings};
    std::mutex mutex0, mutex1;
    bool started1 = true;
    set_glass_stack_slot(0, {&owner0, &mutex0, [] { return kGlass0; }});
    set_glass_stack_slot(1, {&owner1, &mutex1, [&] { return started1 ? kGlass1 : 0; }});
    topmost_windows()[0] = island;

    keep_topmost(desktop, platform::EVENT_SYSTEM_FOREGROUND, 0);
    EXPECT_EQ(desktop.stack_calls(),
              (std::vector<StackCall>{{island, 0}, {kGlass0, island}, {kGlass1, kSettings}}));

    desktop.clear_stack_calls();
    std::unique_lock held(mutex0);  // held elsewhere at this moment: skipped, not waited for
    started1 = false;               // a slot whose thread has not started
    keep_topmost(desktop, platform::EVENT_SYSTEM_FOREGROUND, 0);
    EXPECT_EQ(desktop.stack_calls(), (std::vector<StackCall>{{island, 0}}));
    held.unlock();

    desktop.clear_stack_calls();
    desktop.set_window(kGlass0, platform::fake::FakeWindow{}.hidden());
    owner1 = 0;
    started1 = true;
    keep_topmost(desktop, platform::EVENT_SYSTEM_MINIMIZEEND, 0);
    EXPECT_EQ(desktop.stack_calls(), (std::vector<StackCall>{{island, 0}}));
}

TEST_F(TopmostTest, ToolWindowStyleIsAddedToWindowsWithAHandle) {
    desktop.set_ex_style(companion, 0x10);
    make_tool_window(shell, desktop, "tovel");
    EXPECT_EQ(desktop.ex_style(companion),
              0x10 | platform::WS_EX_NOACTIVATE | platform::WS_EX_TOOLWINDOW);
    make_tool_window(shell, desktop, "missing");  // no window, no handle: nothing
    EXPECT_EQ(desktop.ex_style(island), 0u);
}

}  // namespace
}  // namespace tovel::island
