// The glass look's frame grab on a real X display: a whole frame of a region
// through the card capture (thumbnail made on the server, then the read) and
// through the direct read, for the island's 932 × 400 at scales 1 and 2 and a
// whole 1920 × 1080 screen; the one-byte reply of a still screen; a change
// under the region with the same pixels (the thumbnail alone); and ImageMagick's
// `import -window root` of the same region beside them. Counters: median and
// p99 in microseconds, and the bytes a grab moves over the X socket (reads
// through shared memory cross none).
// Needs an X display with a compositing manager (scripts/with-display).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "glass/liquid.h"
#include "glass/liquid_dup.h"
#include "platform/capture.h"
#include "platform/card_capture.h"

namespace {

using namespace tovel;
using Clock = std::chrono::steady_clock;

void report(benchmark::State& state, std::vector<double>& us) {
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    state.counters["fps_at_median"] = 1e6 / us[us.size() / 2];
}

bool compositing(Display* d) {
    return XGetSelectionOwner(d, XInternAtom(d, "_NET_WM_CM_S0", False)) != None;
}

// A test pattern under the region, so the reads carry real pixels.
struct Pattern {
    Display* d = XOpenDisplay(nullptr);
    Window w = 0;
    Pattern() {
        if (!d) return;
        XSetWindowAttributes a{};
        a.override_redirect = True;
        w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1920, 1080, 0, 0, 0x336699);
        XChangeWindowAttributes(d, w, CWOverrideRedirect, &a);
        XMapRaised(d, w);
        GC gc = XCreateGC(d, w, 0, nullptr);
        for (int i = 0; i < 64; ++i) {
            XSetForeground(d, gc, 0x010203ul * static_cast<unsigned long>(i * 4));
            XFillRectangle(d, w, gc, (i * 97) % 1800, (i * 53) % 1000, 120, 80);
        }
        XFreeGC(d, gc);
        XSync(d, False);
    }
    ~Pattern() {
        if (d) XCloseDisplay(d);
    }
};

struct Rig {
    Pattern pattern;
    std::unique_ptr<platform::ScreenCapture> screen = platform::system_capture();
    std::unique_ptr<platform::CardSource> source = platform::system_card_source({}, *screen);
    liquid::CardSession card{{*source, [] { return false; }, {}}};
    liquid::NoCardCapture none{"direct"};
    liquid::FrameGrab card_grab{{*screen, card, {}}};
    liquid::FrameGrab direct_grab{{*screen, none, {}}};

    bool ready(benchmark::State& state) {
        if (!pattern.w) return state.SkipWithError("no X display"), false;
        if (!compositing(pattern.d)) return state.SkipWithError("no compositing manager"), false;
        // The session's first frame.
        for (int i = 0; i < 200; ++i) {
            auto r = card.capture_card_frame("bench", 0, 0, 8, 8, true);
            if (r) return true;
            XSync(pattern.d, False);
        }
        state.SkipWithError("the card capture gave no frame");
        return false;
    }
};

std::uint32_t side(std::int64_t v) { return static_cast<std::uint32_t>(v); }

// Arguments: width, height, 1 for the card path.
void BM_WholeFrame(benchmark::State& state) {
    Rig rig;
    if (!rig.ready(state)) return;
    const auto w = side(state.range(0)), h = side(state.range(1));
    const bool card = state.range(2) == 1;
    liquid::FrameGrab& grab = card ? rig.card_grab : rig.direct_grab;
    std::vector<double> us;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto bytes = grab.grab_glass_frame("bench", 0, 0, w, h, true);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (!bytes || bytes->size() != 20 + std::size_t{w} * h * 4)
            return state.SkipWithError("no whole frame");
    }
    report(state, us);
    // The card path's thumbnail crosses the socket; the read goes through shared memory.
    state.counters["socket_bytes"] =
        card ? static_cast<double>(platform::thumb_side(w)) * platform::thumb_side(h) * 4 : 0;
}
BENCHMARK(BM_WholeFrame)
    ->Args({932, 400, 1})
    ->Args({932, 400, 0})
    ->Args({1864, 800, 1})
    ->Args({1864, 800, 0})
    ->Args({1920, 1080, 1})
    ->Args({1920, 1080, 0})
    ->Unit(benchmark::kMicrosecond);

// A still screen: the change test alone answers one byte.
void BM_NothingNew(benchmark::State& state) {
    Rig rig;
    if (!rig.ready(state)) return;
    const auto w = side(state.range(0)), h = side(state.range(1));
    (void)rig.card_grab.grab_glass_frame("bench", 0, 0, w, h, true);
    std::vector<double> us;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto bytes = rig.card_grab.grab_glass_frame("bench", 0, 0, w, h, false);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (!bytes || bytes->size() > 1) return state.SkipWithError("the screen moved");
    }
    report(state, us);
    state.counters["socket_bytes"] = 0;
}
BENCHMARK(BM_NothingNew)->Args({932, 400})->Args({1864, 800})->Unit(benchmark::kMicrosecond);

// Damage under the region with the same pixels: the thumbnail made on the
// server, compared, and no read.
void BM_ThumbnailOnly(benchmark::State& state) {
    Rig rig;
    if (!rig.ready(state)) return;
    const auto w = side(state.range(0)), h = side(state.range(1));
    (void)rig.card_grab.grab_glass_frame("bench", 0, 0, w, h, true);
    GC gc = XCreateGC(rig.pattern.d, rig.pattern.w, 0, nullptr);
    // The colour already there.
    XImage* spot = XGetImage(rig.pattern.d, rig.pattern.w, 1884, 1044, 1, 1, AllPlanes, ZPixmap);
    if (!spot) return state.SkipWithError("no pixel");
    XSetForeground(rig.pattern.d, gc, XGetPixel(spot, 0, 0));
    XDestroyImage(spot);
    std::vector<double> us;
    for (auto _ : state) {
        state.PauseTiming();
        // Paints the pattern's own colour where it already is, and waits for its damage.
        XFillRectangle(rig.pattern.d, rig.pattern.w, gc, 1884, 1044, 1, 1);
        XSync(rig.pattern.d, False);
        const auto signal = rig.card.frame_signal().load();
        for (int i = 0; i < 100 && rig.card.frame_signal().load() == signal; ++i)
            XSync(rig.pattern.d, False);
        state.ResumeTiming();
        const auto start = Clock::now();
        auto bytes = rig.card_grab.grab_glass_frame("bench", 0, 0, w, h, false);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (!bytes || bytes->size() > 1) return state.SkipWithError("the pixels changed");
    }
    XFreeGC(rig.pattern.d, gc);
    report(state, us);
    state.counters["socket_bytes"] =
        static_cast<double>(platform::thumb_side(w)) * platform::thumb_side(h) * 4;
}
BENCHMARK(BM_ThumbnailOnly)->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

// ImageMagick's grab of the same region, as an outside yardstick (a process each).
void BM_ImportWindowRoot(benchmark::State& state) {
    Pattern pattern;
    if (!pattern.w) return state.SkipWithError("no X display");
    const std::string command = "import -window root -crop " + std::to_string(state.range(0)) +
                                "x" + std::to_string(state.range(1)) +
                                "+0+0 rgba:/dev/null 2>/dev/null";
    std::vector<double> us;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (std::system(command.c_str()) != 0) return state.SkipWithError("import failed");
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    report(state, us);
}
BENCHMARK(BM_ImportWindowRoot)
    ->Args({932, 400})
    ->Args({1864, 800})
    ->Iterations(10)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
