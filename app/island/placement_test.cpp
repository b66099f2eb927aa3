#include "island/placement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/text.h"
#include "island/window_testing.h"

namespace tovel::island {
namespace {

using test::monitor;
using test::monitor_with_work;

TEST(Rounding, HalfAwayFromZeroAndSaturated) {
    struct Case {
        double in;
        int out;
    } cases[] = {{2.5, 3},
                 {-2.5, -3},
                 {7.5, 8},
                 {0.49, 0},
                 {std::nan(""), 0},
                 {1e20, std::numeric_limits<int>::max()},
                 {-1e20, std::numeric_limits<int>::min()},
                 {std::numeric_limits<double>::infinity(), std::numeric_limits<int>::max()}};
    for (const Case& c : cases) EXPECT_EQ(round_saturated(c.in), c.out) << c.in;
}

TEST(IslandBounds, CollapsedBarsAndExpandedWorkAreas) {
    const auto wide = monitor_with_work("M", 0, 0, 1920, 1080, 1.5, {0, 0, 1920, 1040});
    const auto side = monitor_with_work("R", 1920, 0, 2560, 1440, 1.25, {1920, 0, 2560, 1400});
    const auto plain = monitor_with_work("P", 0, 0, 1920, 1080, 1, {0, 0, 1920, 1040});
    const auto no_work = monitor_with_work("Z", 100, 50, 800, 600, 1, {100, 50, 0, 600});
    const auto short_edge = monitor("S", 0, 0, 100, 90);
    const auto tiny_scale = monitor("T", 0, 0, 1000, 1000, 0.05);
    struct Case {
        const char* name;
        platform::Monitor m;
        const char* edge;
        double pos;
        bool collapsed;
        Area want;
    } cases[] = {
        {"top at 1.5, middle", wide, "top", 0.5, true, {870, 0, 180, 9}},
        {"right at 1.25, end (offset clamped)", side, "right", 1, true, {4472, 1250, 8, 150}},
        {"bottom, start", plain, "bottom", 0, true, {0, 1034, 120, 6}},
        {"bottom, end", plain, "bottom", 1, true, {1800, 1034, 120, 6}},
        {"left, start", plain, "left", 0, true, {0, 0, 6, 120}},
        {"left, end", plain, "left", 1, true, {0, 920, 6, 120}},
        {"right, middle", plain, "right", 0.5, true, {1914, 460, 6, 120}},
        {"top, below 0 is 0", plain, "top", -3, true, {0, 0, 120, 6}},
        {"top, above 1 is 1", plain, "top", 7, true, {1800, 0, 120, 6}},
        {"top, not a number gives the start", plain, "top", std::nan(""), true, {0, 0, 120, 6}},
        {"Top with a capital is top", plain, "Top", 1, true, {1800, 0, 120, 6}},
        {"an empty edge is top", plain, "", 1, true, {1800, 0, 120, 6}},
        {"an edge shorter than the bar", short_edge, "top", 1, true, {0, 0, 120, 6}},
        {"a tiny scale keeps a bar of at least 1", tiny_scale, "top", 0, true, {0, 0, 6, 1}},
        {"no work area: the whole monitor", no_work, "bottom", 0, true, {100, 644, 120, 6}},
        {"expanded top: the work area", wide, "top", 0.5, false, {0, 0, 1920, 1040}},
        {"expanded right: the work area", side, "right", 1, false, {1920, 0, 2560, 1400}},
        {"expanded left: the work area", plain, "left", 0, false, {0, 0, 1920, 1040}},
        {"expanded bottom: the work area", plain, "bottom", 0, false, {0, 0, 1920, 1040}},
        {"expanded without a work area", no_work, "top", 0, false, {100, 50, 800, 600}},
    };
    for (const Case& c : cases) {
        Area got = island_bounds(c.m, c.edge, c.pos, c.collapsed);
        EXPECT_EQ(got, c.want) << c.name << ": got " << got.x << "," << got.y << " " << got.width
                               << "x" << got.height;
    }
}

TEST(MonitorKeys, LogicalEntriesAndTheirKeys) {
    EXPECT_EQ(monitor_key(monitor_entry(monitor("Monitor 2", 1920, 0, 2560, 1440))),
              "at:1920,0|Monitor 2|2560x1440");
    EXPECT_EQ(monitor_key(monitor_entry(monitor("M", 2880, 0, 2880, 1620, 1.5))),
              "at:1920,0|M|1920x1080");
    EXPECT_EQ(monitor_key(monitor_entry(monitor("", -1280, -10, 1280, 1024))),
              "at:-1280,-10|Display|1280x1024");
    EXPECT_EQ(monitor_key(monitor_entry(monitor("A|B|C", 0, 0, 10, 10))), "at:0,0|A B C|10x10");
}

TEST(MonitorKeys, RulesOfTheRememberedMonitor) {
    const auto one = monitor("Monitor 1", 0, 0, 1920, 1080, 1, true);
    const auto moved = monitor("Monitor 2", -2560, 0, 2560, 1440);
    const auto barred = monitor("A|B", 1920, 0, 800, 600);
    const auto anon_a = monitor("", 1920, 0, 1280, 1024);
    const auto anon_b = monitor("", 3200, 0, 1600, 900);
    const auto twin_a = monitor("Twin", 1920, 0, 1000, 800);
    const auto twin_b = monitor("Twin", 2920, 0, 1000, 800);
    using List = std::vector<platform::Monitor>;
    struct Case {
        const char* name;
        List monitors;
        const char* value;
        std::optional<platform::Point> cursor;
        std::string want;  // monitor name plus x, or "" for nothing
    } cases[] = {
        {"moved monitor: found by name and size",
         {one, moved},
         "at:1920,0|Monitor 2|2560x1440",
         {},
         "Monitor 2@-2560"},
        {"position and name", {one, moved}, "at:-2560,0|Monitor 2|1x1", {}, "Monitor 2@-2560"},
        {"a unique name alone", {one, moved}, "at:5000,0|Monitor 2|1x1", {}, "Monitor 2@-2560"},
        {"position without a name", {one, moved}, "at:-2560,0", {}, "Monitor 2@-2560"},
        {"the position part is trimmed", {one, moved}, "at: -2560 , 0 ", {}, "Monitor 2@-2560"},
        {"at:0,0 is the monitor at the origin", {moved, one}, "at:0,0", {}, "Monitor 1@0"},
        {"a position that no longer exists", {one, moved}, "at:77,0", {}, "Monitor 1@0"},
        {"no comma", {one, moved}, "at:12", {}, "Monitor 1@0"},
        {"not numbers", {one, moved}, "at:a,b", {}, "Monitor 1@0"},
        {"an overflowing number", {one, moved}, "at:-2560,99999999999", {}, "Monitor 1@0"},
        {"a name with a bar matches only by position",
         {one, barred},
         "at:1920,0|A B|800x600",
         {},
         "A|B@1920"},
        {"... and is lost once it moves",
         {one, monitor("A|B", 2000, 0, 800, 600)},
         "at:1920,0|A B|800x600",
         {},
         "Monitor 1@0"},
        {"two unnamed monitors: the size still finds one",
         {one, anon_a, anon_b},
         "at:9000,0|Display|1600x900",
         {},
         "@3200"},
        {"two unnamed monitors, no size: no unique name, so the primary",
         {one, anon_a, anon_b},
         "at:9000,0|Display|5x5",
         {},
         "Monitor 1@0"},
        {"the size part is not trimmed",
         {one, anon_a, anon_b},
         "at:9000,0|Display| 1600x900",
         {},
         "Monitor 1@0"},
        {"position and name beat name and size",
         {one, twin_a, twin_b},
         "at:2920,0|Twin|1000x800",
         {},
         "Twin@2920"},
        {"the name runs to the end without a size",
         {one, moved},
         "at:5000,0|Monitor 2",
         {},
         "Monitor 2@-2560"},
        {"the cursor's monitor, left of the primary",
         {one, moved},
         "cursor",
         platform::Point{-10, 5},
         "Monitor 2@-2560"},
        {"the right and bottom edges are outside",
         {one, moved},
         "cursor",
         platform::Point{1920, 1080},
         "Monitor 1@0"},
        {"an unknown cursor gives the primary",
         {moved, one},
         "cursor",
         std::nullopt,
         "Monitor 1@0"},
        {"no primary: the first",
         {moved, monitor("Other", 0, 0, 10, 10)},
         "primary",
         {},
         "Monitor 2@-2560"},
        {"no monitors: nothing", {}, "primary", {}, ""},
    };
    for (const Case& c : cases) {
        auto got = pick_screen(c.monitors, c.value, c.cursor);
        std::string seen = got ? got->name + "@" + std::to_string(got->x) : "";
        EXPECT_EQ(seen, c.want) << c.name;
    }
}

class Placement : public test::WindowFixture {};

TEST_F(Placement, TheScreenOfTheIsland) {
    desktop.set_monitors(
        std::vector{monitor_with_work("M", 1920, 0, 2560, 1440, 1.25, {1920, 0, 2560, 1400})});
    EXPECT_EQ(island_screen(desktop, "primary"), (IslandScreen{1536, 0, 2048, 1120, 1.25}));
    EXPECT_EQ(to_json(island_screen(desktop, "primary")).dump(),
              R"({"x":1536.0,"y":0.0,"width":2048.0,"height":1120.0,"scale":1.25})");
    desktop.set_monitors(std::vector<platform::Monitor>{});
    EXPECT_EQ(island_screen(desktop, "primary"), (IslandScreen{0, 0, 1920, 1080, 1}));
    desktop.set_monitors(std::unexpected(std::string("no display")));
    EXPECT_EQ(island_screen(desktop, "cursor"), (IslandScreen{0, 0, 1920, 1080, 1}));
}

TEST_F(Placement, ListsTheMonitorsInTheInterfaceLanguage) {
    desktop.set_monitors(std::vector{monitor("Monitor 1", 0, 0, 1920, 1080, 1, true),
                                     monitor("", -2880, 0, 2880, 1620, 1.5)});
    core::set_english_ui(true);
    EXPECT_EQ(
        list_monitors(desktop).dump(),
        R"([{"key":"at:0,0|Monitor 1|1920x1080","label":"Monitor 1 — 1920×1080 at 0,0"},)"
        R"({"key":"at:-1920,0|Display|1920x1080","label":"Display — 1920×1080 at -1920,0"}])");
    core::set_english_ui(false);
    EXPECT_EQ(list_monitors(desktop)[0]["label"], "Monitor 1 — 1920×1080 em 0,0");
    desktop.set_monitors(std::unexpected(std::string("no display")));
    EXPECT_EQ(list_monitors(desktop).dump(), "[]");
}

TEST_F(Placement, PlacesTheIslandWindowOnItsMonitor) {
    desktop.set_monitors(
        std::vector{monitor("Left", 0, 0, 1920, 1080, 1, true),
                    monitor_with_work("Right", 1920, 0, 2560, 1440, 1.25, {1920, 0, 2560, 1400})});
    open("island");
    auto s = settings::default_settings();
    s.screen = "at:1536,0|Right|2048x1152";
    s.dockEdge = "right";
    s.dockPos = 1;
    place_island(app, s, true);
    auto i = info("island");
    EXPECT_EQ((Area{i.x, i.y, i.width, i.height}), (Area{4472, 1250, 8, 150}));
    EXPECT_TRUE(i.always_on_top);
    place_island(app, s, false);
    i = info("island");
    EXPECT_EQ((Area{i.x, i.y, i.width, i.height}), (Area{1920, 0, 2560, 1400}));

    island_drag_active() = true;  // a drag leaves the window alone
    place_island(app, s, true);
    i = info("island");
    EXPECT_EQ((Area{i.x, i.y, i.width, i.height}), (Area{1920, 0, 2560, 1400}));
    island_drag_active() = false;

    desktop.set_monitors(std::unexpected(std::string("no display")));  // no monitor: left as it is
    place_island(app, s, true);
    i = info("island");
    EXPECT_EQ((Area{i.x, i.y, i.width, i.height}), (Area{1920, 0, 2560, 1400}));
}

TEST_F(Placement, WithoutAnIslandWindowNothingHappens) {
    desktop.set_monitors(std::vector{monitor("Left", 0, 0, 1920, 1080, 1, true)});
    place_island(app, settings::default_settings(), true);
    EXPECT_EQ(island_screen(desktop, "primary"), (IslandScreen{0, 0, 1920, 1080, 1}));
    EXPECT_FALSE(shell.has_window("island"));
}

TEST_F(Placement, RepositionFollowsTheCollapsedFlagAndAnswersTheScreen) {
    desktop.set_monitors(
        std::vector{monitor_with_work("M", 0, 0, 1920, 1080, 1.5, {0, 0, 1920, 1040})});
    open("island");
    store.change([](settings::Settings& s) { s.dockPos = 0.5; });
    state->collapsed = true;
    EXPECT_EQ(reposition(app, *state), (IslandScreen{0, 0, 1280, 1040 / 1.5, 1.5}));
    auto i = info("island");
    EXPECT_EQ((Area{i.x, i.y, i.width, i.height}), (Area{870, 0, 180, 9}));
    state->collapsed = false;
    reposition(app, *state);
    i = info("island");
    EXPECT_EQ((Area{i.x, i.y, i.width, i.height}), (Area{0, 0, 1920, 1040}));
}

}  // namespace
}  // namespace tovel::island
