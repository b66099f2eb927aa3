// The glass windows on a real X server with a window manager (a display of
// their own, from scripts/with-display): unmanaged, click-through, stacked
// directly below their owner, following it, painted only inside their clips.
#include "platform/backdrop.h"

#include <gtest/gtest.h>

#include <X11/extensions/shape.h>

#include <future>
#include <thread>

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
    EXPECT_NEAR(double(alpha(70, 50)), 0.22 * 255, 2);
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
