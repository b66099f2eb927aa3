// What the running program costs the machine, beside the least a web page
// costs here (bare_view: one transparent window with a transparent web view on
// an empty page), both started side by side in the same run so the machine's
// load weighs on both alike. Figures are counters: CPU in percent of one core
// over all of each one's processes (the program and its web engine's), and
// PSS from /proc/PID/smaps_rollup summed over them, and the same among the pair
// alone (each page split among the mappings of it in the two programs only),
// which other web engines running on the machine do not move; one line a process.
//   rest: the island left alone with its idle acts on, for
//     TOVEL_BENCH_IDLE_MINUTES (30 by default), CPU minute by minute (printed)
//     and PSS at the end. In a test build TOVEL_BENCH_IDLE_SPEED=k plays the
//     idle schedule k times faster (acts keep their time), so half an hour of
//     schedule passes in 30/k minutes.
//   acts_off: one minute at rest with the idle acts switched off, from 25 s
//     after the start.
//   pointer_moving: 20 s with the pointer moving over the screen.
//   laptop_typing / laptop_thinking: 30 s while the coding agent works (a
//     prompt, and for typing a tool call after it, sent through tovel-hook),
//     so the mascot plays the laptop act; the idle acts are off.
//   BM_FeaturePage: no tovel; the bare view beside a second one showing what
//     the island's page asks of the engine at rest, without any of its script:
//     the built island's style sheets and fonts, about as many elements, its
//     three canvases drawn, a sound played and its audio context suspended,
//     dates and money formatted. The least the island's memory could be.
// Needs a display with a window manager (make bench runs it under
// scripts/with-display); the machine's own load shows in the figures.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "process_support.h"

namespace {

using namespace std::chrono_literals;
using tovel::bench::end;
using tovel::bench::spawn;
namespace fs = std::filesystem;

constexpr auto kSettle = 8s;  // after the start: loads, first paints, the greeting
// Rest is measured from here: on a loaded machine the start's work (the greeting,
// the views built ahead, the sounds) runs on well past kSettle.
constexpr auto kRestFrom = 25s;
constexpr auto kMinute = 60s;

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
    std::vector<std::pair<int, int>> all;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const int pid = std::stoi(name);
        all.emplace_back(pid, parent_of(pid));
    }
    std::vector<int> out{root};
    for (size_t i = 0; i < out.size(); ++i)
        for (auto [pid, parent] : all)
            if (parent == out[i]) out.push_back(pid);
    return out;
}

long long pss_kb(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Pss:", 0) == 0) return std::atoll(line.c_str() + 4);
    return 0;
}

double pss_mib(int root) {
    long long kb = 0;
    for (int pid : tree(root)) kb += pss_kb(pid);
    return static_cast<double>(kb) / 1024.0;
}

std::string name_of(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// The frame of each resident page of a process, one entry per mapping of it
// (from /proc/PID/pagemap, which shows frames to root only); nothing when the
// frames are hidden.
std::optional<std::vector<std::uint64_t>> frames_of(int pid) {
    const std::string dir = "/proc/" + std::to_string(pid);
    std::ifstream smaps(dir + "/smaps");
    const int pagemap = open((dir + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
    if (pagemap < 0) return std::nullopt;
    const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    std::vector<std::uint64_t> frames;
    std::vector<std::uint64_t> entries(16384);
    std::uint64_t start = 0, end = 0;
    bool special = false, hidden = false;
    for (std::string line; std::getline(smaps, line) && !hidden;) {
        if (std::sscanf(line.c_str(), "%" SCNx64 "-%" SCNx64, &start, &end) == 2) {
            // The kernel's own pages ([vvar], [vsyscall]) are nobody's.
            special = line.find("[vvar") != std::string::npos || line.find("[vsyscall]") != std::string::npos;
            continue;
        }
        if (special || line.rfind("Rss:", 0) != 0 || std::atoll(line.c_str() + 4) == 0) continue;
        for (std::uint64_t at = start / page; at < end / page && !hidden;) {
            const std::uint64_t n = std::min<std::uint64_t>(entries.size(), end / page - at);
            const ssize_t got = pread(pagemap, entries.data(), n * 8, static_cast<off_t>(at * 8));
            if (got <= 0) break;
            for (ssize_t i = 0; i < got / 8; ++i) {
                const std::uint64_t e = entries[static_cast<size_t>(i)];
                if (!(e >> 63 & 1)) continue;  // not present (or swapped)
                const std::uint64_t frame = e & ((1ULL << 55) - 1);
                if (frame == 0) hidden = true;
                frames.push_back(frame);
            }
            at += static_cast<std::uint64_t>(got / 8);
        }
    }
    close(pagemap);
    if (hidden) return std::nullopt;
    return frames;
}

// One process's memory as the pair alone shares it: each resident page split
// among the mappings of it in both programs' processes, so that other
// programs' web engines on the machine (which map the same library pages)
// do not move the figure as they come and go, as the kernel's PSS does.
struct Share {
    int pid = 0;
    std::string name;
    double pss_mib = 0;       // the kernel's
    double pair_pss_mib = 0;  // among the pair only
};

std::optional<std::vector<Share>> pair_shares(const std::vector<int>& pids) {
    std::vector<std::vector<std::uint64_t>> frames;
    std::unordered_map<std::uint64_t, std::uint32_t> mappings;
    for (int pid : pids) {
        auto f = frames_of(pid);
        if (!f) return std::nullopt;
        for (std::uint64_t frame : *f) ++mappings[frame];
        frames.push_back(std::move(*f));
    }
    const double page_mib = static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
    std::vector<Share> out;
    for (size_t i = 0; i < pids.size(); ++i) {
        Share s{pids[i], name_of(pids[i]), static_cast<double>(pss_kb(pids[i])) / 1024.0, 0};
        for (std::uint64_t frame : frames[i]) s.pair_pss_mib += page_mib / mappings[frame];
        out.push_back(std::move(s));
    }
    return out;
}

// The memory counters of both, and one line a process; the first is named `who`.
void count_memory(benchmark::State& state, int tovel, int bare, const std::string& who = "tovel") {
    const std::vector<int> tovel_tree = tree(tovel), bare_tree = tree(bare);
    state.counters[who + "_PSS_MiB"] = pss_mib(tovel);
    state.counters["bare_PSS_MiB"] = pss_mib(bare);
    state.counters["PSS_ratio"] =
        state.counters["bare_PSS_MiB"] > 0 ? state.counters[who + "_PSS_MiB"] / state.counters["bare_PSS_MiB"] : 0;
    std::vector<int> both(tovel_tree);
    both.insert(both.end(), bare_tree.begin(), bare_tree.end());
    auto shares = pair_shares(both);
    if (!shares) {
        std::printf("  (pages' frames hidden: no PSS among the pair; run as root)\n");
        return;
    }
    double sums[2] = {0, 0};
    for (size_t i = 0; i < shares->size(); ++i) {
        const Share& s = (*shares)[i];
        const bool of_tovel = i < tovel_tree.size();
        sums[of_tovel ? 0 : 1] += s.pair_pss_mib;
        std::printf("  %-12s %-16s PSS %6.1f MiB, among the pair %6.1f MiB\n",
                    of_tovel ? who.c_str() : "bare view", s.name.c_str(), s.pss_mib, s.pair_pss_mib);
    }
    std::fflush(stdout);
    state.counters[who + "_pair_PSS_MiB"] = sums[0];
    state.counters["bare_pair_PSS_MiB"] = sums[1];
    state.counters["pair_PSS_ratio"] = sums[1] > 0 ? sums[0] / sums[1] : 0;
}

// CPU ticks of a process tree, per process, so that one that ends or starts between two looks
// counts right.
std::map<int, long long> ticks_of(int root) {
    std::map<int, long long> out;
    for (int pid : tree(root)) out[pid] = cpu_ticks(pid);
    return out;
}

double percent_between(const std::map<int, long long>& before,
                       const std::map<int, long long>& after, std::chrono::duration<double> span) {
    long long used = 0;
    for (auto [pid, ticks] : after) {
        auto was = before.find(pid);
        used += std::max(0LL, ticks - (was == before.end() ? 0 : was->second));
    }
    return 100.0 * static_cast<double>(used) / static_cast<double>(sysconf(_SC_CLK_TCK)) /
           span.count();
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

int env_number(const char* name, int fallback) {
    const char* v = std::getenv(name);
    const int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : fallback;
}

// tovel on data folders of its own and the bare view, running side by side.
struct Pair {
    fs::path work;
    int tovel = -1;
    int bare = -1;
    std::string error;
    std::vector<std::string> env;

    explicit Pair(const std::string& settings_json) {
        work = fs::temp_directory_path() / ("tovel-bench-" + std::to_string(getpid()));
        fs::remove_all(work);
        fs::create_directories(work / "local");
        fs::create_directories(work / "roaming" / "Tovel");
        fs::create_directories(work / "run");
        fs::permissions(work / "run", fs::perms::owner_all);
        std::ofstream(work / "roaming" / "Tovel" / "settings.json") << settings_json;
        env = {
            "LOCALAPPDATA=" + (work / "local").string(), "APPDATA=" + (work / "roaming").string(),
            "XDG_RUNTIME_DIR=" + (work / "run").string(), "TOVEL_TEST_PIPE_ROOT=" + work.string(),
            // The page's storage too: a reminder or a pause kept by an earlier run would play at rest.
            "XDG_DATA_HOME=" + (work / "data").string()};
        if (const char* speed = std::getenv("TOVEL_BENCH_IDLE_SPEED"))
            env.push_back(std::string("TOVEL_TEST_IDLE_SPEED=") + speed);
        // The island at rest is a window of about this size (the desktop companion a
        // smaller one beside it, parked off the screen).
        bare = spawn({TOVEL_BARE_VIEW_EXE, "--at", "0,200,127x268"});
        tovel = spawn({TOVEL_EXE}, env);
        if (tovel < 0 || bare < 0) {
            error = "cannot start tovel or the bare view";
            return;
        }
        const fs::path log = work / "local" / "br.haldenvoss.tovel" / "tovel.log";
        bool started = false, ended = false;
        for (int i = 0; i < 400 && !started && !ended; ++i) {
            std::ifstream in(log);
            std::string text((std::istreambuf_iterator<char>(in)), {});
            started = text.find(" started ---") != std::string::npos;
            ended = !started && waitpid(tovel, nullptr, WNOHANG) == tovel;
            if (!started && !ended) std::this_thread::sleep_for(50ms);
        }
        if (ended) tovel = -1;
        // A copy that ends at once has handed over to one already running for this user.
        if (!started)
            error = ended ? "tovel ended at once: another copy runs for this user"
                          : "tovel did not start within 20 s";
    }
    ~Pair() {
        end(tovel);
        end(bare);
        fs::remove_all(work);
    }
};

bool have_display(benchmark::State& state) {
    const char* display = std::getenv("DISPLAY");
    if (display && *display) return true;
    state.SkipWithError("no display (run under scripts/with-display)");
    return false;
}

void BM_Rest(benchmark::State& state) {
    if (!have_display(state)) return;
    const int minutes = env_number("TOVEL_BENCH_IDLE_MINUTES", 30);
    const int speed = env_number("TOVEL_BENCH_IDLE_SPEED", 1);
    const int real_minutes = std::max(1, (minutes + speed - 1) / speed);
    for (auto _ : state) {
        Pair p("{}");
        if (!p.error.empty()) {
            state.SkipWithError(p.error.c_str());
            break;
        }
        std::this_thread::sleep_for(kSettle);
        std::vector<double> tovel, bare;
        auto t_before = ticks_of(p.tovel), b_before = ticks_of(p.bare);
        auto at = std::chrono::steady_clock::now();
        for (int m = 0; m < real_minutes; ++m) {
            std::this_thread::sleep_until(at + kMinute);
            const auto now = std::chrono::steady_clock::now();
            auto t_after = ticks_of(p.tovel), b_after = ticks_of(p.bare);
            tovel.push_back(percent_between(t_before, t_after, now - at));
            bare.push_back(percent_between(b_before, b_after, now - at));
            std::printf(
                "  minute %2d (schedule %3d): tovel %6.2f %%, bare view %5.2f %% of a core\n",
                m + 1, (m + 1) * speed, tovel.back(), bare.back());
            std::fflush(stdout);
            t_before = std::move(t_after), b_before = std::move(b_after), at = now;
        }
        auto mean = [](const std::vector<double>& v) {
            double s = 0;
            for (double x : v) s += x;
            return v.empty() ? 0 : s / static_cast<double>(v.size());
        };
        state.SetIterationTime(static_cast<double>(real_minutes) * 60);
        state.counters["tovel_cpu_mean"] = mean(tovel);
        state.counters["tovel_cpu_max_minute"] = *std::max_element(tovel.begin(), tovel.end());
        state.counters["tovel_cpu_first_minute"] = tovel.front();
        state.counters["bare_cpu_mean"] = mean(bare);
        count_memory(state, p.tovel, p.bare);
        state.counters["minutes_of_schedule"] = real_minutes * speed;
        state.counters["tovel_processes"] = static_cast<double>(tree(p.tovel).size());
        state.counters["bare_processes"] = static_cast<double>(tree(p.bare).size());
    }
}

// A span of both side by side: their CPU over it, with the acts off or the pointer moving.
void BM_Span(benchmark::State& state, const char* settings, std::chrono::seconds settle,
             std::chrono::seconds span, bool moving) {
    if (!have_display(state)) return;
    for (auto _ : state) {
        Pair p(settings);
        if (!p.error.empty()) {
            state.SkipWithError(p.error.c_str());
            break;
        }
        std::this_thread::sleep_for(settle);
        const int mover = moving ? move_pointer(span) : -1;
        const auto t_before = ticks_of(p.tovel), b_before = ticks_of(p.bare);
        const auto at = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(span);
        const auto now = std::chrono::steady_clock::now();
        state.counters["tovel_cpu"] = percent_between(t_before, ticks_of(p.tovel), now - at);
        state.counters["bare_cpu"] = percent_between(b_before, ticks_of(p.bare), now - at);
        count_memory(state, p.tovel, p.bare);
        end(mover);
        state.SetIterationTime(static_cast<double>(span.count()));
    }
}
BENCHMARK_CAPTURE(BM_Span, acts_off, R"({"idleAnimations": false})", kRestFrom, kMinute, false)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Span, pointer_moving, "{}", kSettle, 20s, true)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// A hook event sent to the pair's tovel as the coding agent sends it; waits up to 10 s for the hook's end.
bool send_hook(const Pair& p, const std::string& event) {
    const int pid = spawn({"sh", "-c", "printf '%s' \"$1\" | exec \"$2\"", "sh", event, TOVEL_HOOK_EXE}, p.env);
    if (pid < 0) return false;
    for (int i = 0; i < 200; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        std::this_thread::sleep_for(50ms);
    }
    end(pid);
    return false;
}

constexpr const char* kPrompt =
    R"({"hook_event_name":"UserPromptSubmit","session_id":"bench","cwd":"/home/me/shop","prompt":"Fix the cart total"})";
constexpr const char* kTool =
    R"({"hook_event_name":"PreToolUse","session_id":"bench","cwd":"/home/me/shop","tool_name":"Bash","tool_input":{"command":"npm test"}})";

// 30 s of both side by side while the agent works: thinking (a prompt) or typing (a tool call after it).
void BM_Working(benchmark::State& state, bool typing) {
    if (!have_display(state)) return;
    for (auto _ : state) {
        Pair p(R"({"idleAnimations": false})");
        if (!p.error.empty()) {
            state.SkipWithError(p.error.c_str());
            break;
        }
        std::this_thread::sleep_for(kRestFrom);
        if (!send_hook(p, kPrompt) || (typing && !send_hook(p, kTool))) {
            state.SkipWithError("tovel-hook failed");
            break;
        }
        // The laptop is taken out and the stage grown.
        std::this_thread::sleep_for(4s);
        const auto t_before = ticks_of(p.tovel), b_before = ticks_of(p.bare);
        const auto at = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(30s);
        const auto now = std::chrono::steady_clock::now();
        state.counters["tovel_cpu"] = percent_between(t_before, ticks_of(p.tovel), now - at);
        state.counters["bare_cpu"] = percent_between(b_before, ticks_of(p.bare), now - at);
        state.SetIterationTime(30);
    }
}
BENCHMARK_CAPTURE(BM_Working, laptop_typing, true)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Working, laptop_thinking, false)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// The long rest last: the short figures come first.
BENCHMARK(BM_Rest)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// The style sheets the built island page links, as file addresses (their fonts
// resolve beside them); empty when the page has not been built.
std::vector<std::string> island_style_sheets() {
    std::ifstream in(fs::path(TOVEL_WEB_DIST) / "index.html");
    const std::string html((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::string> out;
    for (size_t at = html.find("rel=\"stylesheet\""); at != std::string::npos;
         at = html.find("rel=\"stylesheet\"", at + 1)) {
        const size_t href = html.find("href=\"./", at), close = html.find('"', href + 8);
        if (href == std::string::npos || close == std::string::npos || html.rfind('<', href) > at) continue;
        out.push_back("file://" + (fs::path(TOVEL_WEB_DIST) / html.substr(href + 8, close - href - 8)).string());
    }
    return out;
}

constexpr const char* kFeatureScript = R"(
const pen = [[640, 150], [300, 150], [248, 240]].map(([w, h]) => {
  const c = document.body.appendChild(document.createElement("canvas"));
  c.width = w; c.height = h;
  const g = c.getContext("2d");
  g.fillStyle = "#e07a5f"; g.beginPath(); g.arc(w / 2, h / 2, 40, 0, 7); g.fill();
  g.font = "14px Poppins"; g.fillText("Olá", 10, 20);
  return g;
});
const ctx = new AudioContext();
const tone = ctx.createOscillator(), gain = ctx.createGain();
gain.gain.value = 0.0001;
tone.connect(gain).connect(ctx.destination);
tone.start();
setTimeout(() => { tone.stop(); ctx.suspend(); }, 300);
const now = new Date();
document.title = new Intl.DateTimeFormat("pt-BR", { weekday: "long", hour: "2-digit", minute: "2-digit" }).format(now) +
  now.toLocaleTimeString("en-US") + new Intl.NumberFormat("pt-BR", { style: "currency", currency: "BRL" }).format(12.5) +
  new Intl.RelativeTimeFormat("pt-BR").format(-1, "day") + new Intl.PluralRules("pt-BR").select(2);
const t0 = performance.now();
let n = 0;
(function frame() {
  pen[0].clearRect(0, 0, 640, 150); pen[0].fillRect(n++ % 600, 50, 20, 20);
  if (performance.now() - t0 < 2000) requestAnimationFrame(frame);
})();
)";

void BM_FeaturePage(benchmark::State& state) {
    if (!have_display(state)) return;
    const std::vector<std::string> sheets = island_style_sheets();
    if (sheets.empty()) {
        state.SkipWithError("the island page is not built (npm run build)");
        return;
    }
    for (auto _ : state) {
        const fs::path work = fs::temp_directory_path() / ("tovel-bench-page-" + std::to_string(getpid()));
        fs::create_directories(work);
        std::string page = "<!doctype html><html lang=\"pt-BR\"><head><meta charset=\"utf-8\">";
        for (const std::string& sheet : sheets) page += "<link rel=\"stylesheet\" href=\"" + sheet + "\">";
        page += "</head><body style=\"background: transparent; font-family: Poppins\">";
        // About as many elements as the island at rest has (~440).
        for (int i = 0; i < 110; ++i)
            page += "<div><span>Reunião " + std::to_string(i) +
                    "</span><svg width=\"12\" height=\"12\" viewBox=\"0 0 10 10\"><path d=\"M2 3.5l3 3 3-3\" "
                    "stroke=\"#000\" fill=\"none\"/></svg></div>";
        page += std::string("<script>") + kFeatureScript + "</script></body></html>";
        std::ofstream(work / "page.html") << page;
        const int bare = spawn({TOVEL_BARE_VIEW_EXE, "--at", "0,200,127x268"});
        const int featured =
            spawn({TOVEL_BARE_VIEW_EXE, "--at", "0,200,127x268", "--uri", "file://" + (work / "page.html").string()});
        if (bare < 0 || featured < 0) {
            end(bare);
            end(featured);
            fs::remove_all(work);
            state.SkipWithError("cannot start the bare views");
            break;
        }
        std::this_thread::sleep_for(kRestFrom);
        count_memory(state, featured, bare, "page");
        end(bare);
        end(featured);
        fs::remove_all(work);
        state.SetIterationTime(static_cast<double>(kRestFrom.count()));
    }
}
BENCHMARK(BM_FeaturePage)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
