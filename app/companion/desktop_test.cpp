#include "companion/desktop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>

#include "island/window_testing.h"
#include "support/commands.h"

namespace tovel::companion {
namespace {

using core::Json;
using island::test::monitor;
using island::test::monitor_with_work;

// The island at (800, 0), 320 × 40, docked at the top in the middle: home is
// (960, 0), the parked companion's home corner (900, 0).
class CompanionTest : public island::test::WindowFixture {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        open("island");
        shell.call([&] {
            (void)shell.set_position("island", 800, 0);
            (void)shell.set_size("island", 320, 40);
            return shell.create_window(window_spec());
        });
        store.change([](settings::Settings& s) { s.dockPos = 0.5; });
        desktop.set_monitors(
            std::vector{monitor_with_work("M", 0, 0, 1920, 1080, 1, {0, 0, 1920, 1040})});
        companion->set_mode(DesktopMode::poll);
        companion->place();
        listen("tovel", {"desktop-visible", "desktop-flight", "desktop-cursor"});
        listen("island", {"desktop-tovel-dropped"});
    }
    // A flight still under way posts to the shell, which goes with the fixture.
    void TearDown() override {
        companion->end_flights(std::chrono::seconds(5));
        WindowFixture::TearDown();
    }

    // Runs a flight command and waits for its answer.
    template <class Start>
    bool await(Start start) {
        auto answer = std::make_shared<std::promise<bool>>();
        auto got = answer->get_future();
        start([answer](bool ok) { answer->set_value(ok); });
        EXPECT_EQ(got.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        return got.get();
    }
    bool fly_out() {
        return await([&](auto done) { companion->fly_out(done); });
    }
    bool fly_home(bool forget) {
        return await([&](auto done) { companion->fly_home(forget, done); });
    }
    std::optional<settings::DesktopSpot> spot() {
        return store.read([](const settings::Settings& s) { return s.desktopTovel.spot; });
    }
    bool on_desktop() {
        return store.read([](const settings::Settings& s) { return s.desktopTovel.onDesktop; });
    }
    void set_spot(double x, double y) {
        store.change([&](settings::Settings& s) {
            s.desktopTovel.spot = settings::DesktopSpot{x, y, "screen"};
        });
    }
    // Settles the companion on the desktop at its default spot (1776, 896).
    void settle() {
        ASSERT_TRUE(fly_out());
        steps.clear();
    }

    // Each flight step's position, taken at its pause; `on_step` runs there too.
    std::mutex steps_mutex;
    std::vector<std::pair<double, double>> steps;
    std::function<void(int)> on_step;
    CompanionApp companion_app{shell,
                               desktop,
                               &store,
                               [this](std::chrono::milliseconds) {
                                   int n = 0;
                                   {
                                       std::lock_guard lock(steps_mutex);
                                       auto s = companion->state();
                                       steps.emplace_back(s.x, s.y);
                                       n = static_cast<int>(steps.size());
                                   }
                                   if (on_step) on_step(n);
                               },
                               {}};
    std::shared_ptr<Companion> companion = std::make_shared<Companion>(companion_app);
};

TEST(CompanionRules, FlightStepsEasingAndWindowCoordinates) {
    for (auto [ms, n] :
         std::vector<std::pair<int, int>>{{450, 28}, {250, 15}, {16, 1}, {15, 1}, {0, 1}})
        EXPECT_EQ(flight_steps(ms), n) << ms;
    EXPECT_DOUBLE_EQ(ease_in_out_cubic(0), 0);
    EXPECT_DOUBLE_EQ(ease_in_out_cubic(0.5), 0.5);
    EXPECT_DOUBLE_EQ(ease_in_out_cubic(1), 1);
    EXPECT_DOUBLE_EQ(ease_out_back(1), 1);
    EXPECT_NEAR(ease_out_back(0.62), 1.0615, 1e-3);  // the overshoot
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (auto [v, want] :
         std::vector<std::pair<double, int>>{{nan, 0},
                                             {2.5, 3},
                                             {-2.5, -3},
                                             {2.4, 2},
                                             {1e12, std::numeric_limits<int>::max()},
                                             {-1e12, std::numeric_limits<int>::min()}})
        EXPECT_EQ(window_coordinate(v), want) << v;
}

TEST(CompanionRules, HitCircleAndMonitorForPoint) {
    EXPECT_TRUE(on_mascot(60 + 28.8, 60));
    EXPECT_TRUE(on_mascot(60, 60 - 28.8));
    EXPECT_FALSE(on_mascot(60 + 28.81, 60));
    std::vector<MonitorRect> monitors{{0, 0, 100, 100, 0, 0, 100, 100, 1},
                                      {100, 0, 100, 100, 100, 0, 100, 100, 2}};
    EXPECT_EQ(monitor_for_point(150, 50, monitors)->scale, 2);
    EXPECT_EQ(monitor_for_point(-500, 50, monitors)->scale, 1);  // nearest work-area centre
    EXPECT_EQ(monitor_for_point(100, 500, monitors)->scale, 1);  // equal distance: the earlier
    EXPECT_FALSE(monitor_for_point(0, 0, {}));
}

TEST_F(CompanionTest, ModeOffAnswersWithoutTheWindow) {
    store.change([](settings::Settings& s) { s.desktopTovel.onDesktop = true; });
    companion->set_mode(DesktopMode::off);
    EXPECT_EQ(companion->info().dump(), R"({"mode":"off","onDesktop":false})");
    EXPECT_FALSE(fly_out());
    EXPECT_FALSE(companion->pick_up());
    EXPECT_TRUE(fly_home(false));
    EXPECT_TRUE(steps.empty());
    companion->set_mode(DesktopMode::poll);
    EXPECT_EQ(companion->info().dump(), R"({"mode":"poll","onDesktop":true})");
}

TEST_F(CompanionTest, StartsParkedIgnoringTheCursorWithTheGateClosed) {
    drain();
    EXPECT_EQ(info("tovel").x, -32000);
    EXPECT_TRUE(info("tovel").ignore_cursor_events);
    EXPECT_FALSE(companion->gate().is_open());
}

TEST_F(CompanionTest, FlyOutWithoutSpotLandsAtTheWorkAreaCornerOnTheEasedPath) {
    EXPECT_TRUE(fly_out());
    ASSERT_EQ(steps.size(), 28u);
    for (size_t i = 0; i < steps.size(); ++i) {
        const double e = ease_in_out_cubic(double(i + 1) / 28);
        EXPECT_NEAR(steps[i].first, 900 + (1776 - 900) * e, 1e-9) << i;
        EXPECT_NEAR(steps[i].second, 0 + 896 * e, 1e-9) << i;
    }
    auto s = companion->state();
    EXPECT_TRUE(s.visible && s.arrived);
    EXPECT_EQ(spot(), (settings::DesktopSpot{1776, 896, "screen"}));
    EXPECT_TRUE(on_desktop());
    EXPECT_TRUE(companion->gate().is_open());
    EXPECT_EQ(info("tovel").x, 1776);
    auto flights = received("tovel", "desktop-flight");
    ASSERT_EQ(flights.size(), 1u);
    EXPECT_EQ(flights[0].payload, Json("out"));
    EXPECT_EQ(received("tovel", "desktop-visible").back().payload, Json(true));
}

TEST_F(CompanionTest, FlyOutTargetFromTheSavedSpot) {
    desktop.set_monitors(
        std::vector{monitor("A", 0, 0, 1920, 1080, 1, true), monitor("B", 1920, 0, 3840, 2160, 2)});
    struct Case {
        double x, y;
        double want_x, want_y;
    } cases[] = {
        {300, 400, 300, 400},               // inside: kept
        {1900 - 60, 1060 - 60, 1776, 936},  // centre inside A, corner clamped with 24
        {5500, 10, 5472, 48},               // on B, clamped with 24·2 and B's 240 side
    };
    for (const Case& c : cases) {
        set_spot(c.x, c.y);
        EXPECT_TRUE(fly_out()) << c.x;
        EXPECT_EQ(spot(), (settings::DesktopSpot{c.want_x, c.want_y, "screen"})) << c.x;
        EXPECT_TRUE(fly_home(false));
    }
}

TEST_F(CompanionTest, SpotOnAGoneDisplayStaysHome) {
    set_spot(2500, 100);
    store.change([](settings::Settings& s) { s.desktopTovel.onDesktop = true; });
    EXPECT_FALSE(fly_out());
    EXPECT_FALSE(on_desktop());
    EXPECT_EQ(spot(), (settings::DesktopSpot{2500, 100, "screen"}));
    EXPECT_FALSE(companion->state().visible);
    auto lines = test::log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "desktop Tovel: his spot is on a display that is gone — he stays home"),
              lines.end());
}

TEST_F(CompanionTest, TargetEqualToStartStillTakesEveryStep) {
    companion->move(500, 500);
    EXPECT_TRUE(await([&](auto done) { companion->fly(500, 500, ease_in_out_cubic, 450, done); }));
    EXPECT_EQ(steps.size(), 28u);
    EXPECT_EQ(steps.back(), (std::pair<double, double>{500, 500}));
}

TEST_F(CompanionTest, FlyHomeCutsAFlyOutShort) {
    std::future<bool> home;
    on_step = [&](int n) {
        if (n != 5) return;
        auto answer = std::make_shared<std::promise<bool>>();
        home = answer->get_future();
        companion->fly_home(false, [answer](bool ok) { answer->set_value(ok); });
    };
    EXPECT_FALSE(fly_out());
    ASSERT_EQ(home.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(home.get());
    EXPECT_FALSE(spot().has_value());
    EXPECT_FALSE(companion->state().arrived);
    EXPECT_FALSE(companion->state().visible);  // the fly-home parked it
    EXPECT_EQ(received("tovel", "desktop-visible").back().payload, Json(false));
}

TEST_F(CompanionTest, SecondFlyHomeCutsTheFirstWhichDoesNotPark) {
    settle();
    std::future<bool> second;
    on_step = [&](int n) {
        if (n != 3) return;
        auto answer = std::make_shared<std::promise<bool>>();
        second = answer->get_future();
        EXPECT_TRUE(companion->state().visible);
        companion->fly_home(true, [answer](bool ok) { answer->set_value(ok); });
    };
    EXPECT_FALSE(fly_home(false));
    ASSERT_EQ(second.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(second.get());
    EXPECT_FALSE(companion->state().visible);
    EXPECT_FALSE(on_desktop());
    EXPECT_TRUE(spot().has_value());  // forget keeps the spot
    drain();
    EXPECT_EQ(info("tovel").x, -32000);
}

TEST_F(CompanionTest, FlyHomeWhileHomeForgetsOnly) {
    store.change([](settings::Settings& s) { s.desktopTovel.onDesktop = true; });
    EXPECT_TRUE(fly_home(false));
    EXPECT_TRUE(on_desktop());
    EXPECT_TRUE(fly_home(true));
    EXPECT_FALSE(on_desktop());
    EXPECT_TRUE(steps.empty());
}

TEST_F(CompanionTest, HomePointByDockEdgeWithALimitedPosition) {
    struct Case {
        const char* edge;
        double pos;
        double x, y;
    } cases[] = {{"top", 0.5, 960, 0},      {"top", 5, 1120, 0},    {"top", -1, 800, 0},
                 {"bottom", 0.25, 880, 40}, {"left", 0.5, 800, 20}, {"right", 1, 1120, 40},
                 {"diagonal", 0, 800, 0}};
    for (const Case& c : cases) {
        store.change([&](settings::Settings& s) {
            s.dockEdge = c.edge;
            s.dockPos = c.pos;
        });
        auto h = companion->home_point();
        ASSERT_TRUE(h) << c.edge;
        EXPECT_EQ(h->x, c.x) << c.edge << c.pos;
        EXPECT_EQ(h->y, c.y) << c.edge << c.pos;
    }
    shell.call([&] { return shell.close("island"); });
    EXPECT_FALSE(companion->home_point());
}

TEST_F(CompanionTest, DropsNearTheIslandAndOnTheDesktop) {
    // Home (960, 0), scale 1: the near zone holds centres in [600, 1320) × [0, 320).
    struct Case {
        double x, y;
        GrabSource from;
        bool near;
    } cases[] = {
        {900, 100, GrabSource::island, true},   {540, 100, GrabSource::island, true},
        {1260, 100, GrabSource::island, false}, {900, 260, GrabSource::island, false},
        {900, 100, GrabSource::desktop, true},
    };
    desktop.set_cursor(platform::Point{500, 500});
    for (const Case& c : cases) {
        ASSERT_TRUE(companion->pick_up() || companion->state().visible);
        companion->drop(c.x, c.y, c.from);
        auto s = companion->state();
        const bool parked = c.near && c.from == GrabSource::island;
        EXPECT_EQ(s.visible, !parked) << c.x << "," << c.y;
        EXPECT_EQ(s.arrived, !c.near) << c.x << "," << c.y;
        EXPECT_EQ(s.grab, GrabSource::none);
        auto dropped = received("island", "desktop-tovel-dropped");
        ASSERT_FALSE(dropped.empty());
        EXPECT_EQ(dropped.back().payload, (Json{{"from", grab_text(c.from)}, {"home", c.near}}));
        if (s.visible) {
            EXPECT_TRUE(fly_home(false));
        }
    }
}

TEST_F(CompanionTest, DropInsideTheMarginsSavesWithoutFlightAndOutsideSettles) {
    desktop.set_cursor(platform::Point{500, 500});
    ASSERT_TRUE(companion->pick_up());
    const auto before = companion->generation();
    companion->drop(100, 400, GrabSource::island);
    EXPECT_EQ(companion->generation(), before);
    EXPECT_TRUE(steps.empty());
    EXPECT_EQ(spot(), (settings::DesktopSpot{100, 400, "screen"}));

    // Let go in the top-left corner: settled 24 in, with the overshooting curve.
    auto dropped_before = received("island", "desktop-tovel-dropped").size();
    companion->drop(5, 400, GrabSource::desktop);
    for (int i = 0; i < 200 && received("island", "desktop-tovel-dropped").size() == dropped_before;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(steps.size(), 15u);
    EXPECT_EQ(spot(), (settings::DesktopSpot{24, 400, "screen"}));
    EXPECT_GT(std::max_element(steps.begin(), steps.end())->first,
              24);  // overshoots past the margin
}

TEST_F(CompanionTest, DropOnASecondMonitorUsesTheFirstMonitorsScaleForTheCentre) {
    desktop.set_monitors(
        std::vector{monitor("A", 0, 0, 1920, 1080, 1, true), monitor("B", 1920, 0, 3840, 2160, 2)});
    desktop.set_cursor(platform::Point{500, 500});
    ASSERT_TRUE(companion->pick_up());
    // The settle flight saves the spot when it ends.
    auto settled_x = [&](double want) {
        for (int i = 0; i < 300 && (!spot() || spot()->x != want); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return spot() ? spot()->x : -1;
    };
    companion->drop(1850, 500,
                    GrabSource::island);  // 1850 + 60 lies on A (with B's 120 it would be B)
    EXPECT_EQ(settled_x(1776), 1776);
    companion->drop(1900, 500, GrabSource::desktop);  // on B: margin 24·2
    EXPECT_EQ(settled_x(1968), 1968);
}

TEST_F(CompanionTest, DragBeginOnlyWhenSettled) {
    EXPECT_TRUE(companion->drag_begin().is_null());  // home
    std::optional<Json> flying;
    on_step = [&](int n) {
        if (n == 4) flying = companion->drag_begin();
    };
    settle();
    on_step = {};
    ASSERT_TRUE(flying);
    EXPECT_TRUE(flying->is_null());
    desktop.set_cursor(platform::Point{1800, 920});
    EXPECT_EQ(companion->drag_begin(), Json::array({1776.0, 896.0}));
    EXPECT_EQ(companion->state().grab, GrabSource::desktop);
    EXPECT_EQ(companion->state().grab_offset_x, 24);
    EXPECT_TRUE(companion->drag_begin().is_null());  // held
    drain();
    EXPECT_FALSE(info("tovel").ignore_cursor_events);
}

TEST_F(CompanionTest, HitCircleAndCursorReportsOfTheSettledCompanion) {
    settle();
    Companion::PollMemory memory;
    struct Tick {
        double x, y;
        bool ignores;
        bool reports;
    } ticks[] = {
        {1776 + 200, 896, true, true},              // the first tick always reports
        {1776 + 200.5, 896.5, true, false},         // under one pixel
        {1776 + 60 + 28.8, 896 + 60, false, true},  // on the circle: takes input
        {1776 + 60, 896 + 60, false, true},
    };
    size_t reports = 0;
    for (const Tick& t : ticks) {
        desktop.set_cursor(platform::Point{t.x, t.y});
        companion->poll_tick(memory);
        drain();
        EXPECT_EQ(info("tovel").ignore_cursor_events, t.ignores) << t.x;
        if (t.reports) ++reports;
        EXPECT_EQ(received("tovel", "desktop-cursor").size(), reports) << t.x;
    }
    EXPECT_EQ(received("tovel", "desktop-cursor").back().payload, (Json{{"x", 60.0}, {"y", 60.0}}));
}

TEST_F(CompanionTest, AsleepTakesInputEverywhereWithTheGateClosed) {
    settle();
    Companion::PollMemory memory;
    desktop.set_cursor(platform::Point{10, 10});
    companion->poll_tick(memory);  // far outside: ignores the cursor
    companion->set_asleep(true);
    drain();
    EXPECT_FALSE(info("tovel").ignore_cursor_events);  // the last decision wins
    EXPECT_FALSE(companion->gate().is_open());
    companion->set_asleep(true);  // no change
    companion->set_asleep(false);
    EXPECT_TRUE(companion->gate().is_open());
    EXPECT_EQ(companion->state().click_through, InputMode::unset);
}

TEST_F(CompanionTest, PickUpFollowsTheCursorAndDropsOnRelease) {
    desktop.set_cursor(platform::Point{1000, 60});
    desktop.set_left_button(true);
    ASSERT_TRUE(companion->pick_up());
    EXPECT_FALSE(companion->pick_up());  // already out
    EXPECT_TRUE(companion->gate().is_open());
    drain();
    EXPECT_TRUE(info("tovel").ignore_cursor_events);
    EXPECT_EQ(info("tovel").x, 940);
    Companion::PollMemory memory;
    desktop.set_cursor(platform::Point{700, 600});
    companion->poll_tick(memory);
    EXPECT_EQ(companion->state().x, 640);
    EXPECT_EQ(companion->state().y, 540);
    desktop.set_left_button(false);
    companion->poll_tick(memory);
    auto s = companion->state();
    EXPECT_TRUE(s.arrived && s.visible);
    EXPECT_EQ(s.grab, GrabSource::none);
    EXPECT_EQ(spot(), (settings::DesktopSpot{640, 540, "screen"}));
    EXPECT_EQ(received("island", "desktop-tovel-dropped").back().payload,
              (Json{{"from", "island"}, {"home", false}}));
}

TEST_F(CompanionTest, MovesClampNaNAndTheIntegerRange) {
    companion->move(std::numeric_limits<double>::quiet_NaN(), 1e12);
    drain();
    EXPECT_EQ(info("tovel").x, 0);
    EXPECT_EQ(info("tovel").y, std::numeric_limits<int>::max());
}

TEST_F(CompanionTest, CommandRowsAndTheFourNoOps) {
    auto rows = command_rows(companion);
    EXPECT_EQ(rows.size(), 10u);
    EXPECT_EQ(test::invoke(rows, "desktop_tovel_info")->dump(),
              R"({"mode":"poll","onDesktop":false})");
    EXPECT_EQ(*test::invoke(rows, "desktop_tovel_set_asleep", {{"asleep", true}}), Json(nullptr));
    EXPECT_TRUE(companion->state().asleep);
    const auto before = companion->state();
    for (const char* name : {"desktop_tovel_drag_move", "desktop_tovel_drag_end",
                             "desktop_tovel_carry", "desktop_tovel_carry_end"}) {
        EXPECT_EQ(*test::invoke(rows, name, {{"x", 5}, {"y", 6}}), Json(nullptr)) << name;
        EXPECT_FALSE(test::invoke(rows, name, {{"x", 5}}).has_value()) << name;
    }
    const auto after = companion->state();
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.visible, before.visible);
    desktop.set_cursor(platform::Point{1000, 60});
    EXPECT_EQ(*test::invoke(rows, "desktop_tovel_pick_up", {{"x", 1}, {"y", 2}}), Json(true));
    EXPECT_EQ(companion->state().x, 940);  // under the cursor, not at the page's point
}

}  // namespace
}  // namespace tovel::companion
