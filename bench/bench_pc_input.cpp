// The PC actions' keyboard and window listing on a real X server (run under
// scripts/with-display, which brings openbox):
// - pc_type of 1,000 characters into a window of the benchmark's own: the
//   wall time against the floor of 6 ms a unit the sender keeps, and the
//   CPU time; beside `xdotool type` of the same text at its default pace;
// - list_top_windows over 50 managed windows.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "pc/keyboard.h"
#include "pc/windows.h"
#include "platform/desktop.h"
#include "platform/idle.h"
#include "platform/input.h"
#include "platform/top_windows.h"

namespace {

using namespace tovel;

constexpr int kChars = 1000;

std::string text_of(int n) {
    std::string out;
    const std::string_view line = "O rato roeu a roupa do rei de Roma. ";
    while (static_cast<int>(out.size()) < n) out += line;
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// The real desktop, or the reason there is none.
struct RealDesk {
    std::string error;
    std::unique_ptr<platform::TopWindows> windows;
    std::unique_ptr<platform::Desktop> desktop;
    std::unique_ptr<platform::KeySender> sender;
    std::unique_ptr<platform::Idle> idle;
    pc::InputState state;
    std::unique_ptr<pc::InputDesk> desk;
    RealDesk() {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) {
            error = "no display (run under scripts/with-display)";
            return;
        }
        auto w = platform::system_top_windows();
        auto d = platform::system_desktop();
        auto k = platform::system_key_sender();
        if (!w || !d || !k) {
            error = "the display has no window manager or test extension";
            return;
        }
        windows = std::move(*w), desktop = std::move(*d), sender = std::move(*k);
        idle = platform::system_idle();
        desk = std::make_unique<pc::InputDesk>(
            pc::InputDesk{*windows, *desktop, *sender, *idle, pc::real_sleep(),
                          static_cast<std::uint32_t>(::getpid()), state});
    }
};

// Top-level windows of the benchmark's own connection, mapped and managed;
// their key presses are read and dropped.
struct OwnWindows {
    Display* d = XOpenDisplay(nullptr);
    std::vector<Window> windows;
    explicit OwnWindows(int count) {
        if (!d) return;
        for (int k = 0; k < count; ++k) {
            Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 20 + k * 7, 20 + k * 5, 200,
                                           120, 0, 0, 0x406080);
            XStoreName(d, w, ("bench window " + std::to_string(k)).c_str());
            XSelectInput(d, w, KeyPressMask);
            XMapWindow(d, w);
            windows.push_back(w);
        }
        XSync(d, False);
    }
    ~OwnWindows() {
        if (d) XCloseDisplay(d);
    }
    void drain() {
        while (d && XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
        }
    }
};

// Waits (up to 10 s) until the window manager lists `count` windows more than `before`.
bool managed(pc::InputDesk& desk, std::size_t want) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pc::list_top_windows(desk).size() < want) {
        if (std::chrono::steady_clock::now() > until) return false;
        poll(nullptr, 0, 20);
    }
    return true;
}

void BM_PcType1000Characters(benchmark::State& state) {
    RealDesk real;
    if (!real.error.empty()) return state.SkipWithError(real.error.c_str());
    OwnWindows own(1);
    if (own.windows.empty() || !managed(*real.desk, 1))
        return state.SkipWithError("the window was not managed");
    const std::string text = text_of(kChars);
    for (auto _ : state) {
        own.drain();
        auto typed = pc::pc_type(*real.desk, text, own.windows[0], std::nullopt, false);
        if (!typed) return state.SkipWithError(typed.error().c_str());
    }
    own.drain();
    state.counters["floor_s"] = kChars * 0.006;
    state.counters["chars"] = kChars;
}
BENCHMARK(BM_PcType1000Characters)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_XdotoolType1000Characters(benchmark::State& state) {
    RealDesk real;
    if (!real.error.empty()) return state.SkipWithError(real.error.c_str());
    OwnWindows own(1);
    if (own.windows.empty() || !managed(*real.desk, 1))
        return state.SkipWithError("the window was not managed");
    const std::string command =
        "xdotool type --window " + std::to_string(own.windows[0]) + " '" + text_of(kChars) + "'";
    for (auto _ : state) {
        own.drain();
        if (std::system(command.c_str()) != 0) return state.SkipWithError("xdotool failed");
    }
    own.drain();
}
BENCHMARK(BM_XdotoolType1000Characters)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

void BM_ListTopWindows50(benchmark::State& state) {
    RealDesk real;
    if (!real.error.empty()) return state.SkipWithError(real.error.c_str());
    OwnWindows own(50);
    if (own.windows.size() != 50 || !managed(*real.desk, 50))
        return state.SkipWithError("the windows were not managed");
    std::size_t listed = 0;
    for (auto _ : state) {
        auto list = pc::list_top_windows(*real.desk);
        listed = list.size();
        benchmark::DoNotOptimize(list);
    }
    state.counters["windows"] = static_cast<double>(listed);
}
BENCHMARK(BM_ListTopWindows50)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
