// The island page beside the engine test page in the program's own shell: from
// creating the shell to the page's first painted frame, in a window the size
// of the island's work area, and the memory (PSS) of the process and its web
// processes once the page rests. The island page comes from the program's own
// asset table; the engine test page, which the program does not carry, from
// the front end's test build on disk (app/web/dist-test, or the folder that
// TOVEL_BENCH_TEST_DIST names), with the same policy header. Needs a display.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "island/assets.h"
#include "island/config.h"
#include "shell/gtk/gtk_test_support.h"
#include "gtk_support.h"

namespace {

using namespace tovel;

// The parent of a process, from /proc/PID/stat (the field after the command's closing bracket).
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

// The process and every process below it.
std::vector<pid_t> process_tree(pid_t root) {
    std::vector<std::pair<pid_t, pid_t>> all;
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            char* end = nullptr;
            long pid = std::strtol(e->d_name, &end, 10);
            if (*end == '\0' && pid > 0) all.emplace_back(static_cast<pid_t>(pid), parent_of(static_cast<pid_t>(pid)));
        }
        closedir(d);
    }
    std::vector<pid_t> tree{root};
    for (size_t i = 0; i < tree.size(); ++i)
        for (auto [pid, parent] : all)
            if (parent == tree[i]) tree.push_back(pid);
    return tree;
}

long long pss_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Pss:", 0) == 0) return std::atoll(line.c_str() + 4);
    return 0;
}

std::filesystem::path test_dist() {
    if (const char* dir = std::getenv("TOVEL_BENCH_TEST_DIST"); dir && *dir) return dir;
    return std::filesystem::path(__FILE__).parent_path().parent_path() / "app/web/dist-test";
}

// Files of a built front end folder, answered as the program's page server answers.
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

void BM_PageStartAndMemory(benchmark::State& state, const char* page) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        state.SkipWithError("no display (run under scripts/with-display)");
        return;
    }
    auto context = island::build_app_context(island::embedded_assets());
    shell::PageServer pages = context.page_server();
    if (!island::find_record(island::embedded_assets(), std::string("/") + page)) {
        if (!std::filesystem::exists(test_dist() / page)) {
            state.SkipWithError((std::string(page) + " is neither carried nor built (npm run build:test)").c_str());
            return;
        }
        pages = folder_server(test_dist(), context.csp);
    }
    double pss_mib = 0;
    double processes = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        shell::test::RunningGtk gtk(pages);
        if (!gtk.error.empty()) {
            state.SkipWithError(gtk.error.c_str());
            return;
        }
        auto spec = context.windows.front();
        spec.url = page;
        spec.width = 1920;
        spec.height = 1080;
        auto end = bench::open_until_painted(gtk, spec, "the page did not load");
        if (!end) {
            state.SkipWithError(end.error().c_str());
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(*end - start).count());
        // At rest: the island page's greeting has folded by then.
        (void)gtk.script("island", "await new Promise(r => setTimeout(r, 7000)); return true;");
        auto tree = process_tree(getpid());
        long long kb = 0;
        for (pid_t pid : tree) kb += pss_kb(pid);
        pss_mib = static_cast<double>(kb) / 1024.0;
        processes = static_cast<double>(tree.size());
    }
    state.counters["PSS_MiB"] = pss_mib;
    state.counters["processes"] = processes;
}
BENCHMARK_CAPTURE(BM_PageStartAndMemory, island_page, "index.html")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_PageStartAndMemory, engine_test_page, "test-page.html")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) { return tovel::bench::run_benchmarks_beside_gtk(argc, argv); }
