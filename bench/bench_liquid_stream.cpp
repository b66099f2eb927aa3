// The liquid glass's pictures into a page of the program's own shell, the two
// ways the pages get them: the capture stream through the page's shared-buffer
// receiver (the shell announces each frame, the page fetches its bytes once),
// two frames in flight as the stream thread keeps them, beside the page polling
// liquid_grab with two calls in flight. The same ready-made frames go both
// ways, so only the way differs. Counters: frames per second, the shell's main
// thread's processor time per frame, and that of all the program's processes
// (this one and its web processes). Then the real stream over a still screen
// (the card capture on the X server): the processes' processor share while
// nothing changes. And 10,000 frames through the receiver: the memory (PSS) of
// the processes before and after, and what the shell and the page still hold.
// The page is the engine test page of the front end's test build on disk
// (app/web/dist-test, or the folder TOVEL_BENCH_TEST_DIST names). Needs an X
// display with a compositing manager (scripts/with-display).
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "glass/liquid.h"
#include "glass/liquid_dup.h"
#include "glass/liquid_stream.h"
#include "gtk_support.h"
#include "island/assets.h"
#include "island/config.h"
#include "platform/capture.h"
#include "platform/card_capture.h"
#include "shell/gtk/gtk_test_support.h"

namespace {

using namespace tovel;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// --- the program's processes ------------------------------------------------------------

pid_t parent_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    char state = 0;
    int ppid = -1;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) return -1;
    return ppid;
}

std::vector<pid_t> process_tree(pid_t root) {
    std::vector<std::pair<pid_t, pid_t>> all;
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            char* end = nullptr;
            long pid = std::strtol(e->d_name, &end, 10);
            if (*end == '\0' && pid > 0)
                all.emplace_back(static_cast<pid_t>(pid), parent_of(static_cast<pid_t>(pid)));
        }
        closedir(d);
    }
    std::vector<pid_t> tree{root};
    for (size_t i = 0; i < tree.size(); ++i)
        for (auto [pid, parent] : all)
            if (parent == tree[i]) tree.push_back(pid);
    return tree;
}

// User and system time of the process and its children below it, in seconds.
double tree_cpu_s() {
    double ticks = 0;
    for (pid_t pid : process_tree(::getpid())) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), {});
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string field;
        // Fields 3 to 15 of the line; utime and stime are 14 and 15.
        for (int i = 3; i <= 15 && rest >> field; ++i)
            if (i >= 14) ticks += std::atof(field.c_str());
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double tree_pss_mib() {
    long long kb = 0;
    for (pid_t pid : process_tree(::getpid())) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
        for (std::string line; std::getline(in, line);)
            if (line.rfind("Pss:", 0) == 0) kb += std::atoll(line.c_str() + 4);
    }
    return static_cast<double>(kb) / 1024;
}

double thread_cpu_s(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// --- the page ---------------------------------------------------------------------------

std::filesystem::path test_dist() {
    if (const char* dir = std::getenv("TOVEL_BENCH_TEST_DIST"); dir && *dir) return dir;
    return TOVEL_WEB_TEST_DIST;
}

shell::PageServer folder_server(std::filesystem::path root, std::string csp) {
    return [root = std::move(root), csp = std::move(csp)](std::string_view path) {
        shell::PageResponse r;
        std::ifstream in(root / std::filesystem::path(path).relative_path(), std::ios::binary);
        if (path.find("..") != std::string_view::npos || !in) {
            r.status = 404;
            r.content_type = "text/plain; charset=utf-8";
            r.body = "not found";
            return r;
        }
        std::ostringstream body;
        body << in.rdbuf();
        r.content_type = std::string(island::content_type(path));
        if (path.ends_with(".html")) r.headers.emplace_back("Content-Security-Policy", csp);
        r.body = std::move(body).str();
        return r;
    };
}

// A ready-made frame of the region: the header, then grey pixels.
std::vector<std::uint8_t> frame_of(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> bytes(20 + std::size_t{w} * h * 4, 0x80);
    std::memcpy(bytes.data(), &w, 4);
    std::memcpy(bytes.data() + 4, &h, 4);
    std::memset(bytes.data() + 8, 0, 12);
    return bytes;
}

// Answers tasks off the main thread, as the runtime's pool does.
class Worker {
  public:
    Worker() : thread_([this] { serve(); }) {}
    ~Worker() {
        {
            std::lock_guard lock(m_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    void run(std::function<void()> f) {
        std::lock_guard lock(m_);
        jobs_.push_back(std::move(f));
        cv_.notify_all();
    }

  private:
    void serve() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_);
                cv_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool stop_ = false;
    std::thread thread_;
};

// The shell, the engine test page in a window, and the page's receiver, which
// counts the frames it is handed and releases each at once.
struct Rig {
    island::AppContext context = island::build_app_context(island::embedded_assets());
    shell::test::RunningGtk gtk{folder_server(test_dist(), context.csp)};
    clockid_t main_clock{};
    std::function<void(core::Invocation, core::Responder)> on_call;
    std::string error;

    Rig() {
        if (!gtk.error.empty()) {
            error = gtk.error;
            return;
        }
        if (!std::filesystem::exists(test_dist() / "test-page.html")) {
            error = "the engine test page is not built (npm run build:test)";
            return;
        }
        gtk.shell->set_dispatcher([this](core::Invocation inv, core::Responder answer) {
            if (on_call) return on_call(std::move(inv), std::move(answer));
            answer(core::Json());
        });
        const pthread_t main = gtk.call([] { return pthread_self(); });
        pthread_getcpuclockid(main, &main_clock);
        shell::WindowSpec spec;
        spec.label = "island";
        spec.kind = shell::WindowKind::own;
        spec.url = "test-page.html";
        spec.x = 0, spec.y = 0, spec.width = 300, spec.height = 200;
        if (!gtk.call([&] { return gtk.shell->create_window(spec); }) ||
            !gtk.wait_loads("island", 1)) {
            error = "the page did not load";
            return;
        }
        auto ready = gtk.script("island", R"(
            if (document.readyState !== "complete")
              await new Promise((loaded) => addEventListener("load", loaded, { once: true }));
            const wv = window.engine.install_webview(window);
            window.__n = 0;
            window.__short = 0;
            wv.addEventListener("sharedbufferreceived", (e) => {
              const b = e.getBuffer();
              if (b.byteLength <= 20) window.__short++;
              window.__n++;
              wv.releaseBuffer(b);
            });
            window.__held = () => wv.held;
            return true;)");
        if (!ready || *ready != "true") error = ready ? *ready : ready.error();
    }
    double page_number(const std::string& expression) {
        auto r = gtk.script("island", "return " + expression + ";");
        return r ? std::atof(r->c_str()) : -1;
    }
    std::size_t shell_held() {
        return gtk.call([&] { return gtk.shell->held_shared_buffers("island"); });
    }
};

std::shared_ptr<void> share_of(const std::shared_ptr<liquid::InFlight>& flight) {
    flight->count.fetch_add(1);
    return std::shared_ptr<void>(nullptr, [flight](void*) {
        {
            std::lock_guard lock(flight->mutex);
            flight->count.fetch_sub(1);
        }
        flight->fell.notify_all();
    });
}

// Posts `count` frames through the receiver, at most two in flight, and waits
// until the page has them all; false when it did not get there.
bool stream_frames(Rig& rig, liquid::StreamPort& port, const std::vector<std::uint8_t>& frame,
                   int count) {
    auto flight = std::make_shared<liquid::InFlight>();
    const double before = rig.page_number("window.__n");
    const std::string data = liquid::stream_additional_data(0, 0, 100, 100);
    for (int i = 0; i < count; ++i) {
        std::unique_lock lock(flight->mutex);
        if (!flight->fell.wait_for(lock, 10s, [&] { return flight->count.load() < 2; }))
            return false;
        lock.unlock();
        // The grab's own copy of the picture, as each grab makes one.
        if (!port.post("island", liquid::StreamFrame{frame, data, share_of(flight)})) return false;
    }
    std::unique_lock lock(flight->mutex);
    if (!flight->fell.wait_for(lock, 10s, [&] { return flight->count.load() == 0; })) return false;
    lock.unlock();
    for (const auto until = Clock::now() + 10s; Clock::now() < until;) {
        if (rig.page_number("window.__n") >= before + count) return true;
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

struct Costs {
    double seconds, main_s, all_s;
};

template <class F>
Costs measure(Rig& rig, F run) {
    const double main0 = thread_cpu_s(rig.main_clock), all0 = tree_cpu_s();
    const auto start = Clock::now();
    run();
    return {std::chrono::duration<double>(Clock::now() - start).count(),
            thread_cpu_s(rig.main_clock) - main0, tree_cpu_s() - all0};
}

void report(benchmark::State& state, const Costs& c, int frames) {
    state.counters["fps"] = frames / c.seconds;
    state.counters["main_us_per_frame"] = c.main_s * 1e6 / frames;
    state.counters["all_processes_us_per_frame"] = c.all_s * 1e6 / frames;
}

bool have_display(benchmark::State& state) {
    const char* display = std::getenv("DISPLAY");
    if (display && *display) return true;
    state.SkipWithError("no display (run under scripts/with-display)");
    return false;
}

// Arguments: width, height, frames.
void BM_StreamThroughTheReceiver(benchmark::State& state) {
    if (!have_display(state)) return;
    Rig rig;
    if (!rig.error.empty()) return state.SkipWithError(rig.error.c_str());
    std::mutex m;
    std::string failed;
    auto port = liquid::shell_stream_port(*rig.gtk.shell, [&](std::string_view line) {
        std::lock_guard lock(m);
        if (failed.empty()) failed = line;
    });
    if (!port.supported("island")) return state.SkipWithError("the page has no receiver");
    const auto frame = frame_of(static_cast<std::uint32_t>(state.range(0)),
                                static_cast<std::uint32_t>(state.range(1)));
    const int frames = static_cast<int>(state.range(2));
    if (!stream_frames(rig, port, frame, 20))
        return state.SkipWithError("the page did not take the frames");
    Costs c{};
    for (auto _ : state) {
        bool ok = false;
        c = measure(rig, [&] { ok = stream_frames(rig, port, frame, frames); });
        std::lock_guard lock(m);
        if (!ok)
            return state.SkipWithError(("the page did not take the frames: " + failed).c_str());
    }
    report(state, c, frames);
    state.counters["short_frames"] = rig.page_number("window.__short");
}
BENCHMARK(BM_StreamThroughTheReceiver)
    ->Args({932, 400, 600})
    ->Args({1920, 1080, 200})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The page asks liquid_grab, two calls in flight, each answered off the main thread.
void BM_PollingLiquidGrab(benchmark::State& state) {
    if (!have_display(state)) return;
    Rig rig;
    if (!rig.error.empty()) return state.SkipWithError(rig.error.c_str());
    const auto w = state.range(0), h = state.range(1);
    const auto frame = frame_of(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    Worker worker;
    rig.on_call = [&](core::Invocation inv, core::Responder answer) {
        if (inv.command != "liquid_grab") return answer(core::Json());
        worker.run([&frame, answer = std::move(answer)] { answer(core::Json::binary(frame)); });
    };
    const int frames = static_cast<int>(state.range(2));
    auto poll = [&](int count) {
        auto took = rig.gtk.script(
            "island", "const args = new TextEncoder().encode(JSON.stringify({ x: 0, y: 0, w: " +
                          std::to_string(w) + ", h: " + std::to_string(h) +
                          ", fresh: false }));\n"
                          "let asked = 0, short = 0;\n"
                          "const lane = async () => { while (asked < " +
                          std::to_string(count) +
                          ") { asked++; const b = await "
                          "window.__TOVEL_INTERNALS__.invokeRaw('liquid_grab', args, "
                          "{ 'tovel-args': 'json' }); if (b.byteLength <= 20) short++; } };\n"
                          "await Promise.all([lane(), lane()]);\nreturn short;");
        return took && *took == "0";
    };
    if (!poll(20)) return state.SkipWithError("the page's grabs failed");
    Costs c{};
    for (auto _ : state) {
        bool ok = false;
        c = measure(rig, [&] { ok = poll(frames); });
        if (!ok) return state.SkipWithError("the page's grabs failed");
    }
    report(state, c, frames);
}
BENCHMARK(BM_PollingLiquidGrab)
    ->Args({932, 400, 600})
    ->Args({1920, 1080, 200})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

bool compositing(Display* d) {
    return XGetSelectionOwner(d, XInternAtom(d, "_NET_WM_CM_S0", False)) != None;
}

// The real stream, card capture on the X server, over a region of a still
// screen for 5 s after its first picture: the processes' share of one core.
void BM_StreamOverAStillScreen(benchmark::State& state) {
    if (!have_display(state)) return;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return state.SkipWithError("no X display");
    const bool composited = compositing(d);
    XCloseDisplay(d);
    if (!composited) return state.SkipWithError("no compositing manager");
    auto screen = platform::system_capture();
    auto source = platform::system_card_source({}, *screen);
    liquid::CardSession card({*source, [] { return false; }, {}});
    liquid::FrameGrab grab({*screen, card, {}});
    Rig rig;
    if (!rig.error.empty()) return state.SkipWithError(rig.error.c_str());
    liquid::CaptureStream stream(
        liquid::StreamParts{grab, card, liquid::shell_stream_port(*rig.gtk.shell, {}), {}, {}});
    auto rows = liquid::stream_command_rows(stream, *rig.gtk.shell);
    Worker worker;
    rig.on_call = [&](core::Invocation inv, core::Responder answer) {
        if (inv.command != "liquid_stream") return answer(core::Json());
        worker.run([&rows, inv = std::move(inv), answer = std::move(answer)] {
            rows[0].handler(inv, answer);
        });
    };
    std::this_thread::sleep_for(5s);  // the page's own start settles first
    auto asked = rig.gtk.script("island",
                                "return await window.engine.NativeApi.liquidStream({ x: 400, y: "
                                "100, w: 932, h: 400 }, 0, true);");
    if (!asked || *asked != "true") return state.SkipWithError("the stream was refused");
    for (const auto until = Clock::now() + 10s;
         Clock::now() < until && rig.page_number("window.__n") < 1;)
        std::this_thread::sleep_for(10ms);
    if (rig.page_number("window.__n") < 1) return state.SkipWithError("no first picture");
    std::this_thread::sleep_for(500ms);  // the first picture's paint settles
    const double frames0 = rig.page_number("window.__n");
    Costs c{};
    for (auto _ : state) c = measure(rig, [] { std::this_thread::sleep_for(5s); });
    state.counters["frames_while_still"] = rig.page_number("window.__n") - frames0;
    (void)rig.gtk.script("island",
                         "return await window.engine.NativeApi.liquidStream(null, 0, false);");
    // The same processes with the stream stopped, as the yardstick.
    const Costs idle = measure(rig, [] { std::this_thread::sleep_for(5s); });
    state.counters["all_processes_core_share"] = c.all_s / c.seconds;
    state.counters["main_core_share"] = c.main_s / c.seconds;
    state.counters["all_processes_core_share_stopped"] = idle.all_s / idle.seconds;
    state.counters["main_core_share_stopped"] = idle.main_s / idle.seconds;
}
BENCHMARK(BM_StreamOverAStillScreen)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// 10,000 frames of the island's 932 x 400 through the receiver: the memory
// before and after, and what is still held once they are all handed over.
void BM_MemoryOverTenThousandFrames(benchmark::State& state) {
    if (!have_display(state)) return;
    Rig rig;
    if (!rig.error.empty()) return state.SkipWithError(rig.error.c_str());
    auto port = liquid::shell_stream_port(*rig.gtk.shell, {});
    if (!port.supported("island")) return state.SkipWithError("the page has no receiver");
    const auto frame = frame_of(932, 400);
    if (!stream_frames(rig, port, frame, 100))
        return state.SkipWithError("the page did not take the frames");
    const double before = tree_pss_mib();
    double halfway = 0;
    Costs c{};
    for (auto _ : state) {
        bool ok = false;
        c = measure(rig, [&] {
            ok = stream_frames(rig, port, frame, 5'000);
            halfway = tree_pss_mib();
            ok = ok && stream_frames(rig, port, frame, 5'000);
        });
        if (!ok) return state.SkipWithError("the page did not take the frames");
    }
    const double after = tree_pss_mib();
    std::this_thread::sleep_for(5s);  // the page's collector has had its turn
    state.counters["pss_before_mib"] = before;
    state.counters["pss_after_5000_mib"] = halfway;
    state.counters["pss_after_mib"] = after;
    state.counters["pss_5s_later_mib"] = tree_pss_mib();
    state.counters["fps"] = 10'000 / c.seconds;
    state.counters["shell_held"] = static_cast<double>(rig.shell_held());
    state.counters["page_held"] = rig.page_number("window.__held()");
}
BENCHMARK(BM_MemoryOverTenThousandFrames)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return tovel::bench::run_benchmarks_beside_gtk(argc, argv); }
