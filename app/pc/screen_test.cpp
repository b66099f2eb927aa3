#include "pc/screen.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <asio/thread_pool.hpp>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "core/base64.h"
#include "pc/testing.h"
#include "platform/clock.h"
#include "platform/fake/capture.h"
#include "platform/fake/desktop.h"
#include "support/commands.h"

namespace tovel::pc {
namespace {

namespace fs = std::filesystem;
using platform::Monitor;
using platform::Rect;
using platform::fake::FakeDesktop;
using platform::fake::FakeWindow;
using testing::error_of;

constexpr std::uint32_t kOtherPid = 77;

Monitor monitor(int x, int y, int w, int h, bool primary = false) {
    Monitor m;
    m.x = x, m.y = y, m.width = w, m.height = h, m.primary = primary;
    return m;
}

// The fakes behind one desk, a clock that only the retries move, and an
// encoder that keeps what it was handed ("PNG" + width + height as the file).
struct Rig {
    Rig(Rect screen = {0, 0, 1920, 1080}) : capture(screen) {
        desktop.set_monitors(
            std::vector<Monitor>{monitor(screen.left, screen.top, screen.right - screen.left,
                                         screen.bottom - screen.top, true)});
    }
    ScreenDesk desk() {
        return {
            capture, desktop, [this] { return marked; },
            [this](std::chrono::milliseconds wait) { waited += wait; },
            [this](int w, int h,
                   std::span<const std::uint8_t> rgba) -> std::expected<std::string, std::string> {
                if (encoder_error) return std::unexpected(*encoder_error);
                encoded.assign(rgba.begin(), rgba.end());
                return "PNG " + std::to_string(w) + "x" + std::to_string(h);
            }};
    }
    platform::fake::FakeCapture capture;
    FakeDesktop desktop;
    std::optional<platform::WindowHandle> marked;
    std::chrono::milliseconds waited{0};
    std::optional<std::string> encoder_error;
    std::vector<std::uint8_t> encoded;
};

struct SizeCase {
    int width, height;
    std::uint32_t w, h;
    double scale;
};

TEST(PcShot, ScalesByTheWidthOnly) {
    const SizeCase cases[] = {
        {1366, 768, 1366, 768, 1.0},
        {1367, 768, 1366, 767, 1366.0 / 1367},
        {1920, 1080, 1366, 768, 0.71145833333333333},
        {2560, 1440, 1366, 768, 0.53359375},
        {3840, 2160, 1366, 768, 0.35572916666666667},
        {1080, 1920, 1080, 1920, 1.0},
        {800, 600, 800, 600, 1.0},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const ShotSize size = shot_size(c.width, c.height);
        EXPECT_EQ(size.width, c.w);
        EXPECT_EQ(size.height, c.h);
        EXPECT_DOUBLE_EQ(size.scale, c.scale);
    }
}

TEST(PcShot, ShrinksByBoxAverageTruncating) {
    // 3 × 2 to 2 × 1: column boxes [0, 1) and [1, 3), one row box [0, 2).
    const std::vector<std::uint8_t> source = {
        10, 0, 0, 255, 1, 2, 3, 255, 2, 2, 4, 255,  //
        20, 0, 0, 255, 2, 2, 4, 254, 2, 3, 4, 255,
    };
    const std::vector<std::uint8_t> expected = {15, 0, 0, 255, 1, 2, 3, 254};
    EXPECT_EQ(shrink_box(source, 3, 2, 2, 1), expected);
}

TEST(PcShot, CapturesTheMonitorOfTheWindowAtWork) {
    Rig rig({0, 0, 3286, 1080});
    rig.desktop.set_monitors(
        std::vector<Monitor>{monitor(0, 0, 1366, 768, true), monitor(1366, 0, 1920, 1080)});
    rig.desktop.set_window(
        1, FakeWindow{}.owned_by(kOtherPid).at({100, 100, 500, 500}));  // on the first
    rig.desktop.set_window(
        2, FakeWindow{}.owned_by(kOtherPid).at({1500, 100, 2000, 500}));  // on the second
    rig.desktop.set_window(
        3, FakeWindow{}.owned_by(FakeDesktop::kOwnPid).at({1400, 0, 1700, 40}));  // the island
    rig.desktop.set_window(
        4, FakeWindow{}.owned_by(kOtherPid).at({-900, -900, -800, -800}));  // on none
    struct Case {
        const char* what;
        platform::WindowHandle front;
        std::optional<platform::WindowHandle> marked;
        Rect expected;
    };
    const Rect first{0, 0, 1366, 768}, second{1366, 0, 3286, 1080};
    const Case cases[] = {
        {"another program in front", 2, 1, second},
        {"the island in front, a window marked", 3, 1, first},
        {"the island in front, nothing marked", 3, std::nullopt, second},
        {"no window in front, one marked", 0, 2, second},
        {"no window in front, nothing marked", 0, std::nullopt, first},
        {"a window off every monitor", 4, std::nullopt, first},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rig.desktop.set_foreground(c.front);
        rig.marked = c.marked;
        EXPECT_EQ(foreground_monitor(rig.desktop, rig.desk().marked_window), c.expected);
    }

    rig.desktop.set_foreground(2);
    rig.capture.set_pixel(1366, 0, {200, 100, 50, 255});
    rig.capture.set_pixel(1366 + 2, 0, {201, 100, 50, 255});
    auto shot = take_shot(rig.desk());
    ASSERT_TRUE(shot) << shot.error();
    EXPECT_EQ(shot_json(*shot).dump(),
              R"({"png":")" + core::encode_base64("PNG 1366x768") +
                  R"(","w":1366,"h":768,"x":1366,"y":0,"scale":0.7114583333333333})");
    // Picture column 0 is source column 0 alone; column 2 averages source
    // columns 2 and 3, truncating.
    ASSERT_EQ(rig.encoded.size(), 1366u * 768 * 4);
    EXPECT_EQ(rig.encoded[0], 200);
    EXPECT_EQ(rig.encoded[2 * 4], 100);  // (201 + 0) / 2
    EXPECT_EQ(rig.encoded[2 * 4 + 1], 50);
    EXPECT_EQ(rig.encoded[2 * 4 + 3], 255);
}

TEST(PcShot, KeepsTheCapturedPixelsAtScaleOne) {
    Rig rig({-1366, 0, 0, 768});
    rig.capture.set_window(9, {-1366, 0, -1300, 10}, {1, 2, 3, 255});
    auto shot = take_shot(rig.desk());
    ASSERT_TRUE(shot) << shot.error();
    EXPECT_EQ(shot->x, -1366);
    EXPECT_EQ(shot->scale, 1.0);
    EXPECT_EQ(rig.encoded, rig.capture.grab_screen_rect(-1366, 0, 1366, 768)->rgba);
    EXPECT_EQ((std::vector<std::uint8_t>(rig.encoded.begin(), rig.encoded.begin() + 4)),
              (std::vector<std::uint8_t>{1, 2, 3, 255}));
}

TEST(PcShot, RetriesFailedCapturesOnItsClock) {
    struct Case {
        int failures;
        bool ok;
        int grabs;
        std::chrono::milliseconds waited;
    };
    for (const Case c : {Case{0, true, 1, std::chrono::milliseconds(0)},
                         Case{4, true, 5, std::chrono::milliseconds(1400)},
                         Case{5, false, 5, std::chrono::milliseconds(1400)}}) {
        SCOPED_TRACE(c.failures);
        chat::testing::English en;
        Rig rig;
        rig.capture.fail_grabs(c.failures);
        auto shot = take_shot(rig.desk());
        EXPECT_EQ(shot.has_value(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(error_of(shot), "The screen couldn't be read.");
        }
        EXPECT_EQ(rig.capture.grabs(), c.grabs);
        EXPECT_EQ(rig.waited, c.waited);
    }
}

TEST(PcShot, EncoderAndEmptyMonitorFailures) {
    Rig rig;
    rig.encoder_error = "api: the PNG encoder failed";
    EXPECT_EQ(error_of(take_shot(rig.desk())), "api: the PNG encoder failed");
    rig.encoder_error.reset();
    rig.desktop.set_monitors(std::vector<Monitor>{});
    EXPECT_EQ(error_of(take_shot(rig.desk())), "Não deu para ler a tela.");
    EXPECT_EQ(rig.capture.grabs(), 6);  // the monitor-less capture tried five times too
}

TEST(PcShot, LeavesExcludedWindowsOut) {
    Rig rig({0, 0, 1000, 500});
    rig.capture.set_window(1, {0, 0, 1000, 500}, {10, 20, 30, 255});  // the window at work
    rig.capture.set_window(2, {0, 0, 1000, 40}, {0, 0, 255, 255});    // the island over it
    ASSERT_TRUE(take_shot(rig.desk()));
    EXPECT_EQ(rig.encoded[2], 255);
    rig.capture.set_capture_excluded(2, true);
    ASSERT_TRUE(take_shot(rig.desk()));
    EXPECT_EQ((std::vector<std::uint8_t>(rig.encoded.begin(), rig.encoded.begin() + 4)),
              (std::vector<std::uint8_t>{10, 20, 30, 255}));
}

struct ScreenshotWorld : testing::PcWorld {
    ScreenshotWorld() {
        home = env->root() / "home";
        platform::set_local_clock_for_test([] { return platform::LocalTime{2025, 3, 7, 9, 5, 2}; });
    }
    ~ScreenshotWorld() { platform::set_local_clock_for_test({}); }
    fs::path home;
};

TEST(PcScreenshot, SavesTheWholeScreenWithoutLosingAnother) {
    ScreenshotWorld world;
    // The Pictures folder moved elsewhere.
    const fs::path pictures = world.env->root() / "elsewhere" / "Fotos";
    test::ScopedEnv config("XDG_CONFIG_HOME", (world.home / ".config").string());
    test::write_file(world.home / ".config" / "user-dirs.dirs",
                     "XDG_PICTURES_DIR=\"" + pictures.string() + "\"\n");
    Rig rig({-1920, 0, 1366, 1080});
    auto first = save_screenshot(rig.desk());
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, (pictures / "Screenshots" / "Tovel 2025-03-07 09.05.02.png").string());
    EXPECT_EQ(test::read_file(*first), "PNG 3286x1080");  // the combined width, unscaled
    auto second = save_screenshot(rig.desk());
    auto third = save_screenshot(rig.desk());
    ASSERT_TRUE(second && third);
    EXPECT_EQ(*second, (pictures / "Screenshots" / "Tovel 2025-03-07 09.05.02 (2).png").string());
    EXPECT_EQ(*third, (pictures / "Screenshots" / "Tovel 2025-03-07 09.05.02 (3).png").string());
    EXPECT_EQ(
        std::distance(fs::directory_iterator(pictures / "Screenshots"), fs::directory_iterator()),
        3);
}

TEST(PcScreenshot, FailuresLeaveNoPictureBehind) {
    chat::testing::English en;
    ScreenshotWorld world;
    Rig rig;
    const fs::path shots = world.home / "Pictures" / "Screenshots";

    rig.capture.fail_grabs(1);
    EXPECT_EQ(error_of(save_screenshot(rig.desk())), "The screen couldn't be read.");
    EXPECT_EQ(rig.capture.grabs(), 1);  // once, no repeats

    rig.encoder_error = "api: the PNG encoder failed";
    EXPECT_EQ(error_of(save_screenshot(rig.desk())), "api: the PNG encoder failed");
    EXPECT_TRUE(fs::is_empty(shots));
    rig.encoder_error.reset();

    // A Pictures folder that cannot be made.
    fs::remove_all(world.home / "Pictures");
    test::write_file(world.home / "Pictures", "a file");
    EXPECT_EQ(error_of(save_screenshot(rig.desk())),
              shots.string() + ": Not a directory (os error 20)");
    fs::remove(world.home / "Pictures");

    // A folder the file cannot be written into.
    fs::create_directories(shots);
    ::chmod(shots.c_str(), 0500);
    auto refused = save_screenshot(rig.desk());
    ::chmod(shots.c_str(), 0700);
    if (::geteuid() != 0) {
        EXPECT_EQ(error_of(refused), shots.string() + ": Permission denied (os error 13)");
        EXPECT_TRUE(fs::is_empty(shots));
    }
}

TEST(PcScreenshot, WithoutAHomeThereIsNoPicturesFolder) {
    chat::testing::English en;
    ScreenshotWorld world;
    test::ScopedEnv no_profile("USERPROFILE", std::nullopt);
    test::ScopedEnv no_home("HOME", std::nullopt);
    Rig rig;
    EXPECT_EQ(error_of(save_screenshot(rig.desk())), "Your Pictures folder wasn't found.");
}

TEST(PcScreenCommands, GatedThenAnsweredFromTheBlockingPool) {
    chat::testing::English en;
    testing::PcWorld world;
    Rig rig;
    asio::thread_pool pool(1);
    const auto rows = screen_command_rows(
        world.services, [&rig] { return rig.desk(); }, pool);
    world.set([](settings::Settings& s) { s.chatProvider = "claude"; });
    EXPECT_EQ(error_of(test::invoke(rows, "pc_shot")), "Turn on Ações no PC in Settings first.");
    EXPECT_EQ(error_of(test::invoke(rows, "pc_screenshot")),
              "Turn on Ações no PC in Settings first.");
    world.set([](settings::Settings& s) { s.pcActions = true, s.pcScreenCloud = false; });
    EXPECT_EQ(error_of(test::invoke(rows, "pc_shot")),
              "Allow screen captures for online AIs in Settings → Ações no PC first.");
    EXPECT_EQ(rig.capture.grabs(), 0);
    world.set([](settings::Settings& s) { s.pcScreenCloud = true; });
    std::promise<core::Reply> answered;
    for (const auto& row : rows)
        if (row.name == "pc_shot")
            row.handler(test::call("pc_shot"),
                        [&](core::Reply r) { answered.set_value(std::move(r)); });
    auto future = answered.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const core::Reply reply = future.get();
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ((*reply)["w"], 1366);
    pool.join();
}

}  // namespace
}  // namespace tovel::pc
