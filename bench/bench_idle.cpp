// What the running program costs the machine: the CPU time of all of tovel's
// processes (the program and its web engine's processes) over 20 s at rest
// and over 20 s with the pointer moving, beside the same figures for the
// engine test page in a bare web view of the shell. Each figure is a counter,
// in percent of one core. Needs a display with a window manager (make bench
// runs it under scripts/with-display); the machine's own load shows in them.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "island/assets.h"

namespace tovel::island {
const AssetTable& test_build_assets();  // the front end with its test pages
}
#include "island/config.h"
#include "shell/gtk/gtk_test_support.h"
#include "gtk_support.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kSettle = 5s;    // after the first page: loads, first paints, start-up work
constexpr auto kMeasure = 20s;  // each figure

// Clock ticks of user and system time of one process, all its threads.
long long cpu_ticks(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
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

// The process and all its descendants.
std::vector<int> tree(int root) {
    std::vector<int> all{root};
    for (size_t i = 0; i < all.size(); ++i)
        for (const auto& e : fs::directory_iterator("/proc")) {
            const std::string name = e.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const int pid = std::stoi(name);
            if (parent_of(pid) == all[i]) all.push_back(pid);
        }
    return all;
}

int spawn(std::vector<std::string> argv, const std::vector<std::string>& env = {}) {
    std::vector<std::string> vars(env);
    for (char** e = environ; *e; ++e) vars.emplace_back(*e);
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    return posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), envp.data()) == 0 ? pid : -1;
}

void end(int pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(50ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Moves the pointer by device-like steps (XTest, as a mouse does) for the
// whole measurement, in a separate process whose own time does not count.
int move_pointer(std::chrono::seconds span) {
    std::vector<std::string> argv{"xdotool", "mousemove", "400", "300"};
    const int steps = static_cast<int>(span / 10ms);
    for (int i = 0; i < steps; ++i) {
        const bool back = (i / 100) % 2 == 1;  // a second one way, a second back
        for (const std::string& a :
             {std::string("mousemove_relative"), std::string("--"), std::string(back ? "-3" : "3"),
              std::string(back ? "-1" : "1"), std::string("sleep"), std::string("0.01")})
            argv.push_back(a);
    }
    return spawn(argv);
}

// Percent of one core used by the process tree of `root` over `span`.
double cpu_percent(int root, std::chrono::seconds span) {
    std::vector<std::pair<int, long long>> before;
    for (int pid : tree(root)) before.emplace_back(pid, cpu_ticks(pid));
    std::this_thread::sleep_for(span);
    long long used = 0;
    for (auto [pid, ticks] : before) used += std::max(0LL, cpu_ticks(pid) - ticks);
    return 100.0 * static_cast<double>(used) / static_cast<double>(sysconf(_SC_CLK_TCK)) /
           static_cast<double>(span.count());
}

double measure(benchmark::State& state, int root, bool moving) {
    int mover = moving ? move_pointer(kMeasure) : -1;
    double percent = cpu_percent(root, kMeasure);
    end(mover);
    state.SetIterationTime(static_cast<double>(kMeasure.count()));
    return percent;
}

bool have_display(benchmark::State& state) {
    const char* display = std::getenv("DISPLAY");
    if (display && *display) return true;
    state.SkipWithError("no display (run under scripts/with-display)");
    return false;
}

void BM_Tovel(benchmark::State& state, bool moving) {
    if (!have_display(state)) return;
    const fs::path work = fs::temp_directory_path() / ("tovel-bench-" + std::to_string(getpid()));
    fs::create_directories(work / "local");
    fs::create_directories(work / "roaming");
    fs::create_directories(work / "run");
    fs::permissions(work / "run", fs::perms::owner_all);
    const fs::path log = work / "local" / "br.haldenvoss.tovel" / "tovel.log";
    for (auto _ : state) {
        int pid = spawn({TOVEL_EXE}, {"LOCALAPPDATA=" + (work / "local").string(),
                                      "APPDATA=" + (work / "roaming").string(),
                                      "XDG_RUNTIME_DIR=" + (work / "run").string()});
        if (pid < 0) {
            state.SkipWithError("cannot start tovel");
            break;
        }
        bool started = false, ended = false;
        for (int i = 0; i < 400 && !started && !ended; ++i) {
            std::ifstream in(log);
            std::string text((std::istreambuf_iterator<char>(in)), {});
            started = text.find(" started ---") != std::string::npos;
            ended = !started && waitpid(pid, nullptr, WNOHANG) == pid;
            if (!started && !ended) std::this_thread::sleep_for(50ms);
        }
        if (!started) {
            // A copy that ends at once has handed over to one already running for this user.
            if (!ended) end(pid);
            state.SkipWithError(ended ? "tovel ended at once: another copy runs for this user"
                                      : "tovel did not start within 20 s");
            break;
        }
        std::this_thread::sleep_for(kSettle);
        state.counters["cpu_percent_of_a_core"] = measure(state, pid, moving);
        state.counters["processes"] = static_cast<double>(tree(pid).size());
        end(pid);
    }
    fs::remove_all(work);
}
BENCHMARK_CAPTURE(BM_Tovel, at_rest, false)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Tovel, pointer_moving, true)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// The engine test page alone in a window of the shell, in this process: what
// the web engine costs with nothing of the program around it.
void BM_BareView(benchmark::State& state, bool moving) {
    if (!have_display(state)) return;
    auto context = tovel::island::build_app_context(tovel::island::test_build_assets());
    if (!tovel::island::find_record(tovel::island::test_build_assets(), "/test-page.html")) {
        state.SkipWithError("the front-end build holds no test page");
        return;
    }
    for (auto _ : state) {
        tovel::shell::test::RunningGtk gtk(context.page_server());
        if (!gtk.error.empty()) {
            state.SkipWithError(gtk.error.c_str());
            break;
        }
        tovel::shell::WindowSpec spec;
        spec.label = "bare";
        spec.url = "test-page.html";
        spec.kind = tovel::shell::WindowKind::own;
        spec.width = 800;
        spec.height = 600;
        spec.x = 0;
        spec.y = 0;
        if (!gtk.call([&] { return gtk.shell->create_window(spec); }) ||
            !gtk.wait_loads("bare", 1)) {
            state.SkipWithError("the test page did not load");
            break;
        }
        std::this_thread::sleep_for(kSettle);
        state.counters["cpu_percent_of_a_core"] = measure(state, getpid(), moving);
        state.counters["processes"] = static_cast<double>(tree(getpid()).size());
    }
}
BENCHMARK_CAPTURE(BM_BareView, at_rest, false)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_BareView, pointer_moving, true)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) { return tovel::bench::run_benchmarks_beside_gtk(argc, argv); }
