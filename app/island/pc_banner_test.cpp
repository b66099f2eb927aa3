#include "island/pc_banner.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "island/glass.h"
#include "platform/fake/backdrop.h"
#include "platform/fake/desktop.h"
#include "shell/headless/headless_shell.h"
#include "support/temp_env.h"

namespace tovel::island {
namespace {

TEST(PcBanner, PlaceAndScale) {
    EXPECT_EQ(banner_place(0, 0, 1920, 1.5), (BannerPlace{645, 9, 630, 78}));
    EXPECT_EQ(banner_place(0, 0, 1920, 1), (BannerPlace{750, 6, 420, 52}));
    // Integer division of the odd gap; the top margin truncated.
    EXPECT_EQ(banner_place(1920, 100, 3841, 1.25),
              (BannerPlace{1920 + (1921 - 525) / 2, 107, 525, 65}));
    std::vector<shell::Monitor> monitors(2);
    monitors[1].x = 1920, monitors[1].scale = 1.5;
    EXPECT_EQ(scale_at(monitors, 1920, 0), 1.5);
    EXPECT_EQ(scale_at(monitors, 1921, 0), 1);
    EXPECT_EQ(scale_at({}, 0, 0), 1);
}

TEST(PcBanner, TheWindowIsClickThroughUnfocusedOnTopAndOutOfTheTaskbar) {
    const auto spec = banner_spec("base=%23000");
    EXPECT_EQ(spec.label, "pcbanner");
    EXPECT_EQ(spec.url, "banner.html?base=%23000");
    EXPECT_EQ(spec.title, "Tovel");
    EXPECT_TRUE(spec.transparent && spec.transparent_page && spec.always_on_top &&
                spec.skip_taskbar);
    EXPECT_FALSE(spec.focus || spec.focusable || spec.decorations || spec.visible);
}

struct BannerWorld : testing::Test {
    test::TempEnv env;
    shell::HeadlessShell shell;
    platform::fake::FakeDesktop desktop;
    platform::fake::FakeBackdrops backdrops;
    Glass glass{backdrops};
    std::shared_ptr<BannerParts> parts = std::make_shared<BannerParts>(BannerParts{
        shell, desktop,
        [this](platform::WindowHandle h, bool on) { backdrops.set_capture_excluded(h, on); }});

    void SetUp() override {
        shell.start();
        std::vector<shell::Monitor> screens(2);
        screens[0].width = screens[1].width = 1920;
        screens[0].height = screens[1].height = 1080;
        screens[1].x = 1920, screens[1].scale = 1.5;
        shell.set_monitors(screens);
        std::vector<platform::Monitor> monitors(2);
        monitors[0].width = monitors[1].width = 1920;
        monitors[0].height = monitors[1].height = 1080;
        monitors[0].primary = true;
        monitors[1].x = 1920;
        desktop.set_monitors(monitors);
        platform::fake::FakeWindow front;
        front.rect = platform::Rect{2000, 100, 2600, 700};
        desktop.set_window(42, front);
        desktop.set_foreground(42);
    }
    void TearDown() override { shell.exit(0); }
    void banner(bool on, std::string query = "") {
        shell.call([&] { show_banner(*parts, on, query); });
    }
    std::optional<shell::WindowInfo> info() {
        return shell.call([&] { return shell.window_info(kBannerLabel); });
    }
};

TEST_F(BannerWorld, ShowsOnTheForegroundMonitorAndKeepsItsFirstColours) {
    banner(false);
    EXPECT_FALSE(info()) << "off before any on makes nothing";
    banner(true, "base=%23123456");
    auto shown = info();
    ASSERT_TRUE(shown);
    EXPECT_EQ(std::tie(shown->x, shown->y, shown->width, shown->height),
              std::make_tuple(1920 + 645, 9, 630, 78));
    EXPECT_TRUE(shown->visible);
    EXPECT_TRUE(shown->ignore_cursor_events);
    EXPECT_FALSE(shown->focused);
    if (shown->native_handle) {
        EXPECT_EQ(backdrops.capture_excluded(shown->native_handle), true);
    }
    banner(false);
    EXPECT_FALSE(info()->visible);
    banner(true, "base=red");
    EXPECT_EQ(info()->url.find("base=red"), std::string::npos);
    EXPECT_NE(shell.window_spec(kBannerLabel)->url.find("base=%23123456"), std::string::npos);
}

TEST_F(BannerWorld, TheCaptureFlagFollowsTheCommand) {
    auto rows = banner_command_rows(parts, glass, shell);
    pc_capture_flag() = false;
    shell.call([&] { hide_from_capture(shell, glass, true); });
    EXPECT_TRUE(pc_capture_flag().load());
    shell.call([&] { hide_from_capture(shell, glass, false); });
    EXPECT_FALSE(pc_capture_flag().load());
    EXPECT_EQ(rows.size(), 2u);
}

TEST_F(BannerWorld, WithTheWholeRuleTheCommandStoresTheFlagAndAppliesIt) {
    int applied = 0;
    bool flag_then = false;
    parts->apply_exclusion = [&] { ++applied, flag_then = pc_capture_flag().load(); };
    auto rows = banner_command_rows(parts, glass, shell);
    pc_capture_flag() = false;
    const auto row =
        std::ranges::find(rows, std::string("pc_hide_from_capture"), &core::CommandSpec::name);
    ASSERT_NE(row, rows.end());
    core::Invocation inv;
    inv.command = "pc_hide_from_capture";
    inv.args = {{"on", true}};
    std::optional<core::Reply> answer;
    shell.call([&] { row->handler(inv, [&](core::Reply r) { answer = std::move(r); }); });
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ(applied, 1);
    EXPECT_TRUE(flag_then) << "the flag is stored before the rule reads it";
    pc_capture_flag() = false;
}

}  // namespace
}  // namespace tovel::island
