// The capture of pc_shot, stage by stage, on roots of 1920 × 1080 and
// 3840 × 2160: reading the screen (the X reader on the display the bench runs
// on when it has that size, and the framebuffer double otherwise), the box
// shrink to 1366 wide, the PNG and the base64; and the whole take_shot. The
// yardstick is ImageMagick's `import -window root` of the same root, timed
// from the shell beside this run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/base64.h"
#include "island/app_icon.h"
#include "pc/screen.h"
#include "platform/capture.h"
#include "platform/fake/capture.h"
#include "platform/fake/desktop.h"

namespace {

using namespace tovel;

struct Root {
    int width, height;
};

// A busy picture, so the PNG is not all one colour: bands of windows.
std::unique_ptr<platform::fake::FakeCapture> painted(Root r) {
    auto capture = std::make_unique<platform::fake::FakeCapture>(
        platform::Rect{0, 0, r.width, r.height}, platform::fake::Rgba{30, 60, 90, 255});
    for (int i = 0; i < 40; ++i)
        capture->set_window(
            static_cast<platform::WindowHandle>(i + 1),
            {i * 37 % r.width, i * 23 % r.height, i * 37 % r.width + 400, i * 23 % r.height + 300},
            {static_cast<std::uint8_t>(i * 6), static_cast<std::uint8_t>(255 - i * 5),
             static_cast<std::uint8_t>(i * 11), 255});
    return capture;
}

std::unique_ptr<platform::ScreenCapture> screen_for(Root r, bool& real) {
    real = false;
    if (const char* d = std::getenv("DISPLAY"); d && *d) {
        auto x = platform::system_capture();
        if (auto s = x->virtual_screen();
            s && s->right - s->left == r.width && s->bottom - s->top == r.height) {
            real = true;
            return x;
        }
    }
    return painted(r);
}

void BM_Capture(benchmark::State& state) {
    const Root r{static_cast<int>(state.range(0)), static_cast<int>(state.range(1))};
    bool real = false;
    auto capture = screen_for(r, real);
    for (auto _ : state)
        benchmark::DoNotOptimize(capture->grab_screen_rect(0, 0, r.width, r.height));
    state.SetLabel(real ? "X root" : "framebuffer double");
}

void BM_Shrink(benchmark::State& state) {
    const Root r{static_cast<int>(state.range(0)), static_cast<int>(state.range(1))};
    auto frame = painted(r)->grab_screen_rect(0, 0, r.width, r.height);
    const pc::ShotSize size = pc::shot_size(r.width, r.height);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            pc::shrink_box(frame->rgba, r.width, r.height, size.width, size.height));
}

void BM_PngAndBase64(benchmark::State& state) {
    const Root r{static_cast<int>(state.range(0)), static_cast<int>(state.range(1))};
    auto frame = painted(r)->grab_screen_rect(0, 0, r.width, r.height);
    const pc::ShotSize size = pc::shot_size(r.width, r.height);
    const auto shrunk = pc::shrink_box(frame->rgba, r.width, r.height, size.width, size.height);
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto png =
            island::encode_png(static_cast<int>(size.width), static_cast<int>(size.height), shrunk);
        bytes = png->size();
        benchmark::DoNotOptimize(core::encode_base64(*png));
    }
    state.counters["png_bytes"] = static_cast<double>(bytes);
}

void BM_TakeShot(benchmark::State& state) {
    const Root r{static_cast<int>(state.range(0)), static_cast<int>(state.range(1))};
    bool real = false;
    auto capture = screen_for(r, real);
    platform::fake::FakeDesktop desktop;
    platform::Monitor m;
    m.width = r.width, m.height = r.height, m.primary = true;
    desktop.set_monitors(std::vector<platform::Monitor>{m});
    const pc::ScreenDesk desk{
        *capture, desktop, [] { return std::optional<platform::WindowHandle>(); },
        [](std::chrono::milliseconds) {},
        [](int w, int h,
           std::span<const std::uint8_t> rgba) -> std::expected<std::string, std::string> {
            if (auto png = island::encode_png(w, h, rgba)) return std::move(*png);
            return std::unexpected(std::string("api: the PNG encoder failed"));
        }};
    for (auto _ : state) benchmark::DoNotOptimize(pc::take_shot(desk));
    state.SetLabel(real ? "X root" : "framebuffer double");
}

#define ROOTS ->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)
BENCHMARK(BM_Capture) ROOTS;
BENCHMARK(BM_Shrink) ROOTS;
BENCHMARK(BM_PngAndBase64) ROOTS;
BENCHMARK(BM_TakeShot) ROOTS;

}  // namespace

BENCHMARK_MAIN();
