// The assistant's screen captures on a real X server with a window manager and
// a compositing manager (Xvfb, openbox, xcompmgr) split into two monitors side
// by side: the PNGs are checked by pngcheck and read back by Python's imaging
// library, not by the code that wrote them.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/base64.h"
#include "island/app_icon.h"
#include "pc/screen.h"
#include "platform/backdrop.h"
#include "platform/capture.h"
#include "platform/desktop.h"
#include "platform/x11/testing.h"
#include "support/programs.h"
#include "support/temp_env.h"

namespace tovel::pc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::test::eventually;
using platform::test::sh;

// The second monitor: 1400 pixels wide from x 520, so its captures are shrunk.
constexpr int kSecondLeft = 520, kSecondWidth = 1400;

struct Colour {
    int r, g, b;
    unsigned long pixel() const { return (r << 16) | (g << 8) | b; }
    bool operator==(const Colour&) const = default;
};
constexpr Colour kRed{208, 32, 32}, kGreen{32, 208, 32}, kBlue{32, 32, 208}, kYellow{208, 208, 32},
    kMagenta{192, 0, 192};

std::ostream& operator<<(std::ostream& o, const Colour& c) {
    return o << c.r << " " << c.g << " " << c.b;
}

// What Python's imaging library reads of a PNG: mode, size and the pixels at the points.
struct Read {
    std::string mode;
    int width = 0, height = 0;
    std::vector<Colour> pixels;
};

std::optional<Read> read_png(const fs::path& file, const std::vector<std::pair<int, int>>& points) {
    std::vector<std::string> argv{"/usr/bin/python3", "-c",
                                  "import sys\n"
                                  "from PIL import Image\n"
                                  "im = Image.open(sys.argv[1])\n"
                                  "print(im.mode, im.size[0], im.size[1])\n"
                                  "for a in sys.argv[2:]:\n"
                                  "    x, y = map(int, a.split(','))\n"
                                  "    print(*im.getpixel((x, y))[:3])\n",
                                  file.string()};
    for (auto [x, y] : points) argv.push_back(std::to_string(x) + "," + std::to_string(y));
    auto out = test::run_program(argv, {}, "", 20s);
    if (!out) return std::nullopt;
    std::istringstream in(*out);
    Read read;
    in >> read.mode >> read.width >> read.height;
    for (std::size_t i = 0; i < points.size(); ++i) {
        Colour c{};
        in >> c.r >> c.g >> c.b;
        read.pixels.push_back(c);
    }
    if (!in) return std::nullopt;
    return read;
}

// pngcheck's verdict on the file.
std::string png_check(const fs::path& file) {
    return test::run_program({"pngcheck", "-v", file.string()}, {}, "", 20s).value_or("");
}

struct Screen : ::testing::Test {
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "no display (run under scripts/with-display)";
        d = XOpenDisplay(nullptr);
        ASSERT_TRUE(d);
        ASSERT_TRUE(eventually([] { return sh("xprop -root _NET_WORKAREA | grep -q ' = '"); }));
        ASSERT_TRUE(eventually([&] {
            return XGetSelectionOwner(d, XInternAtom(d, "_NET_WM_CM_S0", False)) != None;
        })) << "no compositing manager";
        // Once per display: a monitor's name cannot be set twice.
        ASSERT_TRUE(
            sh("xrandr --listmonitors | grep -q ' B ' || "
               "{ xrandr --setmonitor A 520/137x1080/286+0+0 none && "
               "xrandr --setmonitor B 1400/370x1080/286+520+0 none; }"));
        auto made = platform::system_desktop();
        ASSERT_TRUE(made) << made.error();
        desktop = std::move(*made);
        excluded = std::make_shared<platform::CaptureExclusions>();
        capture = platform::system_capture({}, excluded);
        backdrops = platform::system_backdrops({}, excluded);
    }
    void TearDown() override {
        if (d) XCloseDisplay(d);
    }

    ScreenDesk desk() {
        return {*capture, *desktop, [] { return std::optional<platform::WindowHandle>(); },
                [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); },
                [](int w, int h,
                   std::span<const std::uint8_t> rgba) -> std::expected<std::string, std::string> {
                    if (auto png = island::encode_png(w, h, rgba)) return std::move(*png);
                    return std::unexpected(std::string("api: the PNG encoder failed"));
                }};
    }

    // A managed window of one colour, or split into four quadrants of the
    // given colours (top left, top right, bottom left, bottom right).
    Window window(int x, int y, int w, int h, std::vector<Colour> colours) {
        Window win =
            XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, w, h, 0, 0, colours[0].pixel());
        XSizeHints size{};
        size.flags = PPosition | USPosition;
        size.x = x, size.y = y;
        XSetWMNormalHints(d, win, &size);
        for (std::size_t i = 1; i < colours.size() && colours.size() == 4; ++i)
            XCreateSimpleWindow(d, win, int(i % 2) * w / 2, int(i / 2) * h / 2, w / 2, h / 2, 0, 0,
                                colours[i].pixel());
        XMapSubwindows(d, win);
        XMapWindow(d, win);
        XSync(d, False);
        return win;
    }
    // Where the window's top-left corner is on the screen.
    std::pair<int, int> origin(Window w) {
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
        return {x, y};
    }

    // A pc_shot written to a file; the reply in `shot`.
    fs::path shoot(Shot& shot) {
        auto taken = take_shot(desk());
        EXPECT_TRUE(taken) << taken.error();
        if (!taken) return {};
        shot = *taken;
        auto bytes = core::decode_base64(shot.png);
        EXPECT_TRUE(bytes);
        const fs::path file = env.root() / "shot.png";
        test::write_file(file, bytes.value_or(""));
        return file;
    }
    // The picture point showing a screen point of the second monitor.
    static std::pair<int, int> in_shot(const Shot& shot, int x, int y) {
        return {static_cast<int>(std::lround((x - shot.x) * shot.scale)),
                static_cast<int>(std::lround((y - shot.y) * shot.scale))};
    }

    Display* d = nullptr;
    test::TempEnv env;
    std::unique_ptr<platform::Desktop> desktop;
    std::shared_ptr<platform::CaptureExclusions> excluded;
    std::unique_ptr<platform::ScreenCapture> capture;
    std::unique_ptr<platform::Backdrops> backdrops;
};

TEST_F(Screen, ShotOfTheSecondMonitorShrunkWithTheMarkedWindowLeftOut) {
    const Window pattern = window(900, 300, 400, 300, {kRed, kGreen, kBlue, kYellow});
    ASSERT_TRUE(eventually([&] { return desktop->foreground_window() == pattern; }));
    auto [px, py] = origin(pattern);
    // The quadrants' centres on the screen.
    const std::vector<std::pair<int, int>> centres{
        {px + 100, py + 75}, {px + 300, py + 75}, {px + 100, py + 225}, {px + 300, py + 225}};
    const std::vector<Colour> quadrants{kRed, kGreen, kBlue, kYellow};

    Shot shot;
    std::optional<Read> read;
    auto look = [&](const std::vector<std::pair<int, int>>& at) {
        const fs::path file = shoot(shot);
        std::vector<std::pair<int, int>> points;
        for (auto [x, y] : at) points.push_back(in_shot(shot, x, y));
        read = file.empty() ? std::nullopt : read_png(file, points);
        return read.has_value();
    };
    ASSERT_TRUE(eventually([&] { return look(centres) && read->pixels == quadrants; }))
        << "the pattern never showed";
    EXPECT_EQ(shot.x, kSecondLeft);
    EXPECT_EQ(shot.y, 0);
    EXPECT_DOUBLE_EQ(shot.scale, 1366.0 / kSecondWidth);
    EXPECT_EQ(shot.w, 1366u);
    EXPECT_EQ(shot.h, 1054u);  // 1080 × 0.9757… = 1053.77
    EXPECT_EQ(read->mode, "RGBA");
    EXPECT_EQ(read->width, 1366);
    EXPECT_EQ(read->height, 1054);
    const std::string checked = png_check(env.root() / "shot.png");
    EXPECT_NE(checked.find("1366 x 1054 image, 32-bit RGB+alpha, non-interlaced"),
              std::string::npos)
        << checked;
    EXPECT_NE(checked.find("No errors detected"), std::string::npos) << checked;

    // A window of the program over the top-left quadrant.
    const Window over = window(px + 50, py + 40, 100, 70, {kMagenta});
    ASSERT_TRUE(eventually([&] {
        auto [ox, oy] = origin(over);
        return look({{ox + 50, oy + 35}}) && read->pixels[0] == kMagenta;
    })) << "the covering window never showed";
    auto [ox, oy] = origin(over);
    ASSERT_LT(oy + 35, py + 150) << "the window manager put it outside the quadrant";

    ASSERT_TRUE(backdrops->set_capture_excluded(over, true));
    ASSERT_TRUE(look({{ox + 50, oy + 35}, centres[1]}));
    EXPECT_EQ(read->pixels[0], kRed) << "the pattern shows where the marked window is";
    EXPECT_EQ(read->pixels[1], kGreen);

    ASSERT_TRUE(backdrops->set_capture_excluded(over, false));
    ASSERT_TRUE(look({{ox + 50, oy + 35}}));
    EXPECT_EQ(read->pixels[0], kMagenta);
    XDestroyWindow(d, over);
    XDestroyWindow(d, pattern);
    XSync(d, False);
}

TEST_F(Screen, ScreenshotsOfTheWholeRootIntoAMovedPicturesFolderKeepBoth) {
    const Window pattern = window(900, 300, 400, 300, {kRed, kGreen, kBlue, kYellow});
    // Placed by the window manager once it has it in front.
    ASSERT_TRUE(eventually([&] { return desktop->foreground_window() == pattern; }));
    auto [px, py] = origin(pattern);
    const fs::path pictures = env.root() / "elsewhere" / "Fotos";
    test::ScopedEnv config("XDG_CONFIG_HOME", (env.root() / "config").string());
    test::write_file(env.root() / "config" / "user-dirs.dirs",
                     "XDG_PICTURES_DIR=\"" + pictures.string() + "\"\n");
    test::FixedClock clock({2025, 3, 7, 9, 5, 2});
    const std::vector<std::pair<int, int>> centres{{px + 100, py + 75}, {px + 300, py + 225}};

    std::optional<std::string> first;
    std::optional<Read> read;
    ASSERT_TRUE(eventually([&] {
        auto saved = save_screenshot(desk());
        if (!saved) return false;
        read = read_png(*saved, centres);
        if (read && read->pixels == std::vector<Colour>{kRed, kYellow})
            first = *saved;
        else
            fs::remove(*saved);
        return first.has_value();
    })) << "the pattern never showed";
    EXPECT_EQ(*first, (pictures / "Screenshots" / "Tovel 2025-03-07 09.05.02.png").string());
    // The whole root: both monitors' combined width, unscaled.
    EXPECT_EQ(read->mode, "RGBA");
    EXPECT_EQ(read->width, kSecondLeft + kSecondWidth);
    EXPECT_EQ(read->height, 1080);

    // Within the same second.
    auto second = save_screenshot(desk());
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, (pictures / "Screenshots" / "Tovel 2025-03-07 09.05.02 (2).png").string());
    for (const std::string& file : {*first, *second}) {
        const std::string checked = png_check(file);
        EXPECT_NE(checked.find("1920 x 1080 image, 32-bit RGB+alpha, non-interlaced"),
                  std::string::npos)
            << checked;
        EXPECT_NE(checked.find("No errors detected"), std::string::npos) << checked;
    }
    EXPECT_EQ(test::list_dir(pictures / "Screenshots"),
              (std::vector<std::string>{"Tovel 2025-03-07 09.05.02 (2).png",
                                        "Tovel 2025-03-07 09.05.02.png"}));
    XDestroyWindow(d, pattern);
    XSync(d, False);
}

}  // namespace
}  // namespace tovel::pc
