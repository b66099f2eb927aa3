// The accessibility tree and the clipboard on a real desktop (run under
// scripts/with-display; the benchmark starts a D-Bus session and the
// accessibility bus of its own):
// - pc_uia_read of a GTK window with 2,000 buttons, the walk stopping at 900
//   elements, beside a python3-pyatspi walk of the same 900 (its walk alone,
//   timed inside the script);
// - a clipboard text set by one connection and read back through X by
//   another, small and large (in INCR chunks).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "pc/pc_uia.h"
#include "pc/windows.h"
#include "platform/clipboard.h"
#include "platform/desktop.h"
#include "platform/idle.h"
#include "platform/input.h"
#include "platform/top_windows.h"
#include "platform/uia.h"
#include "process_support.h"

namespace {

using namespace tovel;
using namespace std::chrono_literals;

constexpr const char* kTitle = "Muitos botões";

// The first line a command prints, or nothing.
std::string first_line(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[512];
        if (std::fgets(buf, sizeof buf, p)) out = buf;
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

struct World {
    std::string error;
    int bus = -1, launcher = -1, app = -1;
    std::unique_ptr<platform::TopWindows> windows;
    std::unique_ptr<platform::Desktop> desktop;
    std::unique_ptr<platform::KeySender> sender;
    std::unique_ptr<platform::Idle> idle;
    pc::InputState state;
    std::unique_ptr<pc::InputDesk> input;
    std::unique_ptr<platform::Accessibility> access;
    std::unique_ptr<pc::UiaDesk> desk;

    World() {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) {
            error = "no display (run under scripts/with-display)";
            return;
        }
        // "address,pid" of a session bus that forks itself away.
        const std::string line =
            first_line("dbus-daemon --session --fork --print-address=1 --print-pid=1 | paste -sd,");
        const auto comma = line.find(',');
        if (comma == std::string::npos) {
            error = "dbus-daemon did not start";
            return;
        }
        ::setenv("DBUS_SESSION_BUS_ADDRESS", line.substr(0, comma).c_str(), 1);
        bus = std::atoi(line.c_str() + comma + 1);
        launcher = bench::spawn({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"});
        if (std::system("gdbus wait --session --timeout 15 org.a11y.Bus") != 0) {
            error = "the accessibility bus did not come up";
            return;
        }
        app = bench::spawn({TOVEL_ACCESSIBLE_MANY_EXE, kTitle, "2000"});
        auto w = platform::system_top_windows();
        auto d = platform::system_desktop();
        auto k = platform::system_key_sender();
        if (!w || !d || !k || !(idle = platform::system_idle())) {
            error = "the display has no window manager or test extension";
            return;
        }
        windows = std::move(*w);
        desktop = std::move(*d);
        sender = std::move(*k);
        input = std::make_unique<pc::InputDesk>(
            pc::InputDesk{*windows, *desktop, *sender, *idle, pc::real_sleep(),
                          static_cast<std::uint32_t>(::getpid()), state});
        access = platform::system_accessibility();
        desk = std::make_unique<pc::UiaDesk>(pc::UiaDesk{*input, *access});
        for (int i = 0; i < 100; ++i) {
            auto outline = pc::pc_uia_read(*desk, kTitle);
            if (outline && outline->find("Botão 1\"") != std::string::npos) return;
            std::this_thread::sleep_for(200ms);
        }
        error = "the window's tree did not come up";
    }
    ~World() {
        bench::end(app);
        bench::end(launcher);
        if (bus > 0) ::kill(bus, SIGTERM);
    }
};

World& world() {
    static World w;
    return w;
}

void BM_UiaRead2000Buttons(benchmark::State& state) {
    World& w = world();
    if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
    std::size_t lines = 0;
    for (auto _ : state) {
        auto outline = pc::pc_uia_read(*w.desk, kTitle);
        if (!outline) return state.SkipWithError(outline.error().c_str());
        lines = static_cast<std::size_t>(std::count(outline->begin(), outline->end(), '\n'));
        benchmark::DoNotOptimize(outline);
    }
    state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_UiaRead2000Buttons)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PyatspiWalk900(benchmark::State& state) {
    World& w = world();
    if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
    const std::string command = "/usr/bin/python3 " TOVEL_BENCH_DIR "/pyatspi_walk.py " +
                                std::to_string(w.app) + " '" + kTitle + "'";
    for (auto _ : state) {
        const std::string out = first_line(command);
        const double seconds = std::atof(out.c_str());
        if (seconds <= 0) return state.SkipWithError(("pyatspi: " + out).c_str());
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_PyatspiWalk900)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_ClipboardSetAndReadBack(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) return state.SkipWithError("no display");
    auto owner = platform::system_clipboard();
    auto reader = platform::system_clipboard();
    if (!owner || !reader) return state.SkipWithError("no display");
    const std::string text(static_cast<std::size_t>(state.range(0)), 'a');
    for (auto _ : state) {
        if (!(*owner)->set_text(text)) return state.SkipWithError("set failed");
        auto back = (*reader)->read();
        if (!back || back->text.size() != text.size()) return state.SkipWithError("read failed");
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ClipboardSetAndReadBack)
    ->Arg(1024)
    ->Arg(4 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
