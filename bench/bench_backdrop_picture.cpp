// The picture under a glass window, as the island's (932 × 400) and a whole
// screen's (1920 × 1080): one repaint from the change under it to the
// server's answer (the screen read without the program's windows, the upload,
// the blur on the server and the paint into the window), beside the screen
// read alone. Needs an X display with a compositing manager
// (scripts/with-display); without one both are skipped.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <cairo-xlib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "platform/capture.h"
#include "platform/x11/backdrop_picture.h"

namespace {

using namespace tovel;
using Clock = std::chrono::steady_clock;

void report(benchmark::State& state, std::vector<double>& ms) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

// A screen to blur (squares of two colours over all of it), an owner window
// standing for the island and the glass window below it, all unmanaged.
struct Scene {
    Display* d = XOpenDisplay(nullptr);
    Window pattern = 0, owner = 0, glass = 0;
    int width, height;

    Scene(int w, int h) : width(w), height(h) {
        if (!d || XGetSelectionOwner(d, XInternAtom(d, "_NET_WM_CM_S0", False)) == None) return;
        const Window root = DefaultRootWindow(d);
        XSetWindowAttributes a{};
        a.override_redirect = True;
        pattern = XCreateWindow(d, root, 0, 0, 1920, 1080, 0, CopyFromParent, InputOutput,
                                CopyFromParent, CWOverrideRedirect, &a);
        XMapWindow(d, pattern);
        XVisualInfo vi{};
        if (!XMatchVisualInfo(d, DefaultScreen(d), 32, TrueColor, &vi)) return;
        a.colormap = XCreateColormap(d, root, vi.visual, AllocNone);
        a.border_pixel = 0;
        glass = XCreateWindow(d, root, 0, 0, unsigned(w), unsigned(h), 0, 32, InputOutput,
                              vi.visual, CWOverrideRedirect | CWColormap | CWBorderPixel, &a);
        XMapWindow(d, glass);
        a.background_pixel = 0xff0000;
        owner = XCreateWindow(d, root, 0, 0, unsigned(w), unsigned(h), 0, CopyFromParent,
                              InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
        XMapWindow(d, owner);
        visual = vi.visual;
        draw(false);
    }
    ~Scene() {
        if (d) XCloseDisplay(d);
    }
    bool ready() const { return glass != 0; }
    void draw(bool swapped) {
        GC gc = XCreateGC(d, pattern, 0, nullptr);
        for (int y = 0; y < 1080; y += 64)
            for (int x = 0; x < 1920; x += 64) {
                XSetForeground(d, gc, ((x + y) / 64 % 2 == 0) != swapped ? 0x2050c0 : 0xf0d040);
                XFillRectangle(d, pattern, gc, x, y, 64, 64);
            }
        XFreeGC(d, gc);
        XSync(d, False);
    }
    Visual* visual = nullptr;
};

void BM_BackdropRepaint(benchmark::State& state) {
    Scene scene(int(state.range(0)), int(state.range(1)));
    if (!scene.ready()) return state.SkipWithError("no X display with a compositing manager");
    auto picture = platform::x11::BackdropPicture::create(
        scene.d, scene.glass,
        {{}, nullptr, std::make_shared<platform::x11::GlassWindows>(), {}, {}});
    if (!picture) return state.SkipWithError("no picture on this server");
    cairo_surface_t* surface =
        cairo_xlib_surface_create(scene.d, scene.glass, scene.visual, scene.width, scene.height);
    picture->place(scene.owner, 0, 0, std::uint32_t(scene.width), std::uint32_t(scene.height));
    std::vector<double> ms;
    bool swapped = false;
    auto later = Clock::now();
    for (auto _ : state) {
        state.PauseTiming();
        scene.draw(swapped = !swapped);
        while (XPending(scene.d) > 0) {
            XEvent e;
            XNextEvent(scene.d, &e);
            picture->on_event(e);
        }
        // The rate is not what is measured here.
        later += std::chrono::seconds(1);
        state.ResumeTiming();
        const auto start = Clock::now();
        // The damage of the drawing is what asks for the picture.
        const bool changed = picture->update(later);
        cairo_t* cr = cairo_create(surface);
        if (cairo_pattern_t* source = picture->source()) {
            cairo_set_source(cr, source);
            cairo_paint(cr);
        }
        cairo_set_source_rgba(cr, 1, 1, 1, 0.22);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        XSync(scene.d, False);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!changed) {
            state.SkipWithError("no new picture");
            break;
        }
    }
    cairo_surface_destroy(surface);
    picture.reset();
    report(state, ms);
}
BENCHMARK(BM_BackdropRepaint)->Args({932, 400})->Args({1920, 1080})->UseRealTime();

// The screen read alone, the program's windows left out as the picture leaves them.
void BM_BackdropScreenRead(benchmark::State& state) {
    Scene scene(int(state.range(0)), int(state.range(1)));
    if (!scene.ready()) return state.SkipWithError("no X display with a compositing manager");
    auto excluded = std::make_shared<platform::CaptureExclusions>();
    excluded->set(scene.glass, true);
    excluded->set(scene.owner, true);
    auto screen = platform::system_capture({}, excluded);
    const int margin = 36;
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto frame = screen->grab_screen_rect(0, 0, std::min(1920, scene.width + margin),
                                              std::min(1080, scene.height + margin));
        benchmark::DoNotOptimize(frame);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    report(state, ms);
}
BENCHMARK(BM_BackdropScreenRead)->Args({932, 400})->Args({1920, 1080})->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
