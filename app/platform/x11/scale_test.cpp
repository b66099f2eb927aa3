#include "platform/x11/scale.h"

#include <gtest/gtest.h>

namespace tovel::platform::x11 {
namespace {

TEST(MonitorScale, TheDesktopsChoiceElseTheMonitorsDensityElseTheToolkits) {
    struct Case {
        const char* name;
        int px_w, px_h, mm_w, mm_h;
        std::optional<double> xft;
        double fallback, scale;
    } cases[] = {
        {"Xft.dpi decides for every monitor", 3840, 2160, 597, 336, 144, 1, 1.5},
        {"Xft.dpi below 96 still gives 1", 1920, 1080, 508, 286, 72, 1, 1},
        {"96 dpi", 1920, 1080, 508, 286, {}, 1, 1},
        {"a 27 inch 1440p monitor (109 dpi) stays at 1", 2560, 1440, 597, 336, {}, 1, 1},
        {"144 dpi", 1920, 1080, 339, 191, {}, 1, 1.5},
        {"163 dpi steps down to 1.5", 3840, 2160, 597, 336, {}, 1, 1.5},
        {"192 dpi", 3840, 2160, 508, 286, {}, 1, 2},
        {"no physical size: the toolkit's", 1920, 1080, 0, 0, {}, 2, 2},
        {"a made-up size (aspect ratio in cm) is not believed", 1920, 1080, 16, 9, {}, 1, 1},
        {"densities across and down that disagree are not believed",
         1920,
         1080,
         339,
         286,
         {},
         1,
         1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(monitor_scale(c.px_w, c.px_h, c.mm_w, c.mm_h, c.xft, c.fallback), c.scale)
            << c.name;
}

TEST(MonitorScale, XftDpiFromTheResourceDatabase) {
    EXPECT_EQ(xft_dpi("Xcursor.size:\t24\nXft.dpi:\t144\nXft.hinting:\t1\n"), 144);
    EXPECT_EQ(xft_dpi("Xft.dpi: 120.5"), 120.5);
    EXPECT_EQ(xft_dpi("Xft.dpiX:\t144\n"), std::nullopt);
    EXPECT_EQ(xft_dpi("Xft.dpi:\tlarge\n"), std::nullopt);
    EXPECT_EQ(xft_dpi("Xft.dpi:\t0\n"), std::nullopt);
    EXPECT_EQ(xft_dpi(""), std::nullopt);
}

}  // namespace
}  // namespace tovel::platform::x11
