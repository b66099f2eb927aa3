#include "platform/card_capture.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>

#include "platform/backdrop.h"
#include "platform/capture.h"
#include "platform/x11/testing.h"

extern char** environ;

namespace tovel::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

bool compositing(Display* d) {
    return XGetSelectionOwner(d, XInternAtom(d, "_NET_WM_CM_S0", False)) != None;
}

Window plain_window(Display* d, int x, int y, int w, int h, unsigned long colour) {
    XSetWindowAttributes a{};
    a.override_redirect = True;  // no window manager moves or repaints it
    Window win = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, w, h, 0, 0, colour);
    XChangeWindowAttributes(d, win, CWOverrideRedirect, &a);
    XMapRaised(d, win);
    XSync(d, False);
    return win;
}

struct Feed {
    std::atomic<int> arrivals{0};
    std::atomic<bool> closed{false};
    std::unique_ptr<CardFeed> feed;

    std::expected<void, std::string> open(CardSource& source, const CardBox& monitor) {
        auto f = source.open(
            monitor, [this] { ++arrivals; }, [this] { closed = true; });
        if (!f) return std::unexpected(f.error());
        feed = std::move(*f);
        return {};
    }
    // Frames until one touches the box (screen pixels of a monitor at 0, 0).
    bool frame_touching(const CardBox& box) {
        return test::eventually([&] {
            for (const CardFrame& f : feed->drain())
                for (const auto& r : f.dirty.value_or(std::vector<CardFrame::Dirty>{}))
                    if (r.x < box.right && box.left < r.x + r.width && r.y < box.bottom &&
                        box.top < r.y + r.height)
                        return true;
            return false;
        });
    }
};

TEST(X11CardCapture, ReportsChangesAndReadsTheComposedScreenAsBgra) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display (run under scripts/with-display)";
    test::XProbe probe;
    Display* d = probe.display();
    ASSERT_TRUE(test::eventually([&] { return compositing(d); })) << "no compositing manager";
    const Window green = plain_window(d, 200, 150, 400, 240, 0x20c040);
    const Window red = plain_window(d, 420, 300, 100, 60, 0xc00000);
    const Window mover = plain_window(d, 1000, 600, 40, 40, 0x3050f0);
    // Off the blocks of 8, so the thumbnail's blocks are told apart.
    const Window dot = plain_window(d, 253, 205, 21, 13, 0xf0e010);

    auto excluded = std::make_shared<CaptureExclusions>();
    auto screen = system_capture({}, excluded);
    auto backdrops = system_backdrops({}, excluded);
    auto source = system_card_source({}, *screen);
    const auto monitor = source->monitor_at(210, 160);
    ASSERT_TRUE(monitor);
    EXPECT_EQ(*monitor, (CardBox{0, 0, 1920, 1080}));
    EXPECT_FALSE(source->monitor_at(5000, 10));

    Feed feed;
    ASSERT_TRUE(feed.open(*source, *monitor)) << "no feed";
    EXPECT_EQ(feed.feed->width(), 1920);
    // The first frame is the picture as it is.
    ASSERT_TRUE(test::eventually([&] { return feed.arrivals > 0; }));
    auto first = feed.feed->drain();
    ASSERT_FALSE(first.empty());
    EXPECT_FALSE(first.front().dirty);

    // The region the read takes, through the composed picture without the marked window.
    ASSERT_TRUE(backdrops->set_capture_excluded(red, true));
    const CardBox box{200, 150, 600, 390};
    Bytes card(400 * 240 * 4);
    ASSERT_TRUE(test::eventually([&] {
        return feed.feed->read(box, card) && card[((170 * 400) + 270) * 4 + 1] == 0xc0;
    })) << "the green window never showed";
    auto direct = screen->grab_screen_rect(200, 150, 400, 240);
    ASSERT_TRUE(direct);
    for (std::size_t i = 0; i < card.size(); i += 4)
        ASSERT_TRUE(card[i] == direct->rgba[i + 2] && card[i + 1] == direct->rgba[i + 1] &&
                    card[i + 2] == direct->rgba[i] && card[i + 3] == 255)
            << "pixel " << i / 4;
    // Under the marked window: the green below it, B, G, R.
    EXPECT_EQ(Bytes(card.begin() + (180 * 400 + 270) * 4, card.begin() + (180 * 400 + 271) * 4),
              (Bytes{0x40, 0xc0, 0x20, 255}));

    // The thumbnail, made on the server, matches the box of the read away from the marked window.
    const CardBox left_part{200, 150, 392, 270};
    auto thumb = feed.feed->thumbnail(left_part);
    ASSERT_TRUE(thumb) << thumb.error();
    ASSERT_EQ(thumb->size(), 24u * 15u * 4u);
    Bytes part(192 * 120 * 4);
    ASSERT_TRUE(feed.feed->read(left_part, part));
    const Bytes boxed = box_thumbnail(part, 192, 120);
    for (std::size_t i = 0; i < boxed.size(); ++i)
        ASSERT_LE(std::abs(int(boxed[i]) - int((*thumb)[i])), 2)
            << "byte " << i << ": " << int(boxed[i]) << " against " << int((*thumb)[i]) << " "
            << int((*thumb)[i + 1]) << " " << int((*thumb)[i + 2]) << " " << int((*thumb)[i + 3]);

    // Nothing moves: no frame comes; a window moving gives its rectangles.
    ASSERT_TRUE(test::eventually([&] { return feed.feed->drain().empty(); }));
    const int before = feed.arrivals;
    Bytes again(400 * 240 * 4);
    ASSERT_TRUE(feed.feed->read(box, again));
    EXPECT_TRUE(feed.feed->drain().empty());
    EXPECT_EQ(feed.arrivals, before);
    XMoveWindow(d, mover, 1100, 620);
    XSync(d, False);
    EXPECT_TRUE(feed.frame_touching({1100, 620, 1140, 660}));
    EXPECT_FALSE(feed.closed);

    // Two monitors: the one this feed captures went away.
    ASSERT_TRUE(
        test::sh("xrandr --setmonitor L 960/254x1080/286+0+0 screen && "
                 "xrandr --setmonitor R 960/254x1080/286+960+0 none"));
    EXPECT_TRUE(test::eventually([&] { return feed.closed.load(); })) << "no close";
    EXPECT_EQ(source->monitor_at(1000, 10), (CardBox{960, 0, 1920, 1080}));
    EXPECT_EQ(source->monitor_at(10, 10), (CardBox{0, 0, 960, 1080}));
    feed.feed.reset();
    test::sh("xrandr --delmonitor R; xrandr --delmonitor L");

    XDestroyWindow(d, dot);
    XDestroyWindow(d, mover);
    XDestroyWindow(d, red);
    XDestroyWindow(d, green);
    XSync(d, False);
}

// Run on a display without a compositing manager (its own test entry): the
// card capture needs one, and ends when the one the test starts stops.
TEST(X11CaptureWithoutCompositor, TheCardCaptureNeedsACompositingManager) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display (run under scripts/with-display)";
    test::XProbe probe;
    Display* d = probe.display();
    if (compositing(d)) GTEST_SKIP() << "a compositing manager runs";
    auto screen = system_capture();
    auto source = system_card_source({}, *screen);
    const auto monitor = source->monitor_at(10, 10);
    ASSERT_TRUE(monitor);
    Feed feed;
    EXPECT_EQ(feed.open(*source, *monitor), std::unexpected(std::string("no compositing manager")));

    pid_t pid = 0;
    char name[] = "xcompmgr";
    char* argv[] = {name, nullptr};
    ASSERT_EQ(posix_spawnp(&pid, "xcompmgr", nullptr, nullptr, argv, environ), 0);
    ASSERT_TRUE(test::eventually([&] { return compositing(d); })) << "xcompmgr did not start";
    ASSERT_TRUE(feed.open(*source, *monitor));
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    EXPECT_TRUE(test::eventually([&] { return feed.closed.load(); }));
    feed.feed.reset();
    EXPECT_EQ(feed.open(*source, *monitor), std::unexpected(std::string("no compositing manager")));
}

}  // namespace
}  // namespace tovel::platform
