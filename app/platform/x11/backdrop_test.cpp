// The glass windows on a real X server with a window manager (a display of
// their own, from scripts/with-display): unmanaged, click-through, stacked
// directly below their owner, following it, painted only inside their clips.
#include "platform/backdrop.h"

// clang-format off
#include <gtest/gtest.h>

#include <X11/extensions/shape.h>
// clang-format on

#include <algorithm>
#include <cmath>
#include <future>
#include <iostream>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/window_look.h"
#include "platform/x11/testing.h"

namespace tovel::platform {
namespace {

using namespace std::chrono_literals;
using test::eventually;

// One slot thread running its loop; `on` runs a step there and waits for it.
class SlotThread {
  public:
    explicit SlotThread(Backdrops& backdrops) {
        std::promise<bool> made;
        auto ready = made.get_future();
        thread_ = std::thread([&, p = std::move(made)]() mutable {
            auto loop = backdrops.create(0, [this] { ++ticks; });
            if (!loop) {
                p.set_value(false);
                return;
            }
            loop_ = std::move(*loop);
            queue_ = loop_->queue();
            p.set_value(true);
            loop_->run();
            loop_.reset();
        });
        ok = ready.get();
    }
    ~SlotThread() {
        if (queue_) queue_->quit();
        thread_.join();
    }
    template <class F>
    auto on(F step) -> decltype(step(std::declval<BackdropWindow&>())) {
        using R = decltype(step(std::declval<BackdropWindow&>()));
        auto task = std::make_shared<std::packaged_task<R()>>([this, step] { return step(loop_->window()); });
        auto result = task->get_future();
        EXPECT_TRUE(queue_->try_enqueue([task] { (*task)(); }));
        EXPECT_EQ(result.wait_for(5s), std::future_status::ready);
        return result.get();
    }

    bool ok = false;
    std::atomic<int> ticks{0};

  private:
    std::unique_ptr<BackdropLoop> loop_;
    std::shared_ptr<BackdropQueue> queue_;
    std::thread thread_;
};

class X11BackdropTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(probe.display(), nullptr);
        // The window manager is up once it has published the work area.
        ASSERT_TRUE(eventually([&] {
            Atom actual;
            int format;
            unsigned long n = 0, after = 0;
            unsigned char* data = nullptr;
            XGetWindowProperty(probe.display(), DefaultRootWindow(probe.display()),
                               XInternAtom(probe.display(), "_NET_WORKAREA", False), 0, 4, False, XA_CARDINAL,
                               &actual, &format, &n, &after, &data);
            if (data) XFree(data);
            return n >= 4;
        }));
        ASSERT_TRUE(slot.ok);
        glass = slot.on([](BackdropWindow& w) { return w.handle(); });
    }
    Window frame_of(Window w) {
        Display* d = probe.display();
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        while (XQueryTree(d, w, &root, &parent, &children, &n)) {
            if (children) XFree(children);
            if (parent == root) return w;
            w = parent;
        }
        return 0;
    }
    // The root's children, bottom first.
    std::vector<Window> stack() {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        XQueryTree(probe.display(), DefaultRootWindow(probe.display()), &root, &parent, &children, &n);
        std::vector<Window> out(children, children + n);
        if (children) XFree(children);
        return out;
    }
    bool directly_below(Window glass_window, Window owner) {
        auto s = stack();
        auto g = std::find(s.begin(), s.end(), glass_window);
        auto o = std::find(s.begin(), s.end(), frame_of(owner));
        return g != s.end() && o != s.end() && std::next(g) == o;
    }
    bool viewable(Window w) {
        XWindowAttributes a;
        return XGetWindowAttributes(probe.display(), w, &a) && a.map_state == IsViewable;
    }

    test::XProbe probe;
    std::unique_ptr<Backdrops> backdrops = system_backdrops();
    SlotThread slot{*backdrops};
    WindowHandle glass = 0;
};

TEST_F(X11BackdropTest, AnUnmanagedClickThroughWindowWithAnAlphaChannelThatStartsHidden) {
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(probe.display(), glass, &a));
    EXPECT_TRUE(a.override_redirect) << "the window manager never frames, stacks or focuses it";
    EXPECT_EQ(a.depth, 32);
    EXPECT_EQ(a.map_state, IsUnmapped);
    int count = -1, ordering = 0;
    XRectangle* input = XShapeGetRectangles(probe.display(), glass, ShapeInput, &count, &ordering);
    if (input) XFree(input);
    EXPECT_EQ(count, 0) << "no input region: presses fall through";
    XWMHints* hints = XGetWMHints(probe.display(), glass);
    ASSERT_NE(hints, nullptr);
    EXPECT_TRUE(hints->flags & InputHint);
    EXPECT_FALSE(hints->input);
    XFree(hints);
}

TEST_F(X11BackdropTest, ShownDirectlyBelowItsOwnerPaintedInsideItsClipsAndFollowingTheOwnerAway) {
    const Window owner = probe.window("owner", 200, 150, 400, 200);
    ASSERT_TRUE(eventually([&] { return viewable(owner); }));
    const Window above = probe.window("above", 700, 150, 200, 200);
    ASSERT_TRUE(eventually([&] { return viewable(above); }));
    EXPECT_TRUE(slot.on([](BackdropWindow& w) { return w.owner_shown(0); }) == false);

    slot.on([&](BackdropWindow& w) {
        auto i = w.add_visual();
        ASSERT_TRUE(i);
        SpriteVisual v;
        v.visible = true;
        v.width = v.clip_width = 100, v.height = v.clip_height = 40, v.clip_radius = 10;
        v.transform[12] = 20, v.transform[13] = 30;  // at (20, 30) in the window
        ASSERT_TRUE(w.update_visual(*i, v));
        EXPECT_TRUE(w.show_below(owner, 200, 150, 400, 200));
    });
    ASSERT_TRUE(eventually([&] { return viewable(glass); }));
    EXPECT_TRUE(directly_below(glass, owner));

    // Painted: the frost inside the clip, nothing outside it or in its rounded corner.
    XImage* image = nullptr;
    ASSERT_TRUE(eventually([&] {
        if (image) XDestroyImage(image);
        image = XGetImage(probe.display(), glass, 0, 0, 400, 200, AllPlanes, ZPixmap);
        return image && (XGetPixel(image, 70, 50) >> 24) > 0;
    }));
    const auto alpha = [&](int x, int y) { return XGetPixel(image, x, y) >> 24; };
    // Over the picture of what lies below, the clip is opaque; the frost alone is not.
    const bool picture =
        slot.on([](BackdropWindow& w) { return w.brush().brush == BackdropBrush::picture; });
    EXPECT_NEAR(double(alpha(70, 50)), picture ? 255 : kBackdropFrostAlpha * 255, 2);
    EXPECT_EQ(alpha(10, 10), 0u);
    EXPECT_EQ(alpha(21, 31), 0u) << "the rounded corner is cut";
    EXPECT_EQ(alpha(150, 50), 0u);
    XDestroyImage(image);

    // The owner goes: it counts as not shown, and the window hides on request.
    EXPECT_TRUE(slot.on([&](BackdropWindow& w) { return w.owner_shown(owner); }));
    XUnmapWindow(probe.display(), owner);
    XSync(probe.display(), False);
    ASSERT_TRUE(eventually([&] { return !slot.on([&](BackdropWindow& w) { return w.owner_shown(owner); }); }));
    slot.on([](BackdropWindow& w) { w.hide(); });
    EXPECT_TRUE(eventually([&] { return !viewable(glass); }));
    XDestroyWindow(probe.display(), owner);
    XSync(probe.display(), False);
    EXPECT_FALSE(slot.on([&](BackdropWindow& w) { return w.owner_shown(owner); })) << "a window that is gone";
}

TEST_F(X11BackdropTest, TheTimerTicksOnTheSlotThreadUntilStopped) {
    slot.on([](BackdropWindow& w) { w.start_timer(20ms); });
    ASSERT_TRUE(eventually([&] { return slot.ticks.load() >= 3; }));
    slot.on([](BackdropWindow& w) { w.stop_timer(); });
    const int stopped_at = slot.ticks.load();
    slot.on([](BackdropWindow&) {});  // one more pass of the loop
    EXPECT_LE(slot.ticks.load(), stopped_at + 1);
}

// --- the picture under the window ----------------------------------------------------------

// Pixels of a region as R, G, B.
struct Image {
    int width = 0, height = 0;
    std::vector<double> rgb;
    double at(int x, int y, int c) const { return rgb[(std::size_t(y) * width + x) * 3 + c]; }
};

Image read_image(Display* d, Drawable from, int x, int y, int width, int height) {
    Image out{width, height, {}};
    XImage* image = XGetImage(d, from, x, y, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (!image) return {};
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col) {
            const unsigned long p = XGetPixel(image, col, row);
            out.rgb.insert(out.rgb.end(),
                           {double((p >> 16) & 0xff), double((p >> 8) & 0xff), double(p & 0xff)});
        }
    XDestroyImage(image);
    return out;
}

// The reference blur: the full Gaussian at full size, the edges padded.
Image blurred(const Image& in) {
    const int radius = int(std::ceil(3 * kBackdropBlurSigma));
    std::vector<double> kernel;
    double sum = 0;
    for (int i = -radius; i <= radius; ++i)
        sum +=
            kernel.emplace_back(std::exp(-i * i / (2 * kBackdropBlurSigma * kBackdropBlurSigma)));
    for (double& k : kernel) k /= sum;
    const int w = in.width, h = in.height;
    auto pass = [&](const std::vector<double>& from, bool across) {
        std::vector<double> out(from.size());
        const double* src = from.data();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double v[3] = {0, 0, 0};
                for (int i = -radius; i <= radius; ++i) {
                    const int sx = across ? std::clamp(x + i, 0, w - 1) : x;
                    const int sy = across ? y : std::clamp(y + i, 0, h - 1);
                    const double* p = src + (std::size_t(sy) * w + sx) * 3;
                    const double k = kernel[std::size_t(i + radius)];
                    v[0] += k * p[0], v[1] += k * p[1], v[2] += k * p[2];
                }
                std::copy(v, v + 3, out.data() + (std::size_t(y) * w + x) * 3);
            }
        return out;
    };
    return {w, h, pass(pass(in.rgb, true), false)};
}

struct Difference {
    double largest = 0, mean = 0;
    int x = 0, y = 0;
};

// The glass window against the reference: the blur of what lay under it (read
// `margin` pixels wider on every side) with the frost over it.
Difference against(const Image& glass, const Image& reference, int margin) {
    Difference d;
    double total = 0;
    for (int y = 0; y < glass.height; ++y)
        for (int x = 0; x < glass.width; ++x)
            for (int c = 0; c < 3; ++c) {
                const double want =
                    reference.at(x + margin, y + margin, c) * (1 - kBackdropFrostAlpha) +
                    255 * kBackdropFrostAlpha;
                const double off = std::abs(glass.at(x, y, c) - want);
                total += off;
                if (off > d.largest) d.largest = off, d.x = x, d.y = y;
            }
    d.mean = total / (double(glass.width) * glass.height * 3);
    return d;
}

std::ostream& operator<<(std::ostream& out, const Difference& d) {
    return out << "largest " << d.largest << " at " << d.x << ", " << d.y << "; mean " << d.mean;
}

// The blurs may part by this much: the picture is blurred at a quarter of the
// size and drawn back up, the reference at full size.
constexpr double kLargestOff = 6, kMeanOff = 1.5;

struct Lines {
    std::mutex mutex;
    std::vector<std::string> said;
    void add(const std::string& line) {
        std::lock_guard lock(mutex);
        said.push_back(line);
    }
    bool has(std::string_view part) {
        std::lock_guard lock(mutex);
        return std::ranges::any_of(
            said, [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }
    std::size_t count(std::string_view part) {
        std::lock_guard lock(mutex);
        return std::size_t(std::ranges::count_if(
            said, [&](const std::string& l) { return l.find(part) != std::string::npos; }));
    }
};

bool has_extension(Display* d, const char* name) {
    int opcode = 0, event = 0, error = 0;
    return XQueryExtension(d, name, &opcode, &event, &error);
}

// A pattern window of 64-pixel squares, an owner over it that stands for the
// island (pure red, which must never show in the picture), and the glass
// window below the owner, covering it.
class X11BackdropPictureTest : public ::testing::Test {
  protected:
    static constexpr int kX = 200, kY = 150, kW = 300, kH = 200;
    static constexpr int kMargin = 36;  // 3 σ: the reference reads this much around the window

    void SetUp() override {
        d = probe.display();
        ASSERT_NE(d, nullptr);
        ASSERT_TRUE(eventually([&] {
            return XGetSelectionOwner(d, XInternAtom(d, "_NET_WM_CM_S0", False)) != None;
        })) << "no compositing manager";
        pattern = plain_window(100, 80, 800, 600, 0);
        paint_pattern(false);
    }
    void TearDown() override {
        for (Window w : {owner, pattern})
            if (w) XDestroyWindow(d, w);
        XSync(d, False);
    }

    // Unmanaged, so the window manager moves and repaints nothing.
    Window plain_window(int x, int y, int w, int h, unsigned long colour) {
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = colour;
        Window win = XCreateWindow(d, DefaultRootWindow(d), x, y, unsigned(w), unsigned(h), 0,
                                   CopyFromParent, InputOutput, CopyFromParent,
                                   CWOverrideRedirect | CWBackPixel, &a);
        XMapRaised(d, win);
        XSync(d, False);
        return win;
    }
    // `tint` shifts the red of the blue squares, so each drawing differs from the last.
    void paint_pattern(bool swapped, unsigned long tint = 0) {
        GC gc = XCreateGC(d, pattern, 0, nullptr);
        for (int row = 0; row < 600 / 64 + 1; ++row)
            for (int col = 0; col < 800 / 64 + 1; ++col) {
                XSetForeground(
                    d, gc,
                    ((row + col) % 2 == 0) != swapped ? 0x2050c0 + (tint % 96 << 16) : 0xf0d040);
                XFillRectangle(d, pattern, gc, col * 64, row * 64, 64, 64);
            }
        XFreeGC(d, gc);
        XSync(d, False);
    }
    // The region under the glass window and around it, read off the pattern
    // window itself, which lies at (px, py).
    Image under_from_pattern(int px, int py) {
        return read_image(d, pattern, kX - kMargin - px, kY - kMargin - py, kW + 2 * kMargin,
                          kH + 2 * kMargin);
    }
    Image glass_image() { return read_image(d, glass, 0, 0, kW, kH); }

    // The owner goes over the pattern and the glass window under the owner.
    void show(SlotThread& slot) {
        owner = plain_window(kX, kY, kW, kH, 0xff0000);
        glass = slot.on([&](BackdropWindow& w) {
            auto i = w.add_visual();
            SpriteVisual v;
            v.visible = true;
            v.width = v.clip_width = kW, v.height = v.clip_height = kH;
            EXPECT_TRUE(i && w.update_visual(*i, v));
            EXPECT_TRUE(w.show_below(owner, kX, kY, kW, kH));
            return w.handle();
        });
    }
    // Waits for the glass window to show the blur of `under`; the difference at the end.
    Difference settles_on(const Image& under) {
        const Image reference = blurred(under);
        Difference d;
        (void)eventually([&] {
            const Image now = glass_image();
            if (now.rgb.empty()) return false;
            d = against(now, reference, kMargin);
            return d.largest <= kLargestOff && d.mean <= kMeanOff;
        });
        return d;
    }
    std::uint64_t pictures(SlotThread& slot) {
        return slot.on([](BackdropWindow& w) { return w.brush().pictures; });
    }
    BackdropBrush brush(SlotThread& slot) {
        return slot.on([](BackdropWindow& w) { return w.brush().brush; });
    }

    test::XProbe probe;
    Display* d = nullptr;
    Window pattern = 0, owner = 0;
    WindowHandle glass = 0;
    Lines log;
};

TEST_F(X11BackdropPictureTest,
       ShowsTheBlurOfWhatLiesBelowWithoutTheOwnerAndFollowsItsChangesAndMoves) {
    // The independent reference: the screen read before the owner and the glass window came.
    Image under;
    ASSERT_TRUE(eventually([&] {
        under = read_image(d, DefaultRootWindow(d), kX - kMargin, kY - kMargin, kW + 2 * kMargin,
                           kH + 2 * kMargin);
        return !under.rgb.empty() && under.at(0, 0, 2) == 0x40 && under.at(64, 0, 2) == 0xc0;
    })) << "the pattern never showed";
    auto backdrops = system_backdrops({}, nullptr, {}, [&](const std::string& l) { log.add(l); });
    SlotThread slot{*backdrops};
    ASSERT_TRUE(slot.ok);
    show(slot);
    Difference off = settles_on(under);
    std::cout << "picture against the reference: " << off << "\n";
    EXPECT_LE(off.largest, kLargestOff)
        << "the blurred pattern, not the red owner over it: " << off;
    EXPECT_EQ(brush(slot), BackdropBrush::picture);
    EXPECT_GE(pictures(slot), 1u);
    EXPECT_FALSE(log.has("plain frost"));

    // Drawn again (the Damage extension tells), then moved (the stacking tells).
    std::uint64_t before = pictures(slot);
    paint_pattern(true);
    off = settles_on(under_from_pattern(100, 80));
    EXPECT_LE(off.largest, kLargestOff) << "the pattern drawn again: " << off;
    EXPECT_GT(pictures(slot), before);
    before = pictures(slot);
    XMoveWindow(d, pattern, 140, 104);
    XSync(d, False);
    off = settles_on(under_from_pattern(140, 104));
    EXPECT_LE(off.largest, kLargestOff) << "the pattern moved: " << off;
    EXPECT_GT(pictures(slot), before);

    // Changes of the owner are not changes under the glass.
    before = pictures(slot);
    XSetWindowBackground(d, owner, 0x00ff00);
    XClearWindow(d, owner);
    XSync(d, False);
    const Image still = glass_image();
    slot.on([](BackdropWindow&) {});
    EXPECT_EQ(glass_image().rgb, still.rgb);
    EXPECT_EQ(pictures(slot), before);
}

TEST_F(X11BackdropPictureTest, TakesPicturesAtMostAtTheDisplayRateWhileWhatLiesBelowKeepsChanging) {
    // Low enough that even a slow build takes pictures faster than this when unbound.
    constexpr double kHz = 2;
    auto backdrops = system_backdrops(
        {}, nullptr, [](int, int) { return kHz; }, [&](const std::string& l) { log.add(l); });
    SlotThread slot{*backdrops};
    ASSERT_TRUE(slot.ok);
    show(slot);
    ASSERT_TRUE(eventually([&] { return pictures(slot) >= 1; }));
    const std::uint64_t before = pictures(slot);
    const auto start = std::chrono::steady_clock::now();
    const auto span = 2500ms;
    // Paced by the server: each drawing waits for the one before.
    for (unsigned long tint = 1; std::chrono::steady_clock::now() - start < span; ++tint)
        paint_pattern(false, tint);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::uint64_t taken = pictures(slot) - before;
    std::cout << taken << " pictures in " << seconds << " s at " << kHz << " Hz\n";
    EXPECT_LE(double(taken), kHz * seconds + 2) << "over " << seconds << " s";
    EXPECT_GE(taken, 3u) << "it kept following the changes";
}

TEST_F(X11BackdropPictureTest, WindowsThatGoWhileItPaintsLeaveItPainting) {
    auto backdrops = system_backdrops({}, nullptr, {}, [&](const std::string& l) { log.add(l); });
    SlotThread slot{*backdrops};
    ASSERT_TRUE(slot.ok);
    show(slot);
    ASSERT_TRUE(eventually([&] { return pictures(slot) >= 1; }));
    // The owner and the pattern go; the picture shows what is left: the bare root.
    XDestroyWindow(d, std::exchange(owner, 0));
    const std::uint64_t before = pictures(slot);
    XDestroyWindow(d, std::exchange(pattern, 0));
    XSync(d, False);
    EXPECT_TRUE(eventually([&] { return pictures(slot) > before; }));
    // The glass window itself destroyed by another program: the thread goes on.
    XDestroyWindow(d, glass);
    XSync(d, False);
    slot.on([&](BackdropWindow& w) {
        (void)w.show_below(0, kX + 10, kY, kW, kH);
        w.hide();
    });
    EXPECT_EQ(slot.on([](BackdropWindow& w) { return w.handle(); }), glass);
}

// A compositor that blurs behind these windows itself gets the frost alone;
// the check follows whoever holds the compositing manager's selection.
TEST_F(X11BackdropPictureTest, UnderPicomTheFrostIsLeftAlone) {
    auto backdrops = system_backdrops({}, nullptr, {}, [&](const std::string& l) { log.add(l); });
    SlotThread slot{*backdrops};
    ASSERT_TRUE(slot.ok);
    show(slot);
    ASSERT_TRUE(eventually([&] { return brush(slot) == BackdropBrush::picture; }));
    const Atom manager = XInternAtom(d, "_NET_WM_CM_S0", False);
    const Window before = XGetSelectionOwner(d, manager);
    auto claim = [&](const char* name) {
        Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        XStoreName(d, w, name);
        XClassHint hint{const_cast<char*>(name), const_cast<char*>(name)};
        XSetClassHint(d, w, &hint);
        XSetSelectionOwner(d, manager, w, CurrentTime);
        XSync(d, False);
        return w;
    };
    const Window picom = claim("picom");
    EXPECT_TRUE(eventually([&] { return brush(slot) == BackdropBrush::frost; }));
    EXPECT_TRUE(log.has("glass: plain frost under the glass windows (picom blurs behind them)"));
    EXPECT_TRUE(eventually([&] {
        XImage* image = XGetImage(d, glass, 0, 0, kW, kH, AllPlanes, ZPixmap);
        if (!image) return false;
        const unsigned long alpha = XGetPixel(image, kW / 2, kH / 2) >> 24;
        XDestroyImage(image);
        return std::abs(double(alpha) - kBackdropFrostAlpha * 255) <= 2;
    })) << "painted again with the frost alone";
    // Another manager (the one that runs, under another name): the picture again.
    const Window other = claim("xcompmgr");
    EXPECT_TRUE(eventually([&] { return brush(slot) == BackdropBrush::picture; }));
    EXPECT_EQ(log.count("plain frost"), 1u);
    XDestroyWindow(d, picom);
    XDestroyWindow(d, other);
    (void)before;
    XSync(d, False);
}

// Run on displays without an extension the picture needs (their own test
// entries): the frost alone, and the log says why once.
TEST(X11BackdropPictureWithoutExtension, PaintsTheFrostAloneAndSaysWhy) {
    test::XProbe probe;
    Display* d = probe.display();
    ASSERT_NE(d, nullptr);
    const char* missing =
        has_extension(d, "DAMAGE") ? (has_extension(d, "RENDER") ? nullptr : "RENDER") : "Damage";
    if (!missing) GTEST_SKIP() << "the display has every extension";
    Lines log;
    auto backdrops = system_backdrops({}, nullptr, {}, [&](const std::string& l) { log.add(l); });
    SlotThread slot{*backdrops};
    ASSERT_TRUE(slot.ok);
    const Window owner = probe.window("owner", 200, 150, 300, 200);
    const WindowHandle glass = slot.on([&](BackdropWindow& w) {
        auto i = w.add_visual();
        SpriteVisual v;
        v.visible = true;
        v.width = v.clip_width = 300, v.height = v.clip_height = 200;
        EXPECT_TRUE(i && w.update_visual(*i, v));
        (void)w.show_below(owner, 200, 150, 300, 200);
        return w.handle();
    });
    EXPECT_EQ(slot.on([](BackdropWindow& w) { return w.brush().brush; }), BackdropBrush::frost);
    EXPECT_TRUE(
        log.has(std::string("glass: plain frost under the glass windows (the X server has no ") +
                missing + " extension)"));
    EXPECT_EQ(log.count("plain frost"), 1u);
    if (std::string_view(missing) == "RENDER") return;  // cairo paints no alpha without it
    XImage* image = nullptr;
    ASSERT_TRUE(eventually([&] {
        if (image) XDestroyImage(image);
        image = XGetImage(d, glass, 0, 0, 300, 200, AllPlanes, ZPixmap);
        return image && (XGetPixel(image, 150, 100) >> 24) > 0;
    }));
    EXPECT_NEAR(double(XGetPixel(image, 150, 100) >> 24), kBackdropFrostAlpha * 255, 2);
    XDestroyImage(image);
}

TEST(X11WindowLook, DarkModeIsTheThemeVariantOfTheWindow) {
    test::XProbe probe;
    ASSERT_NE(probe.display(), nullptr);
    const Window w = probe.window("look", 10, 10, 100, 100);
    auto look = system_window_look();
    auto variant = [&] {
        Atom actual;
        int format;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(probe.display(), w, XInternAtom(probe.display(), "_GTK_THEME_VARIANT", False), 0, 64,
                           False, AnyPropertyType, &actual, &format, &n, &after, &data);
        std::string out = data ? std::string(reinterpret_cast<char*>(data), n) : "";
        if (data) XFree(data);
        return out;
    };
    EXPECT_TRUE(look->set_attribute(w, WindowAttribute::dark_mode, 1));
    EXPECT_EQ(variant(), "dark");
    EXPECT_TRUE(look->set_attribute(w, WindowAttribute::dark_mode, 0));
    EXPECT_EQ(variant(), "light");
    EXPECT_TRUE(look->set_attribute(w, WindowAttribute::caption_colour, 0x151515)) << "recorded";
    EXPECT_TRUE(look->set_attribute(0x7ffffff0, WindowAttribute::dark_mode, 1)) << "a missing window is no crash";
}

}  // namespace
}  // namespace tovel::platform
