// The capture of pc_shot, stage by stage, on roots of 1920 × 1080 and
// 3840 × 2160: reading the screen, the box shrink to 1366 wide, the PNG and the
// base64, and the whole take_shot, each with its peak memory above what the
// process held before. The screen is a real X root on an Xvfb of the bench's
// own with a compositing manager (xcompmgr), holding 40 windows and a
// program's island with its glass behind it; "on" marks those two as kept out
// of captures, so the parts they cover are composed again from the other
// windows. The yardstick is ImageMagick's `import -window root` of the same
// root. Without Xvfb or xcompmgr the X cases are skipped.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/base64.h"
#include "island/app_icon.h"
#include "pc/screen.h"
#include "platform/capture.h"
#include "platform/fake/capture.h"
#include "platform/fake/desktop.h"
#include "process_support.h"

namespace {

using namespace tovel;
using namespace std::chrono_literals;

std::uint64_t status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field)) return std::stoull(line.substr(std::string(field).size()));
    return 0;
}

// The memory one call takes above what the process held before, at its peak.
template <class F>
double peak_extra_mib(F call) {
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from now
    const std::uint64_t before = status_kib("VmRSS:");
    call();
    const std::uint64_t peak = status_kib("VmHWM:");
    return peak > before ? static_cast<double>(peak - before) / 1024.0 : 0.0;
}

// An Xvfb of the given size with xcompmgr, and the windows the bench paints on it.
class Screen {
  public:
    Screen(int width, int height) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        // Its notes on the display numbers it tried are not the bench's output.
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const std::string size = std::to_string(width) + "x" + std::to_string(height) + "x24";
        std::vector<std::string> argv{"Xvfb", "-displayfd", "3",         "-screen",
                                      "0",    size,         "-nolisten", "tcp"};
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawnp(&pid, "Xvfb", &actions, nullptr, args.data(), environ) == 0) xvfb_ = pid;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        const auto until = std::chrono::steady_clock::now() + 20s;
        char c = 0;
        while (xvfb_ > 0 && std::chrono::steady_clock::now() < until) {
            if (::poll(&p, 1, 200) <= 0) continue;
            if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        ::close(fds[0]);
        if (number.empty()) return;
        name = ":" + number;
        comp_ = bench::spawn({"xcompmgr", "-d", name});
        d_ = XOpenDisplay(name.c_str());
        if (!d_) return;
        const Atom manager = XInternAtom(d_, "_NET_WM_CM_S0", False);
        for (int i = 0; i < 200 && XGetSelectionOwner(d_, manager) == None; ++i)
            std::this_thread::sleep_for(50ms);
        if (XGetSelectionOwner(d_, manager) == None) return;
        paint(width, height);
        ready = true;
    }
    ~Screen() {
        if (d_) XCloseDisplay(d_);
        bench::end(comp_);
        bench::end(xvfb_);
    }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    std::string name;
    bool ready = false;
    std::vector<platform::WindowHandle> own;  // the island and its glass

  private:
    Window window(int x, int y, int w, int h, unsigned long pixel, int depth = 24,
                  Visual* visual = CopyFromParent, Colormap colormap = 0) {
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = pixel;
        a.border_pixel = 0;
        unsigned long mask = CWOverrideRedirect | CWBackPixel | CWBorderPixel;
        if (colormap) a.colormap = colormap, mask |= CWColormap;
        Window win = XCreateWindow(d_, DefaultRootWindow(d_), x, y, w, h, 0, depth, InputOutput,
                                   visual, mask, &a);
        XMapRaised(d_, win);
        return win;
    }
    // Bands of windows, so the PNG is not all one colour, then the glass and the island.
    void paint(int width, int height) {
        for (int i = 0; i < 40; ++i)
            window(i * 37 % width, i * 23 % height, width / 5, height / 4,
                   (static_cast<unsigned long>(i * 6) << 16) |
                       (static_cast<unsigned long>(255 - i * 5) << 8) | (i * 11));
        XVisualInfo argb{};
        if (XMatchVisualInfo(d_, DefaultScreen(d_), 32, TrueColor, &argb)) {
            const Colormap colormap =
                XCreateColormap(d_, DefaultRootWindow(d_), argb.visual, AllocNone);
            own.push_back(
                window(width / 2 - 330, 0, 660, 220, 0x38383838, 32, argb.visual, colormap));
        }
        own.push_back(window(width / 2 - 320, 0, 640, 200, 0x202020));
        XSync(d_, False);
        std::this_thread::sleep_for(300ms);  // the compositor paints them
    }

    int xvfb_ = -1, comp_ = -1;
    Display* d_ = nullptr;
};

// One screen a size, kept for the whole run.
Screen& screen_of(int width, int height) {
    static std::map<std::pair<int, int>, std::unique_ptr<Screen>> screens;
    auto& s = screens[{width, height}];
    if (!s) s = std::make_unique<Screen>(width, height);
    return *s;
}

struct Capture {
    std::shared_ptr<platform::CaptureExclusions> excluded =
        std::make_shared<platform::CaptureExclusions>();
    std::unique_ptr<platform::ScreenCapture> capture;
};

// The X reader of the screen of that size, with the program's windows marked or not.
std::optional<Capture> capture_of(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    Screen& screen = screen_of(width, height);
    if (!screen.ready) {
        state.SkipWithError("no Xvfb with xcompmgr");
        return std::nullopt;
    }
    Capture c;
    if (state.range(2))
        for (platform::WindowHandle w : screen.own) c.excluded->set(w, true);
    c.capture = platform::system_capture(screen.name, c.excluded);
    state.SetLabel(state.range(2) ? "exclusion on" : "exclusion off");
    // The island's own grey shows only while it is not left out.
    auto centre = c.capture->grab_screen_rect(width / 2, 100, 1, 1);
    if (!centre || (centre->rgba[0] == 0x20) != !state.range(2)) {
        state.SkipWithError("the island is not shown or left out as asked");
        return std::nullopt;
    }
    return c;
}

std::unique_ptr<platform::fake::FakeCapture> painted(int width, int height) {
    auto capture = std::make_unique<platform::fake::FakeCapture>(
        platform::Rect{0, 0, width, height}, platform::fake::Rgba{30, 60, 90, 255});
    for (int i = 0; i < 40; ++i)
        capture->set_window(
            static_cast<platform::WindowHandle>(i + 1),
            {i * 37 % width, i * 23 % height, i * 37 % width + width / 5,
             i * 23 % height + height / 4},
            {static_cast<std::uint8_t>(i * 6), static_cast<std::uint8_t>(255 - i * 5),
             static_cast<std::uint8_t>(i * 11), 255});
    return capture;
}

void BM_Capture(benchmark::State& state) {
    auto c = capture_of(state);
    if (!c) return;
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    for (auto _ : state)
        benchmark::DoNotOptimize(c->capture->grab_screen_rect(0, 0, width, height));
    state.counters["peak_MiB"] =
        peak_extra_mib([&] { (void)c->capture->grab_screen_rect(0, 0, width, height); });
}

void BM_Shrink(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    auto frame = painted(width, height)->grab_screen_rect(0, 0, width, height);
    const pc::ShotSize size = pc::shot_size(width, height);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            pc::shrink_box(frame->rgba, width, height, size.width, size.height));
    state.counters["peak_MiB"] = peak_extra_mib(
        [&] { (void)pc::shrink_box(frame->rgba, width, height, size.width, size.height); });
}

void BM_PngAndBase64(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    auto frame = painted(width, height)->grab_screen_rect(0, 0, width, height);
    const pc::ShotSize size = pc::shot_size(width, height);
    const auto shrunk = pc::shrink_box(frame->rgba, width, height, size.width, size.height);
    auto encode = [&] {
        auto png =
            island::encode_png(static_cast<int>(size.width), static_cast<int>(size.height), shrunk);
        return std::pair{png->size(), core::encode_base64(*png)};
    };
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto out = encode();
        bytes = out.first;
        benchmark::DoNotOptimize(out);
    }
    state.counters["png_bytes"] = static_cast<double>(bytes);
    state.counters["peak_MiB"] = peak_extra_mib([&] { (void)encode(); });
}

void BM_TakeShot(benchmark::State& state) {
    auto c = capture_of(state);
    if (!c) return;
    platform::fake::FakeDesktop desktop;
    platform::Monitor m;
    m.width = static_cast<int>(state.range(0)), m.height = static_cast<int>(state.range(1));
    m.primary = true;
    desktop.set_monitors(std::vector<platform::Monitor>{m});
    const pc::ScreenDesk desk{
        *c->capture, desktop, [] { return std::optional<platform::WindowHandle>(); },
        [](std::chrono::milliseconds) {},
        [](int w, int h,
           std::span<const std::uint8_t> rgba) -> std::expected<std::string, std::string> {
            if (auto png = island::encode_png(w, h, rgba)) return std::move(*png);
            return std::unexpected(std::string("api: the PNG encoder failed"));
        }};
    for (auto _ : state) benchmark::DoNotOptimize(pc::take_shot(desk));
    state.counters["peak_MiB"] = peak_extra_mib([&] { (void)pc::take_shot(desk); });
}

// ImageMagick reading the same root into a PNG file.
void BM_ImportRoot(benchmark::State& state) {
    Screen& screen = screen_of(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    if (!screen.ready) return state.SkipWithError("no Xvfb with xcompmgr");
    char dir[] = "/tmp/tovel-bench-shot-XXXXXX";
    if (!::mkdtemp(dir)) return state.SkipWithError("mkdtemp failed");
    const std::string file = std::string(dir) + "/root.png";
    for (auto _ : state) {
        const int pid = bench::spawn({"import", "-display", screen.name, "-window", "root", file});
        int status = 0;
        if (pid <= 0 || ::waitpid(pid, &status, 0) != pid || status != 0) {
            state.SkipWithError("import failed");
            break;
        }
    }
    ::unlink(file.c_str());
    ::rmdir(dir);
}

// Width, height, and whether the program's windows are kept out.
#define SIZES(on) ->Args({1920, 1080, on})->Args({3840, 2160, on})
#define ROOTS SIZES(0) SIZES(1)->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(BM_Capture) ROOTS;
BENCHMARK(BM_Shrink) SIZES(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngAndBase64) SIZES(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TakeShot) ROOTS;
BENCHMARK(BM_ImportRoot) SIZES(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
