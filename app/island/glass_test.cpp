#include "island/glass.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "core/log.h"
#include "platform/fake/backdrop.h"
#include "support/temp_env.h"

namespace tovel::island {
namespace {

using namespace std::chrono_literals;
using platform::fake::FakeBackdrops;

core::Json parse(std::string_view text) { return *core::parse_json(text); }

template <class F>
bool eventually(F ok, std::chrono::milliseconds deadline = 5s) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!ok()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(GlassShapeReading, ObjectsAndArraysWithTheirErrors) {
    struct Case {
        const char* json;
        std::optional<GlassShape> shape;
        const char* error;  // a part of the error text
    };
    const GlassShape plain{1, 2, 30, 40, {4, 4, 4, 4}, {1, 0, 0, 1, 0, 0}, {0, 0}};
    const Case cases[] = {
        {R"({"x":1,"y":2,"w":30,"h":40,"radii":[4,4,4,4],"other":true})", plain, nullptr},
        {R"({"x":1.0,"y":2,"w":30,"h":40,"radii":[4,4,4,4],"m":[1,0,0,1,0,0],"origin":[0,0]})", plain, nullptr},
        {"[1,2,30,40,[4,4,4,4]]", plain, nullptr},
        {"[1,2,30,40,[4,4,4,4],[2,0,0,2,5,6],[15,20]]",
         GlassShape{1, 2, 30, 40, {4, 4, 4, 4}, {2, 0, 0, 2, 5, 6}, {15, 20}}, nullptr},
        {R"({"x":1,"y":2,"h":40,"radii":[4,4,4,4]})", std::nullopt, "missing field `w`"},
        {R"({"x":1,"y":2,"w":30,"h":40})", std::nullopt, "missing field `radii`"},
        {"[1,2,30,40,[4,4,4,4],[1,0,0,1,0,0],[0,0],7]", std::nullopt,
         "invalid length 8, expected an array of 5 to 7 elements"},
        {"[1,2,30,40]", std::nullopt, "invalid length 4, expected an array of 5 to 7 elements"},
        {R"({"x":1,"y":2,"w":30,"h":40,"radii":[4,4,4]})", std::nullopt,
         "invalid length 3, expected an array of length 4 for `radii`"},
        {R"({"x":1,"y":2,"w":30,"h":40,"radii":[4,4,4,4],"m":[1,0,0,1,0]})", std::nullopt,
         "expected an array of length 6 for `m`"},
        {"[1,2,30,40,[4,4,4,4],[1,0,0,1,0,0],[0,0,0]]", std::nullopt, "expected an array of length 2 for `origin`"},
        {R"({"x":"1","y":2,"w":30,"h":40,"radii":[4,4,4,4]})", std::nullopt, "expected a number for `x`"},
        {R"({"x":1,"x":5,"y":2,"w":30,"h":40,"radii":[4,4,4,4]})", std::nullopt, "duplicate field `x`"},
    };
    for (const Case& c : cases) {
        core::DuplicateKeySet duplicates;
        auto value = core::parse_json(c.json, duplicates);
        ASSERT_TRUE(value) << c.json;
        auto shape = read_glass_shape(*value, &duplicates);
        if (c.shape) {
            ASSERT_TRUE(shape) << c.json << ": " << shape.error();
            EXPECT_EQ(*shape, *c.shape) << c.json;
        } else {
            ASSERT_FALSE(shape) << c.json;
            EXPECT_NE(shape.error().find(c.error), std::string::npos) << c.json << ": " << shape.error();
        }
    }
    EXPECT_FALSE(read_glass_shapes(parse(R"({"x":1})")));
    EXPECT_EQ(read_glass_shapes(parse("[]"))->size(), 0u);
}

TEST(GlassShapeConversion, RadiiGrowthClampingAndTransforms) {
    struct Case {
        const char* what;
        GlassShape shape;
        double scale;
        std::array<float, 9> blur;
    };
    const Case cases[] = {
        {"square corners stay square", {10, 20, 100, 50, {0, 0, 0, 0}}, 1, {1, 0, 0, 1, 10, 20, 100, 50, 0}},
        {"square top corners push the top side up",
         {0, 0, 200, 60, {0, 0, 14, 14}},
         1,
         {1, 0, 0, 1, 0, -14, 200, 74, 14}},
        {"square left corners push the left side out",
         {5, 0, 80, 60, {0, 12, 12, 0}},
         1,
         {1, 0, 0, 1, -7, 0, 92, 60, 12}},
        {"a radius above half the height is cut", {0, 0, 40, 20, {99, 99, 99, 99}}, 1, {1, 0, 0, 1, 0, 0, 40, 20, 10}},
        {"one round corner pushes the two square sides", {0, 0, 40, 40, {8, 0, 0, 0}}, 1, {1, 0, 0, 1, 0, 0, 48, 48, 8}},
        {"half a pixel counts as square", {3, 4, 40, 40, {0.5, 0, 0, 0}}, 1, {1, 0, 0, 1, 3, 4, 40, 40, 0.5}},
        {"scale 1.25 with a scale and move about the origin",
         {10, 20, 100, 40, {8, 8, 8, 8}, {0.9, 0, 0, 0.9, 4, -2}, {50, 20}},
         1.25,
         {1.125f, 0, 0, 1.125f, 23.75f, 25, 100, 40, 8}},
        {"scale 1.25 with a shear and square top corners",
         {0, 0, 100, 40, {0, 0, 10, 10}, {1, 0, 0.5, 1, 0, 0}, {50, 20}},
         1.25,
         {1.25f, 0, 0.625f, 1.25f, -18.75f, -12.5f, 100, 50, 10}},
    };
    for (const Case& c : cases) EXPECT_EQ(to_blur_shape(c.shape, c.scale).v, c.blur) << c.what;
}

TEST(GlassShapeBounds, NonFiniteAndOversizedValuesAreRefusedWithTheirName) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const GlassShape fits{-40,      1000, 1920, 60, {0, 0, 20, 20}, {2, 0, 0, 2, -1920, 1920},
                          {960, 30}};
    struct Case {
        const char* what;
        GlassShape shape;
        std::optional<std::string> refusal;
    };
    auto with = [&](auto edit) {
        GlassShape s = fits;
        edit(s);
        return s;
    };
    const Case cases[] = {
        {"at the monitor's bounds", fits, std::nullopt},
        {"huge width", with([](GlassShape& s) { s.w = 1e308; }), "`w` 1e+308 lies beyond 1920"},
        {"infinite x", with([&](GlassShape& s) { s.x = -inf; }), "`x` is not a finite number"},
        {"nan height", with([&](GlassShape& s) { s.h = nan; }), "`h` is not a finite number"},
        {"y past the monitor", with([](GlassShape& s) { s.y = 1921; }),
         "`y` 1921 lies beyond 1920"},
        {"radius", with([](GlassShape& s) { s.radii[2] = 5000; }), "`radii` 5000 lies beyond 1920"},
        {"scale", with([](GlassShape& s) { s.m[3] = 17; }), "`m` 17 lies beyond 16"},
        {"offset", with([](GlassShape& s) { s.m[4] = 1e9; }), "`m` 1e+09 lies beyond 1920"},
        {"origin", with([&](GlassShape& s) { s.origin[1] = nan; }),
         "`origin` is not a finite number"},
    };
    for (const Case& c : cases) EXPECT_EQ(glass_shape_refusal(c.shape, 1920), c.refusal) << c.what;

    shell::Monitor wide{"a", 0, 0, 3840, 2160, 0, 0, 3840, 2100, 2, true};
    shell::Monitor tall{"b", 3840, 0, 1080, 1920, 3840, 0, 1080, 1920, 1, false};
    const shell::Monitor both[] = {wide, tall};
    EXPECT_EQ(glass_span(both), 1920);
    EXPECT_EQ(glass_span({}), 16384);
}

class GlassTest : public ::testing::Test {
  protected:
    static constexpr platform::WindowHandle kOwner = 0x4400;
    GlassOwner owner{kOwner, 100, 0, 1920, 1040, 1};
    std::vector<GlassShape> two{{0, 0, 300, 60, {0, 0, 20, 20}}, {400, 10, 40, 40, {20, 20, 20, 20}}};
    std::vector<GlassShape> one{{0, 0, 200, 50, {0, 0, 20, 20}}};

    test::TempEnv env;
    FakeBackdrops backdrops;
    std::unique_ptr<Glass> glass = std::make_unique<Glass>(backdrops, Glass::Options{200ms});

    bool apply(std::span<const GlassShape> shapes, std::size_t slot = kIslandGlassSlot) {
        bool answer = glass->apply_glass_shapes(slot, owner, shapes);
        EXPECT_TRUE(backdrops.wait_idle(slot, 5s));
        return answer;
    }
    platform::fake::BackdropRecord record(std::size_t slot = kIslandGlassSlot) {
        auto r = backdrops.record(slot);
        EXPECT_TRUE(r);
        return r.value_or(platform::fake::BackdropRecord{});
    }
    std::string log() { return tovel::test::read_file(core::local_dir() / "tovel.log"); }
};

TEST_F(GlassTest, AListShowsTheWindowDirectlyBelowItsOwnerWithOneVisualAShape) {
    EXPECT_EQ(kGlassStartBound, 2s);
    ASSERT_TRUE(apply(two));
    auto r = record();
    EXPECT_TRUE(r.shown);
    EXPECT_EQ(r.below, kOwner);
    EXPECT_EQ(std::tie(r.x, r.y, r.width, r.height), std::make_tuple(100, 0, 1920u, 1040u));
    EXPECT_TRUE(r.timer);
    EXPECT_EQ(r.timer_period, 250ms);
    EXPECT_EQ(r.brushes, 1);
    ASSERT_EQ(r.visuals.size(), 2u);
    const platform::SpriteVisual& v = r.visuals[0];
    EXPECT_TRUE(v.visible);
    EXPECT_EQ(std::tie(v.width, v.height, v.clip_width, v.clip_height, v.clip_radius),
              std::make_tuple(300.f, 80.f, 300.f, 80.f, 20.f));
    EXPECT_EQ(v.transform[12], 0.f);
    EXPECT_EQ(v.transform[13], -20.f);
    EXPECT_EQ(v.transform[15], 1.f);

    // A shorter list hides the visuals beyond it; the pool keeps them.
    ASSERT_TRUE(apply(one));
    r = record();
    EXPECT_EQ(r.visuals.size(), 2u);
    EXPECT_EQ(backdrops.visible_visuals(0), std::vector<std::size_t>{0});
    EXPECT_EQ(r.shows, 1) << "the owner did not move, so the window stays where it is";
}

TEST_F(GlassTest, TheSameRequestTwiceChangesNothingTheSecondTime) {
    ASSERT_TRUE(apply(two));
    auto before = record();
    ASSERT_TRUE(apply(two));
    auto after = record();
    EXPECT_EQ(after.composition_calls, before.composition_calls);
    EXPECT_EQ(after.shows, before.shows);
    // The owner moved: the same list is applied again, and the window follows.
    owner.x = 300;
    ASSERT_TRUE(apply(two));
    EXPECT_EQ(record().shows, before.shows + 1);
    EXPECT_EQ(record().x, 300);
}

TEST_F(GlassTest, AnEmptyListHidesAndTheSameListAfterItShowsAgain) {
    ASSERT_TRUE(apply(two));
    ASSERT_TRUE(apply({}));
    auto r = record();
    EXPECT_FALSE(r.shown);
    EXPECT_FALSE(r.timer);
    ASSERT_TRUE(apply(two));
    r = record();
    EXPECT_TRUE(r.shown);
    EXPECT_TRUE(r.timer);
    EXPECT_EQ(r.shows, 2);
}

TEST_F(GlassTest, TheTimerHidesTheWindowOnceItsOwnerIsGoneAndTheNextRequestShowsItAgain) {
    ASSERT_TRUE(apply(two));
    ASSERT_TRUE(backdrops.tick(0));
    ASSERT_TRUE(backdrops.wait_idle(0, 5s));
    EXPECT_TRUE(record().shown) << "the owner is still there";

    backdrops.set_owner_shown(kOwner, false);  // hidden or minimised
    ASSERT_TRUE(backdrops.tick(0));
    ASSERT_TRUE(backdrops.wait_idle(0, 5s));
    EXPECT_FALSE(record().shown);
    EXPECT_FALSE(record().timer);
    EXPECT_FALSE(backdrops.tick(0)) << "no timer runs while the window is hidden";

    backdrops.set_owner_shown(kOwner, true);
    ASSERT_TRUE(apply(two));
    EXPECT_TRUE(record().shown);
    EXPECT_TRUE(record().timer);
}

TEST_F(GlassTest, ABurstOfRequestsMakesOneJobWithTheLatestList) {
    ASSERT_TRUE(apply(one));
    backdrops.hold_tasks(0, true);
    std::vector<GlassShape> latest = two;
    latest[1].x = 600;
    EXPECT_TRUE(glass->apply_glass_shapes(0, owner, two));
    EXPECT_TRUE(glass->apply_glass_shapes(0, owner, one));
    EXPECT_TRUE(glass->apply_glass_shapes(0, owner, latest));
    EXPECT_EQ(backdrops.queued(0), 1u);
    backdrops.hold_tasks(0, false);
    ASSERT_TRUE(backdrops.wait_idle(0, 5s));
    auto r = record();
    ASSERT_EQ(r.visuals.size(), 2u);
    EXPECT_EQ(r.visuals[1].transform[12], 600.f);
    // A request after that job queues one of its own.
    EXPECT_TRUE(apply(one));
    EXPECT_EQ(backdrops.visible_visuals(0), std::vector<std::size_t>{0});
}

TEST_F(GlassTest, WithoutAnOwnerHandleTheAnswerIsFalseAndNoThreadStarts) {
    owner.handle = 0;
    EXPECT_FALSE(glass->apply_glass_shapes(0, owner, two));
    EXPECT_EQ(backdrops.setups(0), 0);
}

TEST_F(GlassTest, AFailedSetUpIsLoggedAnswersFalseAndTheNextRequestTriesAgain) {
    backdrops.fail_setup(0, 0x80070005);
    EXPECT_FALSE(apply(two));
    EXPECT_NE(log().find("glass: blur window unavailable 0x80070005"), std::string::npos) << log();
    backdrops.fail_setup(0, platform::kOk);
    EXPECT_FALSE(apply(two));
    EXPECT_NE(log().find("glass: blur window unavailable 0x00000000"), std::string::npos) << log();
    EXPECT_TRUE(apply(two));
    EXPECT_EQ(backdrops.setups(0), 3);
    EXPECT_TRUE(record().shown);
}

TEST_F(GlassTest, AJobThatCannotBeQueuedAnswersFalseAndTheNextOneIsQueued) {
    ASSERT_TRUE(apply(one));
    backdrops.refuse_enqueue(0, true);
    EXPECT_FALSE(apply(two));
    backdrops.refuse_enqueue(0, false);
    EXPECT_TRUE(apply(two));
    EXPECT_EQ(record().visuals.size(), 2u);
}

TEST_F(GlassTest, AFailedCompositionCallKeepsWhatWasMadeAndTheNextRequestGoesOn) {
    backdrops.fail_composition_after(0, 1, platform::kOutOfMemory);
    EXPECT_TRUE(apply(two)) << "the shapes were handed over; the job fails on its thread";
    auto r = record();
    EXPECT_EQ(r.visuals.size(), 1u);
    EXPECT_FALSE(r.shown);
    backdrops.fail_composition_after(0, 100, platform::kOutOfMemory);
    EXPECT_TRUE(apply(two));
    r = record();
    EXPECT_EQ(r.visuals.size(), 2u);
    EXPECT_TRUE(r.shown);
}

TEST_F(GlassTest, AFirstRequestWaitsABoundedTimeAndThenTheSlotServesOnceItsThreadReported) {
    backdrops.hold_setups(0);
    EXPECT_FALSE(glass->apply_glass_shapes(0, owner, two)) << "the thread did not report within the bound";
    EXPECT_NE(log().find("glass: glass-0 did not start within 200 ms"), std::string::npos) << log();
    EXPECT_FALSE(glass->apply_glass_shapes(0, owner, two)) << "still starting: false at once";
    EXPECT_EQ(backdrops.setups(0), 1) << "no second thread while the first starts";
    backdrops.release_setups();
    ASSERT_TRUE(eventually([&] { return backdrops.record(0).has_value(); }));
    EXPECT_TRUE(apply(two));
    EXPECT_EQ(backdrops.setups(0), 1);
    EXPECT_TRUE(record().shown);
}

TEST_F(GlassTest, HidingEmptiesEveryRunningSlotAndSkipsABusyOne) {
    ASSERT_TRUE(apply(two, kIslandGlassSlot));
    ASSERT_TRUE(apply(one, kSettingsGlassSlot));
    GlassStackSlot busy = glass->stack_slot(kSettingsGlassSlot);
    {
        std::lock_guard held(*busy.mutex);
        glass->hide_glass_windows();
    }
    ASSERT_TRUE(backdrops.wait_idle(0, 5s));
    ASSERT_TRUE(backdrops.wait_idle(1, 5s));
    EXPECT_FALSE(record(0).shown);
    EXPECT_TRUE(record(1).shown) << "its mutex was held, so it was skipped";
    // The same list as before the hiding shows the window again.
    ASSERT_TRUE(apply(two));
    EXPECT_TRUE(record(0).shown);
}

TEST_F(GlassTest, CaptureExclusionReachesTheWindowAndTheRunningGlassWindows) {
    ASSERT_TRUE(apply(two));
    glass->set_capture_excluded(kOwner, true);
    EXPECT_EQ(backdrops.capture_excluded(kOwner), true);
    EXPECT_EQ(backdrops.capture_excluded(record(0).handle), true);
    GlassStackSlot slot = glass->stack_slot(kIslandGlassSlot);
    EXPECT_EQ(slot.glass_window(), record(0).handle);
    {
        std::lock_guard held(*slot.mutex);
        glass->set_capture_excluded(std::nullopt, false);
    }
    EXPECT_EQ(backdrops.capture_excluded(record(0).handle), true) << "a busy slot is skipped";
    glass->set_capture_excluded(std::nullopt, false);
    EXPECT_EQ(backdrops.capture_excluded(record(0).handle), false);
    EXPECT_EQ(backdrops.capture_excluded(kOwner), true) << "no window given, only the glass windows";
}

TEST_F(GlassTest, AGlassWindowMadeLaterFollowsTheLastExclusion) {
    glass->set_capture_excluded(kOwner, true);
    ASSERT_TRUE(apply(two, kIslandGlassSlot));
    EXPECT_EQ(backdrops.capture_excluded(record(0).handle), true);
    glass->set_capture_excluded(kOwner, false);
    ASSERT_TRUE(apply(one, kSettingsGlassSlot));
    EXPECT_NE(backdrops.capture_excluded(record(1).handle), true);
}

}  // namespace
}  // namespace tovel::island
