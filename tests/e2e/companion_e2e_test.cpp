// The desktop companion in the real tovel under X with two RandR monitors,
// openbox and xcompmgr (a display of its own, from scripts/with-display): its
// window's place sampled through a fly-out and a fly-home (each step on the
// eased straight line, ending where the placement rules put it), a click
// beside the mascot's circle reaching the window below and a press on it
// reaching the companion page, which starts a drag that carries it to the
// other monitor and settles it inside the work area with the spot saved, and
// a full-screen window of another program hiding it until it leaves; last a
// pick-up out of the island carried with the pointer.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/json.h"
#include "e2e/program.h"
#include "platform/x11/testing.h"
#include "settings/settings.h"
#include "support/temp_env.h"

// After the rest: Xlib's macros (None, Bool) would spoil the other headers.
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
// clang-format on

namespace tovel {
namespace {

using namespace e2e;
using platform::test::sh;
using Point = std::pair<int, int>;

// The two monitors: L at (0, 0) 1280 × 1080, R at (1280, 0) 640 × 1080 with the island.
constexpr int kRightX = 1280, kRightWidth = 640, kHeight = 1080;

double ease_in_out_cubic(double t) {
    return t < 0.5 ? 4 * t * t * t : 1 - std::pow(2 - 2 * t, 3) / 2;
}
double ease_out_back(double t) { return 1 + 2.3 * std::pow(t - 1, 3) + 1.3 * std::pow(t - 1, 2); }

// The places a flight of `steps` steps sets, in order (whole pixels, halves away from zero).
std::vector<Point> planned(Point from, Point to, int steps, double (*ease)(double)) {
    std::vector<Point> out;
    for (int i = 1; i <= steps; ++i) {
        const double e = ease(double(i) / steps);
        out.emplace_back(static_cast<int>(std::round(from.first + (to.first - from.first) * e)),
                         static_cast<int>(std::round(from.second + (to.second - from.second) * e)));
    }
    return out;
}

// Whether every sampled place is one of the planned ones, in their order, the
// last being the last planned; answers how many planned places were seen.
int follows(const std::vector<Point>& samples, const std::vector<Point>& plan) {
    size_t at = 0;
    int seen = 0;
    for (const Point& p : samples) {
        while (at < plan.size() && plan[at] != p) ++at;
        if (at == plan.size()) return -1;
        ++seen;
    }
    return !samples.empty() && samples.back() == plan.back() ? seen : -1;
}

// The companion's window on the X server: its place in root coordinates, as
// the window manager moves it, recorded from its configure events.
class Watched {
  public:
    Watched() : d_(XOpenDisplay(nullptr)) {
        // A window gone between two looks fails the look, not the test program.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~Watched() {
        stop();
        if (d_) XCloseDisplay(d_);
    }
    // The managed window titled "Tovel" of that size, or of another size with
    // `other` (the display is the test's own).
    bool find(int width, int height, bool other = false) {
        for (Window w :
             property(DefaultRootWindow(d_), XInternAtom(d_, "_NET_CLIENT_LIST", False))) {
            char* name = nullptr;
            const bool titled = XFetchName(d_, w, &name) && name && std::string(name) == "Tovel";
            if (name) XFree(name);
            XWindowAttributes a{};
            if (titled && XGetWindowAttributes(d_, w, &a) &&
                (a.width == width && a.height == height) != other) {
                win_ = w;
                return true;
            }
        }
        return false;
    }
    Window window() const { return win_; }
    Point extent() {
        std::lock_guard lock(mutex_);
        XWindowAttributes a{};
        return XGetWindowAttributes(d_, win_, &a) ? Point{a.width, a.height} : Point{};
    }
    std::optional<Point> place() {
        std::lock_guard lock(mutex_);
        int x = 0, y = 0;
        Window child = 0;
        if (!XTranslateCoordinates(d_, win_, DefaultRootWindow(d_), 0, 0, &x, &y, &child))
            return std::nullopt;
        return Point{x, y};
    }
    bool viewable() {
        std::lock_guard lock(mutex_);
        XWindowAttributes a{};
        return XGetWindowAttributes(d_, win_, &a) && a.map_state == IsViewable;
    }
    // Whether the window takes the pointer anywhere (an empty input shape lets every click
    // through).
    bool takes_input() {
        std::lock_guard lock(mutex_);
        int count = 0, ordering = 0;
        XRectangle* r = XShapeGetRectangles(d_, win_, ShapeInput, &count, &ordering);
        if (r) XFree(r);
        return count > 0;
    }

    // Records each new place until stop().
    void start() {
        samples_.clear();
        {
            std::lock_guard lock(mutex_);
            XSelectInput(d_, win_, StructureNotifyMask);
            XSync(d_, True);  // earlier events do not count
        }
        running_ = true;
        reader_ = std::thread([this] {
            pollfd fd{ConnectionNumber(d_), POLLIN, 0};
            while (running_) {
                ::poll(&fd, 1, 20);
                std::lock_guard lock(mutex_);
                while (XPending(d_)) {
                    XEvent e;
                    XNextEvent(d_, &e);
                    if (e.type != ConfigureNotify) continue;
                    int x = 0, y = 0;
                    Window child = 0;
                    XTranslateCoordinates(d_, win_, DefaultRootWindow(d_), 0, 0, &x, &y, &child);
                    if (samples_.empty() || samples_.back() != Point{x, y})
                        samples_.emplace_back(x, y);
                }
            }
        });
    }
    std::vector<Point> stop() {
        if (reader_.joinable()) {
            running_ = false;
            reader_.join();
            std::lock_guard lock(mutex_);
            XSelectInput(d_, win_, NoEventMask);
            // A place set after the last event read.
            int x = 0, y = 0;
            Window child = 0;
            if (XTranslateCoordinates(d_, win_, DefaultRootWindow(d_), 0, 0, &x, &y, &child) &&
                (samples_.empty() || samples_.back() != Point{x, y}))
                samples_.emplace_back(x, y);
        }
        return samples_;
    }

  private:
    std::vector<unsigned long> property(Window w, Atom name) {
        Atom actual;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<unsigned long> out;
        if (XGetWindowProperty(d_, w, name, 0, 1024, False, AnyPropertyType, &actual, &format, &n,
                               &after, &data) == Success &&
            data) {
            out.assign(reinterpret_cast<unsigned long*>(data),
                       reinterpret_cast<unsigned long*>(data) + n);
            XFree(data);
        }
        return out;
    }

    Display* d_;
    Window win_ = 0;
    std::mutex mutex_;
    std::atomic<bool> running_{false};
    std::thread reader_;
    std::vector<Point> samples_;
};

// Parked: moved off every screen, as far as the window manager lets it (openbox
// keeps 12 px of a window on screen).
bool parked(std::optional<Point> p) { return p && p->first <= 12 - 120 && p->second <= 12 - 120; }

std::string text(const std::vector<Point>& points) {
    std::string out;
    for (auto [x, y] : points) out += "(" + std::to_string(x) + "," + std::to_string(y) + ") ";
    return out;
}

std::string where(Watched& w) {
    auto p = w.place();
    return p ? text({*p}) : "nowhere";
}

bool pointer(const std::string& args) { return sh("xdotool " + args); }

// The page calls the companion page made.
int page_calls(const fs::path& calls, const std::string& command) {
    int n = 0;
    for (const auto& c : json_lines(calls)) n += c["window"] == "tovel" && c["command"] == command;
    return n;
}

TEST(CompanionOnTheDesktop,
     FliesEasedLetsClicksBesideItThroughIsDraggedAndHidesForAFullScreenWindow) {
    if (const char* d = std::getenv("DISPLAY"); !d || !*d) GTEST_SKIP() << "no display";
    ASSERT_TRUE(
        sh("{ xrandr --setmonitor L 1280/338x1080/286+0+0 screen && "
           "xrandr --setmonitor R 640/169x1080/286+1280+0 none; }"));
    World w;
    test::ScopedEnv no_greeting("TOVEL_TEST_SKIP_GREETING", "1");
    settings::Settings s = settings::default_settings();
    s.screen = "at:1280,0|R|640x1080";
    test::write_file(w.data_dir() / "settings.json", settings::settings_file_text(s));
    ASSERT_TRUE(w.start()) << testing::PrintToString(w.log());
    const fs::path calls = w.data_dir().parent_path().parent_path() / "hook" / "calls.jsonl";
    auto command = [&](const std::string& name, core::Json args = core::Json::object()) {
        auto answer = w.command({{"command", name}, {"args", args}});
        return answer ? (*answer)["ok"] : core::Json("no answer");
    };

    ASSERT_EQ(command("desktop_tovel_info"), (core::Json{{"mode", "poll"}, {"onDesktop", false}}));
    Watched companion, island;
    ASSERT_TRUE(wait_for([&] { return companion.find(120, 120); }, 20s));
    // The island on R: its window follows the island drawn on its page as
    // that settles after the start, so the home point is taken once it rests.
    ASSERT_TRUE(wait_for([&] { return island.find(120, 120, true); }, 20s));
    std::optional<std::pair<Point, Point>> was;
    int same = 0;
    ASSERT_TRUE(wait_for(
        [&] {
            auto now = std::pair{island.place().value_or(Point{}), island.extent()};
            same = was == now ? same + 1 : 0;
            was = now;
            return same >= 5 && now.first.first >= kRightX &&
                   now.first.first + now.second.first <= kRightX + kRightWidth;
        },
        20s))
        << text({was->first, was->second});
    EXPECT_TRUE(wait_for([&] { return parked(companion.place()); }, 10s)) << where(companion);
    EXPECT_FALSE(companion.takes_input());

    // Fly-out: it shows up centred on the home point on the island's top
    // edge and flies to the bottom-right corner of R's work area, 24 px in.
    const Point corner{kRightX + kRightWidth - 144, kHeight - 144};
    companion.start();
    ASSERT_EQ(command("desktop_tovel_fly_out"), true);
    // The moves are requests to the main loop: the last may land after the answer.
    EXPECT_TRUE(wait_for([&] { return companion.place() == corner; }, 10s)) << where(companion);
    auto out = companion.stop();
    ASSERT_FALSE(out.empty());
    const Point home = out.front();
    EXPECT_EQ(home.second, 0) << text(out);
    EXPECT_GE(home.first + 60, kRightX) << text(out);
    out.erase(out.begin());
    const int seen_out = follows(out, planned(home, corner, 28, ease_in_out_cubic));
    EXPECT_GE(seen_out, 10) << text(out);  // sampled along the way, not only its end

    // A click beside the circle goes to the window below, and the page hears nothing of it.
    platform::test::XProbe other;
    const platform::WindowHandle below =
        other.window("below", corner.first - 50, corner.second - 50, 220, 190);
    ASSERT_TRUE(platform::test::eventually(
        [&] { return other.presses(below) == 0 && companion.viewable(); }));
    // Over the mascot first, so that the window's input follows the pointer both ways.
    const Point centre{corner.first + 60, corner.second + 60};
    ASSERT_TRUE(
        pointer("mousemove " + std::to_string(centre.first) + " " + std::to_string(centre.second)));
    ASSERT_TRUE(wait_for([&] { return companion.takes_input(); }, 10s));
    ASSERT_TRUE(pointer("mousemove " + std::to_string(corner.first + 12) + " " +
                        std::to_string(corner.second + 12)));
    ASSERT_TRUE(wait_for([&] { return !companion.takes_input(); }, 10s));
    ASSERT_TRUE(pointer("click 1"));
    EXPECT_TRUE(wait_for([&] { return other.presses(below) == 1; }, 10s));
    EXPECT_EQ(page_calls(calls, "desktop_tovel_drag_begin"), 0);

    // On the circle the window takes the press: the page starts a drag once
    // the pointer has moved more than 3 px.
    ASSERT_TRUE(
        pointer("mousemove " + std::to_string(centre.first) + " " + std::to_string(centre.second)));
    ASSERT_TRUE(wait_for([&] { return companion.takes_input(); }, 10s));
    ASSERT_TRUE(pointer("mousedown 1"));
    int nudged = 0;
    ASSERT_TRUE(wait_for(
        [&] {
            // Small steps until the drag has begun and the poll thread carries the window.
            if (nudged < 200)
                pointer("mousemove " + std::to_string(centre.first + 4 + ++nudged) + " " +
                        std::to_string(centre.second));
            return page_calls(calls, "desktop_tovel_drag_begin") == 1 &&
                   companion.place() != corner;
        },
        15s))
        << testing::PrintToString(json_lines(calls));
    EXPECT_EQ(other.presses(below), 1);

    // Carried over to L and let go partly below its bottom edge: it settles
    // inside the work area with the 24 px margin (ease_out_back) and the spot is saved.
    ASSERT_TRUE(pointer("mousemove 500 1075"));
    ASSERT_TRUE(
        wait_for([&] { return companion.place().value_or(Point{}).second > kHeight - 144; }, 10s));
    const Point dropped = companion.place().value_or(Point{});
    const Point settled{dropped.first, kHeight - 144};
    companion.start();
    ASSERT_TRUE(pointer("mouseup 1"));
    ASSERT_TRUE(wait_for([&] { return companion.place() == settled; }, 10s))
        << text(companion.stop());
    auto settle = companion.stop();
    EXPECT_GE(follows(settle, planned(dropped, settled, 15, ease_out_back)), 1) << text(settle);
    ASSERT_TRUE(wait_for(
        [&] {
            auto saved = core::parse_json(test::read_file(w.data_dir() / "settings.json"));
            return saved && (*saved)["desktopTovel"] == core::Json{{"onDesktop", true},
                                                                   {"spot",
                                                                    {{"x", double(settled.first)},
                                                                     {"y", double(settled.second)},
                                                                     {"space", "screen"}}}};
        },
        10s))
        << test::read_file(w.data_dir() / "settings.json");

    // A full-screen window of another program on the island's monitor (R) hides
    // it; it comes back in its place when that window leaves full screen.
    const platform::WindowHandle game = other.window("game", kRightX + 100, 100, 400, 300);
    ASSERT_TRUE(wait_for(
        [&] {
            XWindowAttributes a{};
            return XGetWindowAttributes(other.display(), game, &a) && a.map_state == IsViewable;
        },
        10s));
    ASSERT_TRUE(sh("wmctrl -i -r " + std::to_string(game) + " -b add,fullscreen"));
    ASSERT_TRUE(sh("xdotool windowactivate --sync " + std::to_string(game)));
    EXPECT_TRUE(wait_for([&] { return !companion.viewable(); }, 10s));
    ASSERT_TRUE(sh("wmctrl -i -r " + std::to_string(game) + " -b remove,fullscreen"));
    EXPECT_TRUE(wait_for([&] { return companion.viewable(); }, 10s));
    EXPECT_TRUE(wait_for([&] { return companion.place() == settled; }, 10s)) << where(companion);
    const auto log = w.log();
    EXPECT_EQ(std::ranges::count(log, "fullscreen: on"), 1) << testing::PrintToString(log);
    EXPECT_EQ(std::ranges::count(log, "fullscreen: off"), 1);
    sh("xdotool windowclose " + std::to_string(game));

    // Fly-home: back along the eased line to the home point, then parked.
    companion.start();
    ASSERT_EQ(command("desktop_tovel_fly_home", {{"forget", false}}), true);
    ASSERT_TRUE(wait_for([&] { return parked(companion.place()); }, 10s)) << where(companion);
    auto back = companion.stop();
    ASSERT_FALSE(back.empty());
    while (!back.empty() && parked(back.back())) back.pop_back();
    ASSERT_FALSE(back.empty());
    const Point home_again = back.back();  // where the island is now
    EXPECT_EQ(home_again.second, 0);
    EXPECT_GE(home_again.first + 60, kRightX);
    EXPECT_GE(follows(back, planned(settled, home_again, 28, ease_in_out_cubic)), 10) << text(back);
    EXPECT_EQ(command("desktop_tovel_info"), (core::Json{{"mode", "poll"}, {"onDesktop", true}}));

    // A pick-up: out of the island under the pointer, carried while the
    // button is held, let go on L inside the margins and saved where it is.
    const Point grip{home.first, 40};  // beside the home point, on screen
    ASSERT_TRUE(
        pointer("mousemove " + std::to_string(grip.first) + " " + std::to_string(grip.second)));
    ASSERT_TRUE(pointer("mousedown 1"));
    ASSERT_EQ(command("desktop_tovel_pick_up", {{"x", 0.0}, {"y", 0.0}}), true);
    EXPECT_TRUE(wait_for(
        [&] { return companion.place() == Point(grip.first - 60, grip.second - 60); }, 10s))
        << where(companion);
    ASSERT_TRUE(pointer("mousemove 700 500"));
    EXPECT_TRUE(wait_for([&] { return companion.place() == Point(640, 440); }, 10s))
        << where(companion);
    ASSERT_TRUE(pointer("mouseup 1"));
    EXPECT_TRUE(wait_for(
        [&] {
            auto saved = core::parse_json(test::read_file(w.data_dir() / "settings.json"));
            return saved && (*saved)["desktopTovel"]["spot"] ==
                                core::Json{{"x", 640.0}, {"y", 440.0}, {"space", "screen"}};
        },
        10s))
        << test::read_file(w.data_dir() / "settings.json");
    EXPECT_EQ(companion.place(), Point(640, 440));

    sh("xdotool windowclose " + std::to_string(below));
    EXPECT_EQ(w.quit(), 0);
    EXPECT_TRUE(w.sanitizer_reports().empty()) << testing::PrintToString(w.sanitizer_reports());
}

}  // namespace
}  // namespace tovel
