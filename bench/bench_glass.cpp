// The glass backdrop against a 16.7 ms frame: what set_glass_under with six
// shapes costs the main thread (reading the shapes, converting them, handing
// them to the slot), and what one job costs on the X server (six visuals, the
// window placed below its owner and painted, to the server's answer).
// Needs an X display (scripts/with-display); without one both are skipped.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "core/json.h"
#include "island/glass.h"
#include "platform/backdrop.h"

namespace {

using namespace tovel;
using Clock = std::chrono::steady_clock;

core::Json six_shapes(double shift) {
    core::Json list = core::Json::array();
    for (int i = 0; i < 6; ++i)
        list.push_back({{"x", 40 + 150 * i + shift}, {"y", 0}, {"w", 140}, {"h", 60 + i}, {"radii", {0, 0, 18, 18}},
                        {"m", {1, 0, 0, 1, 0, 0}}, {"origin", {70, 30}}});
    return list;
}

void report(benchmark::State& state, std::vector<double>& us) {
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    state.counters["frame_share_p99"] = us[std::min(us.size() - 1, us.size() * 99 / 100)] / 16700.0;
}

// An owner window of the bench's own, mapped.
struct Owner {
    Display* d = XOpenDisplay(nullptr);
    Window w = 0;
    Owner() {
        if (!d) return;
        w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1200, 400, 0, 0, 0);
        XMapWindow(d, w);
        XSync(d, False);
    }
    ~Owner() {
        if (d) XCloseDisplay(d);
    }
};

void BM_SetGlassUnderSixShapes(benchmark::State& state) {
    Owner owner;
    if (!owner.w) return state.SkipWithError("no X display");
    auto backdrops = platform::system_backdrops();
    island::Glass glass(*backdrops);
    const island::GlassOwner place{owner.w, 0, 0, 1200, 400, 1.25};
    const core::Json lists[2] = {six_shapes(0), six_shapes(1)};
    std::vector<double> us;
    std::size_t i = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto shapes = island::read_glass_shapes(lists[i++ % 2]);
        bool ok = shapes && glass.apply_glass_shapes(island::kIslandGlassSlot, place, *shapes);
        benchmark::DoNotOptimize(ok);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    report(state, us);
}
BENCHMARK(BM_SetGlassUnderSixShapes);

void BM_GlassJobOnTheXServer(benchmark::State& state) {
    Owner owner;
    if (!owner.w) return state.SkipWithError("no X display");
    auto backdrops = platform::system_backdrops();
    std::unique_ptr<platform::BackdropLoop> loop;
    std::shared_ptr<platform::BackdropQueue> queue;
    std::promise<void> ready;
    std::thread thread([&] {
        auto made = backdrops->create(0, [] {});
        if (made) {
            loop = std::move(*made);
            queue = loop->queue();
        }
        ready.set_value();
        if (loop) loop->run();
        loop.reset();
    });
    ready.get_future().wait();
    if (!queue) {
        thread.join();
        return state.SkipWithError("no glass window");
    }
    auto& window = loop->window();
    std::vector<island::BlurShape> shapes[2];
    for (int k = 0; k < 2; ++k) {
        const auto read = island::read_glass_shapes(six_shapes(k));
        for (const auto& s : *read) shapes[k].push_back(island::to_blur_shape(s, 1.25));
    }
    (void)queue->try_enqueue([&] {
        for (int v = 0; v < 6; ++v) (void)window.add_visual();
    });
    std::vector<double> us;
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& list = shapes[i++ % 2];
        std::promise<void> done;
        const auto start = Clock::now();
        (void)queue->try_enqueue([&] {
            for (std::size_t v = 0; v < list.size(); ++v) {
                platform::SpriteVisual sprite;
                const auto& b = list[v].v;
                sprite.visible = true;
                sprite.width = sprite.clip_width = b[6];
                sprite.height = sprite.clip_height = b[7];
                sprite.clip_radius = b[8];
                sprite.transform[0] = b[0], sprite.transform[1] = b[1], sprite.transform[4] = b[2];
                sprite.transform[5] = b[3], sprite.transform[12] = b[4], sprite.transform[13] = b[5];
                (void)window.update_visual(v, sprite);
            }
            (void)window.show_below(owner.w, 0, 0, 1200, 400);
        });
        // The next task runs after the paint; its round trip waits for the server.
        (void)queue->try_enqueue([&] {
            benchmark::DoNotOptimize(window.owner_shown(owner.w));
            done.set_value();
        });
        done.get_future().wait();
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    queue->quit();
    thread.join();
    report(state, us);
}
BENCHMARK(BM_GlassJobOnTheXServer);

}  // namespace

BENCHMARK_MAIN();
