// From the launch to the first frame on the screen: tovel beside bare_view
// (one transparent web view whose page is one orange block), each started
// fresh (new data and cache folders: no shader or plugin caches, no page
// cache) and warm (the same folders again). The screen's top middle strip is
// polled every 5 ms until it shows the island's orange (tovel docks there) or
// the block's: good to a poll and one screen read. Runs alternate between the
// two so the machine's load weighs on both alike; the counters are medians.
// Needs a display with a window manager and a compositing manager.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "process_support.h"

namespace {

using namespace std::chrono_literals;
using tovel::bench::end;
using tovel::bench::spawn;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 3;
constexpr auto kDeadline = 30s;
constexpr int kStripWidth = 400, kStripHeight = 6;
constexpr int kOrangePixels = 40;

// The top middle of the screen shows orange: the island, or the bare view's block.
bool orange_shows(Display* d) {
    const int screen = DefaultScreen(d);
    const int x = (DisplayWidth(d, screen) - kStripWidth) / 2;
    XImage* image =
        XGetImage(d, RootWindow(d, screen), x, 0, kStripWidth, kStripHeight, AllPlanes, ZPixmap);
    if (!image) return false;
    int count = 0;
    for (int y = 0; y < kStripHeight; ++y)
        for (int i = 0; i < kStripWidth; ++i) {
            const unsigned long p = XGetPixel(image, i, y);
            const int r = static_cast<int>((p >> 16) & 0xff), g = static_cast<int>((p >> 8) & 0xff),
                      b = static_cast<int>(p & 0xff);
            if (r - b > 60 && r - g > 40) ++count;
        }
    XDestroyImage(image);
    return count >= kOrangePixels;
}

// Data and cache folders of one program's runs: fresh when new, warm when used again.
struct Folders {
    fs::path root;
    explicit Folders(const std::string& name)
        : root(fs::temp_directory_path() /
               ("tovel-bench-start-" + name + "-" + std::to_string(getpid()))) {
        fs::remove_all(root);
        for (const char* sub : {"local", "roaming/Tovel", "cache", "data", "config"})
            fs::create_directories(root / sub);
        fs::create_directories(root / "run");
        fs::permissions(root / "run", fs::perms::owner_all);
        std::ofstream(root / "roaming" / "Tovel" / "settings.json")
            << R"({"dockEdge": "top", "dockPos": 0.5})";
    }
    ~Folders() { fs::remove_all(root); }
    std::vector<std::string> env() const {
        return {"LOCALAPPDATA=" + (root / "local").string(),
                "APPDATA=" + (root / "roaming").string(),
                "XDG_RUNTIME_DIR=" + (root / "run").string(),
                "XDG_CACHE_HOME=" + (root / "cache").string(),
                "XDG_DATA_HOME=" + (root / "data").string(),
                "XDG_CONFIG_HOME=" + (root / "config").string(),
                "TOVEL_TEST_PIPE_ROOT=" + root.string()};
    }
};

// Milliseconds from the launch to the first orange frame; nothing when it never shows.
std::optional<double> first_frame(Display* d, const std::vector<std::string>& argv,
                                  const Folders& folders) {
    if (orange_shows(d)) return std::nullopt;  // something left over from before
    const auto start = Clock::now();
    const int pid = spawn(argv, folders.env());
    if (pid < 0) return std::nullopt;
    std::optional<double> ms;
    while (!ms && Clock::now() - start < kDeadline) {
        if (orange_shows(d))
            ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        else
            std::this_thread::sleep_for(5ms);
    }
    end(pid);
    // The window gone before the next launch.
    for (int i = 0; i < 100 && orange_shows(d); ++i) std::this_thread::sleep_for(20ms);
    return ms;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void BM_FirstFrame(benchmark::State& state) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        state.SkipWithError("no display (run under scripts/with-display)");
        return;
    }
    const std::vector<std::string> tovel{TOVEL_EXE};
    const int w = DisplayWidth(d, DefaultScreen(d));
    const std::vector<std::string> bare{
        TOVEL_BARE_VIEW_EXE, "--at", std::to_string(w / 2 - 200) + ",0,400x100", "--html",
        R"(<body style="margin:0"><div style="height:100px;background:#e07040"></div></body>)"};
    std::vector<double> fresh_tovel, warm_tovel, fresh_bare, warm_bare;
    for (auto _ : state) {
        for (int run = 0; run < kRuns; ++run) {
            Folders t("tovel"), b("bare");
            auto ft = first_frame(d, tovel, t);
            auto fb = first_frame(d, bare, b);
            auto wt = first_frame(d, tovel, t);
            auto wb = first_frame(d, bare, b);
            if (!ft || !fb || !wt || !wb) {
                state.SkipWithError("a first frame did not show within 30 s");
                XCloseDisplay(d);
                return;
            }
            fresh_tovel.push_back(*ft), fresh_bare.push_back(*fb), warm_tovel.push_back(*wt),
                warm_bare.push_back(*wb);
        }
        state.SetIterationTime(median(warm_tovel) / 1000);
    }
    state.counters["tovel_fresh_ms"] = median(fresh_tovel);
    state.counters["tovel_warm_ms"] = median(warm_tovel);
    state.counters["bare_fresh_ms"] = median(fresh_bare);
    state.counters["bare_warm_ms"] = median(warm_bare);
    state.counters["warm_ratio"] =
        median(warm_bare) > 0 ? median(warm_tovel) / median(warm_bare) : 0;
    state.counters["fresh_ratio"] =
        median(fresh_bare) > 0 ? median(fresh_tovel) / median(fresh_bare) : 0;
    XCloseDisplay(d);
}
BENCHMARK(BM_FirstFrame)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
