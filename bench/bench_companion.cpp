// What the desktop companion costs, in the program's own shell with its own
// companion page (tovel.html from the embedded asset table), driven by the
// same companion object, poll thread and flights as in the program, on the
// real X desktop; a small empty window labelled "island" at the top of the
// screen gives the home point. Figures are counters:
//   <phase>_cpu: percent of one core over this process and its web processes
//     for 10 s, with the companion home (parked, the poll thread waiting on
//     its gate), settled on the desktop after a fly-out with the pointer away,
//     and settled with the pointer moving over it (in and out of its circle);
//   <phase>_poll_cpu, <phase>_main_cpu: the poll thread's own share and the
//     main thread's (which answers the poll's window look-ups and moves);
//   flight_planned_ms (28 steps of 16 ms) against flight_done_ms (from the
//     fly-out's call to its answer), and the steps' mean and longest period.
// Needs a display with a window manager (make bench runs it under
// scripts/with-display); the machine's own load shows in the figures.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "companion/desktop.h"
#include "gtk_support.h"
#include "island/assets.h"
#include "island/config.h"
#include "island/topmost.h"
#include "island/window_state.h"
#include "platform/desktop.h"
#include "process_support.h"
#include "settings/store.h"
#include "shell/gtk/gtk_test_support.h"

namespace {

using namespace std::chrono_literals;
using namespace tovel;
namespace fs = std::filesystem;

constexpr auto kSpan = 10s;

// Clock ticks of user and system time from a /proc stat file.
long long ticks_in(const fs::path& stat) {
    std::ifstream in(stat);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) utime = std::stoll(f);
        if (i == 15) stime = std::stoll(f);
    }
    return utime + stime;
}

int parent_of(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string state;
    int ppid = 0;
    fields >> state >> ppid;
    return ppid;
}

// This process's and its web processes' ticks, per process.
std::map<int, long long> tree_ticks() {
    std::vector<std::pair<int, int>> all;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        all.emplace_back(std::stoi(name), parent_of(std::stoi(name)));
    }
    std::vector<int> tree{getpid()};
    for (size_t i = 0; i < tree.size(); ++i)
        for (auto [pid, parent] : all)
            if (parent == tree[i]) tree.push_back(pid);
    std::map<int, long long> out;
    for (int pid : tree) out[pid] = ticks_in("/proc/" + std::to_string(pid) + "/stat");
    return out;
}

// The ticks of this process's threads whose name starts so.
long long thread_ticks(const std::string& prefix) {
    long long sum = 0;
    for (const auto& t : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(t.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind(prefix, 0) == 0) sum += ticks_in(t.path() / "stat");
    }
    return sum;
}
long long main_thread_ticks() {
    return ticks_in("/proc/self/task/" + std::to_string(getpid()) + "/stat");
}

double percent(long long ticks, std::chrono::duration<double> span) {
    return 100.0 * static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK)) /
           span.count();
}

struct Figures {
    double all = 0, poll = 0, main = 0;
};

// CPU over the span: everything, the poll thread, the main thread.
Figures measure(std::chrono::seconds span) {
    auto before = tree_ticks();
    const long long poll0 = thread_ticks("tovel-desktop-p"), main0 = main_thread_ticks();
    const auto at = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(span);
    const auto took = std::chrono::steady_clock::now() - at;
    long long used = 0;
    for (auto [pid, ticks] : tree_ticks()) {
        auto was = before.find(pid);
        used += std::max(0LL, ticks - (was == before.end() ? 0 : was->second));
    }
    return {percent(used, took), percent(thread_ticks("tovel-desktop-p") - poll0, took),
            percent(main_thread_ticks() - main0, took)};
}

// Moves the pointer through the mascot's circle and back, by device-like
// steps, for the span, in a process of its own.
int move_across(int cx, int cy, std::chrono::seconds span) {
    std::vector<std::string> argv{"xdotool", "mousemove", std::to_string(cx - 40),
                                  std::to_string(cy)};
    const int steps = static_cast<int>(span / 10ms);
    for (int i = 0; i < steps; ++i) {
        const bool back = (i / 80) % 2 == 1;  // 80 px one way, 80 back
        for (const char* a : {"mousemove_relative", "--", back ? "-1" : "1", "0", "sleep", "0.01"})
            argv.push_back(a);
    }
    return bench::spawn(argv);
}

void put(benchmark::State& state, const std::string& phase, const Figures& f) {
    state.counters[phase + "_cpu"] = f.all;
    state.counters[phase + "_poll_cpu"] = f.poll;
    state.counters[phase + "_main_cpu"] = f.main;
}

void BM_Companion(benchmark::State& state) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        state.SkipWithError("no display (run under scripts/with-display)");
        return;
    }
    // The saved spot goes to folders of the benchmark's own.
    const fs::path work =
        fs::temp_directory_path() / ("tovel-bench-companion-" + std::to_string(getpid()));
    fs::create_directories(work);
    ::setenv("APPDATA", (work / "roaming").c_str(), 1);
    ::setenv("LOCALAPPDATA", (work / "local").c_str(), 1);
    auto made = platform::system_desktop();
    if (!made) {
        state.SkipWithError(made.error().c_str());
        return;
    }
    std::unique_ptr<platform::Desktop> desktop = std::move(*made);
    auto context = island::build_app_context(island::embedded_assets());
    for (auto _ : state) {
        shell::test::RunningGtk gtk(context.page_server());
        if (!gtk.error.empty()) {
            state.SkipWithError(gtk.error.c_str());
            break;
        }
        shell::WindowSpec island = context.windows.front();
        island.url =
            "island-stand-in.html";  // not carried: an empty answer, no page to cost anything
        island.x = 810, island.y = 0, island.width = 300, island.height = 40;
        settings::SettingsStore store{settings::default_settings()};
        std::mutex steps_mutex;
        std::vector<std::chrono::steady_clock::time_point> steps;
        auto companion = std::make_shared<companion::Companion>(
            companion::CompanionApp{*gtk.shell, *desktop, &store,
                                    [&](std::chrono::milliseconds period) {
                                        {
                                            std::lock_guard lock(steps_mutex);
                                            steps.push_back(std::chrono::steady_clock::now());
                                        }
                                        std::this_thread::sleep_for(period);
                                    },
                                    nullptr});
        const bool windows = gtk.call([&] {
            if (!gtk.shell->create_window(island) ||
                !gtk.shell->create_window(companion::window_spec()))
                return false;
            island::make_tool_window(*gtk.shell, *desktop, island::kCompanionLabel);
            return true;
        });
        if (!windows || !gtk.wait_loads(std::string(island::kCompanionLabel), 1)) {
            state.SkipWithError("the companion window did not load");
            break;
        }
        companion->set_mode(companion::DesktopMode::poll);
        companion->move(companion::kParked, companion::kParked);
        companion->place();
        auto poll = island::WindowThread::start(
            "desktop-poll", [companion](island::Pacer& pacer) { companion->run_poll(pacer); });
        if (!poll) {
            state.SkipWithError(poll.error().c_str());
            break;
        }
        (void)bench::spawn({"xdotool", "mousemove", "20", "20"});
        // The web processes' own start-up work runs on for seconds after the loads.
        std::this_thread::sleep_for(12s);
        put(state, "home", measure(kSpan));

        std::promise<bool> landed;
        const auto from = std::chrono::steady_clock::now();
        companion->fly_out([&landed](bool ok) { landed.set_value(ok); });
        auto answer = landed.get_future();
        if (answer.wait_for(20s) != std::future_status::ready || !answer.get()) {
            state.SkipWithError("the fly-out did not land");
            (*poll)->stop();
            break;
        }
        const double done_ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from)
                .count();
        {
            std::lock_guard lock(steps_mutex);
            double longest = 0, sum = 0;
            for (size_t i = 1; i < steps.size(); ++i) {
                const double ms =
                    std::chrono::duration<double, std::milli>(steps[i] - steps[i - 1]).count();
                longest = std::max(longest, ms);
                sum += ms;
            }
            state.counters["flight_steps"] = static_cast<double>(steps.size());
            state.counters["flight_planned_ms"] =
                companion::flight_steps(companion::kFlightMs) * 16.0;
            state.counters["flight_done_ms"] = done_ms;
            state.counters["flight_step_mean_ms"] =
                steps.size() > 1 ? sum / double(steps.size() - 1) : 0;
            state.counters["flight_step_max_ms"] = longest;
        }
        std::this_thread::sleep_for(1s);
        put(state, "settled", measure(kSpan));

        const companion::CompanionState s = companion->state();
        const int mover =
            move_across(static_cast<int>(s.x) + 60, static_cast<int>(s.y) + 60, kSpan + 1s);
        std::this_thread::sleep_for(500ms);
        put(state, "pointer_over", measure(kSpan));
        bench::end(mover);
        state.SetIterationTime(3.0 * std::chrono::duration<double>(kSpan).count());
        (*poll)->stop();
    }
    fs::remove_all(work);
}
BENCHMARK(BM_Companion)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) { return tovel::bench::run_benchmarks_beside_gtk(argc, argv); }
