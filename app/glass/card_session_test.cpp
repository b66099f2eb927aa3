#include <gtest/gtest.h>

#include <future>

#include "glass/liquid.h"
#include "glass/liquid_dup.h"
#include "platform/fake/capture.h"
#include "platform/fake/card_capture.h"

namespace tovel::liquid {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using platform::CardFrame;

std::uint32_t u32(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Two monitors side by side, 100 × 80 each; the screen's pixel is B = x, G =
// y, R = `shade` so a change of shade changes every thumbnail.
struct Rig {
    platform::fake::FakeCardSource source;
    std::chrono::steady_clock::time_point t{};
    std::vector<std::string> logs;
    std::atomic<bool> locked{false};
    std::atomic<int> lock_probes{0};
    std::uint8_t shade = 0;
    std::unique_ptr<CardSession> card;

    explicit Rig(bool idle_thread = false) {
        source.monitors = {{0, 0, 100, 80}, {100, 0, 200, 80}};
        source.pixel = [this](std::int32_t x, std::int32_t y) {
            return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(x),
                                               static_cast<std::uint8_t>(y), shade, 255};
        };
        CardSessionParts parts{source, [this] { return ++lock_probes, locked.load(); },
                               [this](std::string_view l) { logs.emplace_back(l); },
                               [this] { return t; }, idle_thread};
        // The watch thread runs on the real clock.
        if (idle_thread) parts.now = [] { return std::chrono::steady_clock::now(); };
        card = std::make_unique<CardSession>(std::move(parts));
    }
    CardReply ask(std::string_view label, std::int32_t x, std::int32_t y, std::uint32_t w,
                  std::uint32_t h, bool fresh = false) {
        return card->capture_card_frame(label, x, y, w, h, fresh);
    }
    // Opens the session and lets its first frame arrive.
    void open_with_frame(std::int32_t x = 10, std::int32_t y = 10) {
        EXPECT_EQ(ask("island", x, y, 4, 4), std::unexpected(std::string(kNoFrameYet)));
        source.arrive({100, 80, {}, {}});
    }
};

std::string what(const CardReply& r) {
    if (!r) return "error: " + r.error();
    if (!*r) return "nothing new";
    return "frame of " + std::to_string((*r)->size()) + " bytes";
}

TEST(CardSession, FirstRequestHasNoFrameYetThenTheRegionComesAsBgraWithFlagsOne) {
    Rig rig;
    rig.shade = 7;
    rig.open_with_frame(110, 5);
    EXPECT_EQ(rig.source.open_monitor(), (platform::CardBox{100, 0, 200, 80}));
    const CardReply r = rig.ask("island", 110, 5, 2, 1);
    ASSERT_TRUE(r && *r) << what(r);
    const Bytes& f = **r;
    ASSERT_EQ(f.size(), 20u + 8u);
    EXPECT_EQ(f.capacity(), f.size());
    EXPECT_EQ(u32(f, 0), 2u);
    EXPECT_EQ(u32(f, 4), 1u);
    EXPECT_EQ(u32(f, 8), 110u);
    EXPECT_EQ(u32(f, 12), 5u);
    EXPECT_EQ(u32(f, 16), 1u);
    EXPECT_EQ(Bytes(f.begin() + 20, f.end()), (Bytes{110, 5, 7, 255, 111, 5, 7, 255}));
    EXPECT_EQ(rig.card->frames_taken(), 1u);
    EXPECT_EQ(rig.card->capture_wakes(), 1u);  // the frame's arrival rang the signal
}

// Each step: what changes on the fake screen, then the request and its answer.
TEST(CardSession, ReadsBackOnlyWhatMayHaveChanged) {
    struct Step {
        const char* name;
        std::function<void(Rig&)> before;
        const char* label;
        std::int32_t x, y;
        std::uint32_t w, h;
        bool fresh;
        bool frame;       // a frame, else nothing new
        int reads_after;  // full readbacks so far
    };
    const Step steps[] = {
        {"first readback", nullptr, "island", 10, 10, 16, 16, false, true, 1},
        {"still screen: no thumbnail, no read", nullptr, "island", 10, 10, 16, 16, false, false, 1},
        {"fresh reads again", nullptr, "island", 10, 10, 16, 16, true, true, 2},
        {"a change elsewhere", [](Rig& r) { r.source.change(50, 50, 5, 5); }, "island", 10, 10, 16,
         16, false, false, 2},
        {"a change under it with the same pixels: thumbnail only",
         [](Rig& r) { r.source.change(12, 12, 2, 2); }, "island", 10, 10, 16, 16, false, false, 2},
        {"a change under it with new pixels",
         [](Rig& r) { r.shade = 90, r.source.change(12, 12, 2, 2); }, "island", 10, 10, 16, 16,
         false, true, 3},
        {"another label has its own state", nullptr, "settings", 10, 10, 16, 16, false, true, 4},
        {"the first label saw nothing new since", nullptr, "island", 10, 10, 16, 16, false, false,
         4},
        {"a change of height only", nullptr, "island", 10, 10, 16, 17, false, true, 5},
        {"moved by one pixel", nullptr, "island", 11, 10, 16, 17, false, true, 6},
        {"touching the edge is no overlap",
         [](Rig& r) { r.shade = 1, r.source.change(27, 10, 3, 3); }, "island", 11, 10, 16, 17,
         false, false, 6},
    };
    Rig rig;
    rig.open_with_frame();
    for (const Step& s : steps) {
        if (s.before) s.before(rig);
        const CardReply r = rig.ask(s.label, s.x, s.y, s.w, s.h, s.fresh);
        ASSERT_TRUE(r) << s.name << ": " << r.error();
        EXPECT_EQ(r->has_value(), s.frame) << s.name << ": " << what(r);
        EXPECT_EQ(rig.source.reads, s.reads_after) << s.name;
    }
}

TEST(CardSession, MonitorsDecideWhereASessionOpens) {
    Rig rig;
    // A centre on no monitor: nothing new, no session, no rest.
    EXPECT_EQ(rig.ask("island", 300, 10, 4, 4), CardReply(std::nullopt));
    EXPECT_EQ(rig.source.opens, 0);
    // Across the two monitors: the session opened on the centre's is closed again.
    EXPECT_EQ(rig.ask("island", 90, 10, 40, 4),
              std::unexpected(std::string("the rect spans two monitors")));
    EXPECT_EQ(rig.source.opens, 1);
    EXPECT_FALSE(rig.card->session_open());
    EXPECT_EQ(rig.ask("island", 10, 10, 4, 4), std::unexpected(std::string(kNoFrameYet)));
    EXPECT_EQ(rig.source.opens, 2);  // not resting
    rig.source.arrive({100, 80, {}, {}});
    EXPECT_TRUE(rig.ask("island", 10, 10, 4, 4));
    // The window moves to the other monitor: the old session closes, one opens there.
    EXPECT_EQ(rig.ask("island", 150, 10, 4, 4), std::unexpected(std::string(kNoFrameYet)));
    EXPECT_EQ(rig.source.opens, 3);
    EXPECT_EQ(rig.source.closes, 2);
    EXPECT_EQ(rig.source.open_monitor().left, 100);
}

TEST(CardSession, AModeChangeRecreatesAndWaitsForANewFrame) {
    Rig rig;
    rig.open_with_frame();
    ASSERT_TRUE(rig.ask("island", 10, 10, 4, 4));
    rig.source.arrive({120, 80, {}, {}});
    EXPECT_EQ(rig.ask("island", 10, 10, 4, 4), std::unexpected(std::string(kNoFrameYet)));
    EXPECT_EQ(rig.source.recreated,
              (std::vector<std::pair<std::int32_t, std::int32_t>>{{120, 80}}));
    EXPECT_TRUE(rig.card->session_open());
    rig.shade = 40;
    rig.source.arrive({120, 80, std::vector<CardFrame::Dirty>{}, {}});
    // The first frame after the change counts as the whole monitor changed.
    const CardReply r = rig.ask("island", 10, 10, 4, 4);
    EXPECT_TRUE(r && *r) << what(r);
    EXPECT_EQ(rig.card->frames_taken(), 3u);
}

TEST(CardSession, FailuresRestTwoSecondsAndClosedItemsReopen) {
    struct Case {
        const char* name;
        std::function<void(Rig&)> fail;
        std::string error;
    } cases[] = {
        {"open", [](Rig& r) { r.source.open_error = "no device"; }, "no device"},
        {"frame",
         [](Rig& r) {
             r.source.arrive({100, 80, {}, std::string("lost (5)")});
         },
         "lost (5)"},
        {"thumbnail",
         [](Rig& r) {
             r.source.thumbnail_error = "no thumbnail stage";
             r.source.change(10, 10, 1, 1);
         },
         "no thumbnail stage"},
        {"read",
         [](Rig& r) {
             r.source.read_error = "no texture";
             r.source.change(10, 10, 1, 1);
         },
         "no texture"},
    };
    for (const Case& c : cases) {
        Rig rig;
        if (c.error != "no device") {
            rig.open_with_frame();
            ASSERT_TRUE(rig.ask("island", 10, 10, 4, 4, true)) << c.name;
        }
        c.fail(rig);
        EXPECT_EQ(rig.ask("island", 10, 10, 4, 4, true), std::unexpected(c.error)) << c.name;
        EXPECT_FALSE(rig.card->session_open()) << c.name;
        rig.source = {};
        rig.source.monitors = {{0, 0, 100, 80}};
        rig.t += 1999ms;
        EXPECT_EQ(rig.ask("island", 10, 10, 4, 4), std::unexpected(std::string("capture resting")))
            << c.name;
        EXPECT_EQ(rig.source.opens, 0) << c.name;
        rig.t += 1ms;
        EXPECT_EQ(rig.ask("island", 10, 10, 4, 4), std::unexpected(std::string(kNoFrameYet)))
            << c.name;
        EXPECT_EQ(rig.source.opens, 1) << c.name;
    }

    // The monitor went away: the next request opens again, without a rest.
    Rig rig;
    rig.open_with_frame();
    rig.source.close_item();
    EXPECT_EQ(rig.ask("island", 10, 10, 4, 4), std::unexpected(std::string(kNoFrameYet)));
    EXPECT_EQ(rig.source.opens, 2);
}

TEST(CardSession, IdleWatchClosesAfterThreeSecondsAndFollowsTheLock) {
    Rig rig;
    rig.card->idle_tick();
    EXPECT_EQ(rig.lock_probes, 0);  // nothing in use: the desktop is not probed
    rig.open_with_frame();
    rig.t += 3s;
    rig.card->idle_tick();
    EXPECT_TRUE(rig.card->session_open());  // exactly 3 s still counts as in use
    rig.t += 1ns;
    rig.card->idle_tick();
    EXPECT_FALSE(rig.card->session_open());

    rig.open_with_frame();
    const auto wakes = rig.card->capture_wakes();
    rig.locked = true;
    rig.card->idle_tick();
    EXPECT_FALSE(rig.card->session_open());
    EXPECT_EQ(rig.card->capture_wakes(), wakes + 1);
    EXPECT_EQ(rig.ask("island", 10, 10, 4, 4), CardReply(std::nullopt));
    EXPECT_FALSE(rig.card->session_open());
    rig.card->idle_tick();  // still locked: no change
    EXPECT_EQ(rig.card->capture_wakes(), wakes + 1);
    EXPECT_TRUE(rig.logs.empty());

    rig.locked = false;
    rig.card->idle_tick();
    rig.card->idle_tick();  // nothing open and unlocked: not probed again
    EXPECT_EQ(
        rig.logs,
        (std::vector<std::string>{"liquid glass: workstation unlocked, capture started again"}));
    EXPECT_EQ(rig.card->capture_restarts(), 1u);
    EXPECT_EQ(rig.card->capture_wakes(), wakes + 2);
    EXPECT_EQ(rig.ask("island", 10, 10, 4, 4), std::unexpected(std::string(kNoFrameYet)));
    EXPECT_TRUE(rig.card->session_open());
}

TEST(CardSession, TheWatchThreadSeesALockAndArrivalsWakeWaiters) {
    Rig rig(true);
    rig.open_with_frame();
    auto wait_for_signal = [&](std::uint32_t seen) {
        return std::async(std::launch::async,
                          [&rig, seen] { rig.card->frame_signal().wait(seen); });
    };
    std::uint32_t seen = rig.card->frame_signal().load();
    auto woken = wait_for_signal(seen);
    rig.source.change(1, 1, 1, 1);
    EXPECT_EQ(woken.wait_for(5s), std::future_status::ready);

    // The watch probes the lock while the session lives.
    seen = rig.card->frame_signal().load();
    woken = wait_for_signal(seen);
    rig.locked = true;
    if (woken.wait_for(5s) != std::future_status::ready) {
        rig.card->wake_capture_waiters();
        FAIL() << "the lock was not seen";
    }
    EXPECT_FALSE(rig.card->session_open());
}

// The grab over the session: the direct read first, then the card's frames
// and its short replies.
TEST(CardSession, TheGrabFallsBackOnceThenServesCardFramesAndShortReplies) {
    Rig rig;
    platform::fake::FakeCapture screen{{0, 0, 200, 80}, {1, 2, 3, 255}};
    std::vector<std::string> logs;
    FrameGrab grab{{screen, *rig.card, [&](std::string_view l) { logs.emplace_back(l); },
                    [&] { return rig.t; }, nullptr}};
    auto get = [&](std::int32_t x, bool fresh = false) {
        auto r = grab.grab_glass_frame("island", x, 10, 4, 4, fresh);
        EXPECT_TRUE(r) << r.error();
        return r ? *r : Bytes{0xee};
    };
    const Bytes direct = get(10);
    ASSERT_EQ(direct.size(), 20u + 64u);
    EXPECT_EQ(u32(direct, 16), 0u);
    EXPECT_TRUE(logs.empty());
    rig.source.arrive({100, 80, {}, {}});
    const Bytes card = get(10);
    ASSERT_EQ(card.size(), 20u + 64u);
    EXPECT_EQ(u32(card, 16), 1u);
    EXPECT_EQ(core::json_text(grab.capture_way()), R"(["card","",0,1])");
    EXPECT_EQ(get(10), Bytes{1});      // nothing new
    EXPECT_EQ(get(10, true), card);    // fresh: the whole frame again
    rig.source.change(0, 0, 100, 80);  // changed, but the same pixels
    EXPECT_EQ(get(10), Bytes{1});
    EXPECT_EQ(get(11).size(), 20u + 64u);  // moved by one pixel
    EXPECT_TRUE(logs.empty());
}

}  // namespace
}  // namespace tovel::liquid
