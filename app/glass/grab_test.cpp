#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <future>
#include <limits>

#include "core/text.h"
#include "glass/liquid.h"
#include "platform/fake/capture.h"
#include "shell/headless/headless_shell.h"

namespace tovel::liquid {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

std::uint32_t u32(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

TEST(PageRectToScreen, ScalesRoundsHalfAwayFromZeroSaturatesAndKeepsOnePixel) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    struct Case {
        double x, y, w, h, scale;
        std::int32_t ox, oy;
        ScreenRect want;
    } cases[] = {
        {10.2, 0, 100.4, 6, 1.25, 100, 0, {113, 0, 126, 8}},
        {0, 0, 0, 0, 1, 5, 7, {5, 7, 1, 1}},              // width and height 0 still grab a pixel
        {nan, nan, nan, nan, 1, 40, 50, {40, 50, 1, 1}},  // NaN is 0
        {0.5, -0.5, 2.5, -3, 1, 0, 0, {1, -1, 3, 1}},     // halves away from zero, negative size
        {-2.5, 1.5, 1.5, 0.4, 1, 0, 0, {-3, 2, 2, 1}},
        {1e12,
         -1e12,
         1e12,
         1e12,
         1,
         0,
         0,
         {kMax, std::numeric_limits<std::int32_t>::min(), 4294967295u, 4294967295u}},
        {1e12,
         0,
         1,
         1,
         1,
         1,
         0,
         {std::numeric_limits<std::int32_t>::min(), 0, 1, 1}},  // the origin wraps
    };
    for (const Case& c : cases) {
        const ScreenRect got = page_rect_to_screen(c.x, c.y, c.w, c.h, c.scale, c.ox, c.oy);
        EXPECT_EQ(got, c.want) << c.x << "," << c.y << "," << c.w << "," << c.h << " → " << got.x
                               << "," << got.y << "," << got.w << "," << got.h;
    }
}

TEST(GlassFrameBytes, HeaderIsLittleEndianWithSignedPlaceAndOneAllocation) {
    const Bytes pixels(2 * 1 * 4, 7);
    const Bytes frame = glass_frame(2, 1, -3, 0x01020304, 1, pixels);
    ASSERT_EQ(frame.size(), 28u);
    EXPECT_EQ(frame.capacity(), 28u);
    const Bytes header(frame.begin(), frame.begin() + 20);
    EXPECT_EQ(header,
              (Bytes{2, 0, 0, 0, 1, 0, 0, 0, 0xfd, 0xff, 0xff, 0xff, 4, 3, 2, 1, 1, 0, 0, 0}));
    EXPECT_EQ(frame[20], 7);
}

// A card capture that answers what the test scripted, and counts the calls.
class ScriptedCard : public CardCapture {
  public:
    std::deque<CardReply> replies;
    int calls = 0;
    std::uint64_t frames = 0;
    CardReply capture_card_frame(std::string_view, std::int32_t, std::int32_t, std::uint32_t,
                                 std::uint32_t, bool) override {
        ++calls;
        if (replies.empty()) return std::unexpected(std::string("nothing scripted"));
        CardReply r = std::move(replies.front());
        replies.pop_front();
        return r;
    }
    std::uint64_t frames_taken() const override { return frames; }
};

struct Rig {
    platform::fake::FakeCapture screen{{0, 0, 200, 100}, {10, 20, 30, 255}};
    ScriptedCard card;
    std::vector<std::string> logs;
    std::chrono::steady_clock::time_point t{};
    std::atomic<bool> screenshot{false};
    FrameGrab grab{{screen, card, [this](std::string_view l) { logs.emplace_back(l); },
                    [this] { return t; }, &screenshot}};

    Bytes get(std::string_view label, std::int32_t x, std::int32_t y, std::uint32_t w,
              std::uint32_t h, bool fresh = false) {
        auto r = grab.grab_glass_frame(label, x, y, w, h, fresh);
        EXPECT_TRUE(r) << r.error();
        return r ? *r : Bytes{0xee};
    }
    void fail_card(std::string why) { card.replies.emplace_back(std::unexpected(std::move(why))); }
};

Bytes card_frame(std::uint8_t fill) {
    return glass_frame(1, 1, 0, 0, 1, Bytes{fill, fill, fill, 255});
}

TEST(FrameGrab, FirstNoFrameYetReadsTheScreenWithoutALogThenTheCardTakesOver) {
    Rig rig;
    EXPECT_EQ(core::json_text(rig.grab.capture_way()), R"(["","",0,0])");
    rig.screen.set_window(1, {4, 2, 10, 10}, {200, 100, 50, 255});
    rig.fail_card(std::string(kNoFrameYet));
    const Bytes gdi = rig.get("island", 3, 2, 2, 1);
    ASSERT_EQ(gdi.size(), 20u + 8u);
    EXPECT_EQ(u32(gdi, 0), 2u);
    EXPECT_EQ(u32(gdi, 8), 3u);
    EXPECT_EQ(u32(gdi, 16), 0u);  // R, G, B, A
    EXPECT_EQ(Bytes(gdi.begin() + 20, gdi.end()), (Bytes{10, 20, 30, 255, 200, 100, 50, 255}));
    EXPECT_TRUE(rig.logs.empty());
    EXPECT_EQ(rig.grab.capture_way()[0], "bitblt");
    EXPECT_EQ(rig.grab.capture_way()[1], "no frame yet");

    rig.card.frames = 3;
    rig.card.replies.emplace_back(card_frame(9));
    EXPECT_EQ(rig.get("island", 3, 2, 2, 1), card_frame(9));
    EXPECT_EQ(core::json_text(rig.grab.capture_way()), R"(["card","",0,3])");
    rig.card.replies.emplace_back(card_frame(9));
    EXPECT_EQ(rig.get("island", 3, 2, 2, 1), Bytes{});  // the same picture again
    rig.card.replies.emplace_back(card_frame(9));
    EXPECT_EQ(rig.get("island", 3, 2, 2, 1, true), card_frame(9));
    rig.card.replies.emplace_back(std::optional<Bytes>{});
    EXPECT_EQ(rig.get("island", 3, 2, 2, 1), Bytes{1});
    EXPECT_TRUE(rig.logs.empty());
}

TEST(FrameGrab, TheFallbackIsLoggedOnceAndANewReasonOnlyAfterMoreThanAMinute) {
    Rig rig;
    struct Step {
        std::chrono::seconds at;
        std::string reason;  // empty: a card frame
        bool logged;
    } steps[] = {
        {0s, "lost device", true},        // from no way at all
        {10s, "capture resting", false},  // another reason within 60 s
        {30s, "lost device", false},
        {60s, "capture resting", false},  // exactly 60 s does not count
        {61s, "lost device", true},       // another reason after more than 60 s
        {62s, "capture resting", false},
        {63s, "capture resting", false},  // the same reason as the last
        {63s, "", false},                 // back on the card
        {64s, "lost device", true},       // leaving the card is always said
        {65s, "no frame yet", false},     // never said
    };
    std::size_t logs = 0;
    for (const Step& s : steps) {
        rig.t = std::chrono::steady_clock::time_point{} + s.at;
        if (s.reason.empty())
            rig.card.replies.emplace_back(card_frame(static_cast<std::uint8_t>(s.at.count())));
        else
            rig.fail_card(s.reason);
        rig.get("island", 0, 0, 1, 1, true);
        if (s.logged) ++logs;
        ASSERT_EQ(rig.logs.size(), logs) << "at " << s.at.count() << " s";
        if (s.logged) {
            EXPECT_EQ(rig.logs.back(),
                      "liquid glass: BitBlt instead of the graphics card (" + s.reason + ")");
        }
        EXPECT_EQ(rig.grab.capture_way()[1], s.reason);
    }
}

TEST(FrameGrab, ShortRepliesFollowTheWholeReplyPerLabel) {
    Rig rig;
    for (int i = 0; i < 6; ++i) rig.fail_card("no compositing manager");
    EXPECT_EQ(rig.get("island", 10, 10, 4, 4).size(), 20u + 64u);
    EXPECT_EQ(rig.get("island", 10, 10, 4, 4), Bytes{});
    EXPECT_EQ(rig.get("settings", 10, 10, 4, 4).size(), 84u);  // each label its own last picture
    EXPECT_EQ(rig.get("island", 11, 10, 4, 4).size(),
              84u);  // moved by a pixel over the same colour
    EXPECT_EQ(rig.get("island", 11, 10, 4, 4, true).size(), 84u);
    EXPECT_EQ(rig.get("island", 11, 10, 4, 4), Bytes{});
}

TEST(FrameGrab, AScreenshotUnderWayAnswersOneByteAndKeepsTheWay) {
    Rig rig;
    rig.card.replies.emplace_back(card_frame(1));
    rig.get("island", 0, 0, 1, 1);
    rig.screenshot = true;
    rig.fail_card("lost device");
    EXPECT_EQ(rig.get("island", 0, 0, 1, 1), Bytes{1});
    EXPECT_EQ(rig.card.calls, 1);
    EXPECT_EQ(rig.grab.capture_way()[0], "card");
    EXPECT_TRUE(rig.logs.empty());
}

TEST(FrameGrab, SizesBeyondTheScreenAndFailedReadsFailWithTheScreenText) {
    Rig rig;  // a 200 × 100 screen
    struct Case {
        std::uint32_t w, h;
    } too_big[] = {{201, 100}, {20001, 1}, {4294967295u, 4294967295u}, {65536, 65536}};
    for (const Case& c : too_big) {
        auto r = rig.grab.grab_glass_frame("island", 0, 0, c.w, c.h, false);
        ASSERT_FALSE(r) << c.w << "×" << c.h;
        EXPECT_EQ(r.error(), core::tr(platform::kScreenUnreadable));
    }
    EXPECT_EQ(rig.card.calls, 0);
    EXPECT_EQ(rig.screen.grabs(), 0);
    EXPECT_TRUE(
        rig.grab.grab_glass_frame("island", 0, 0, 200, 100, false));  // the whole screen is fine

    rig.fail_card("lost device");
    rig.screen.fail_grabs(1);
    auto failed = rig.grab.grab_glass_frame("island", 0, 0, 2, 2, false);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), core::tr(platform::kScreenUnreadable));
    EXPECT_EQ(rig.grab.capture_way()[0], "bitblt");
    EXPECT_EQ(rig.grab.capture_way()[1], "lost device");
}

TEST(FrameGrab, TheAverageWeighsANewGrabByAFifth) {
    Rig rig;
    rig.grab.note_grab_time(10ms);
    EXPECT_DOUBLE_EQ(rig.grab.capture_way()[2].get<double>(), 10);
    rig.grab.note_grab_time(20ms);
    EXPECT_DOUBLE_EQ(rig.grab.capture_way()[2].get<double>(), 12);
}

TEST(LiquidGrabRow, AnswersBinaryBytesForTheCallersRectangle) {
    Rig rig;
    shell::HeadlessShell shell;
    shell.start();
    shell::WindowSpec spec = shell::page_window("island", "index.html");
    spec.x = 30, spec.y = 20;
    auto made = shell.call([&] { return shell.create_window(spec); });
    ASSERT_TRUE(made) << made.error();
    auto rows = grab_command_rows(rig.grab, shell,
                                  [](std::function<void()> body) { std::thread(body).detach(); });
    ASSERT_EQ(rows.size(), 2u);
    auto call = [&](std::string label, core::Json args) {
        std::promise<core::Reply> done;
        core::Invocation inv;
        inv.command = "liquid_grab";
        inv.window_label = std::move(label);
        inv.args = std::move(args);
        rows[0].handler(inv, [&](core::Reply r) { done.set_value(std::move(r)); });
        auto f = done.get_future();
        EXPECT_EQ(f.wait_for(10s), std::future_status::ready);
        return f.get();
    };
    rig.fail_card("no compositing manager");
    auto r = call("island", {{"x", 1.4}, {"y", nullptr}, {"w", 2}, {"h", 0}, {"fresh", nullptr}});
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->is_binary());
    const Bytes bytes = r->get_binary();
    ASSERT_EQ(bytes.size(), 28u);
    EXPECT_EQ(u32(bytes, 0), 2u);
    EXPECT_EQ(u32(bytes, 4), 1u);
    EXPECT_EQ(u32(bytes, 8), 31u);
    EXPECT_EQ(u32(bytes, 12), 20u);
    EXPECT_GT(rig.grab.capture_way()[2].get<double>(), 0);

    auto gone = call("nowhere", {{"x", 0}, {"y", 0}, {"w", 1}, {"h", 1}});
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "shell: no window labelled nowhere");
    auto bad = call("island", {{"x", "left"}, {"y", 0}, {"w", 1}, {"h", 1}});
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("`x`"), std::string::npos) << bad.error();

    core::Reply way;
    rows[1].handler({}, [&](core::Reply a) { way = std::move(a); });
    ASSERT_TRUE(way);
    EXPECT_EQ((*way)[0], "bitblt");
    shell.exit(0);
}

}  // namespace
}  // namespace tovel::liquid
