// The task runner's native side at its sizes:
// - the stop-key watch over 10 s on a real X server (run under
//   scripts/with-display): the CPU time its thread takes reading the Esc key
//   state every 30 ms, beside the wall time;
// - pc_history_save and pc_history_load of 5,000 entries, as the main thread
//   runs them, with the file's size.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "core/json.h"
#include "pc/pc_tasks.h"
#include "platform/input.h"

namespace {

using namespace tovel;
namespace fs = std::filesystem;

constexpr int kEntries = 5000;

double cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The stop key watched for 10 s while nothing else of the program runs.
void BM_EscapeWatchTenSeconds(benchmark::State& state) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return state.SkipWithError("no display (run under scripts/with-display)");
    auto sender = platform::system_key_sender();
    if (!sender) return state.SkipWithError(sender.error().c_str());
    std::atomic<int> stops{0};
    pc::EscapeWatch watch(
        {[&] { return (*sender)->key_held(platform::VK_ESCAPE); }, [&] { ++stops; }});
    double cpu = 0;
    for (auto _ : state) {
        const double before = cpu_seconds();
        watch.set(true);
        std::this_thread::sleep_for(std::chrono::seconds(10));
        watch.set(false);
        if (!watch.wait_ended(std::chrono::seconds(1)))
            return state.SkipWithError("the watch did not end");
        cpu += cpu_seconds() - before;
    }
    state.counters["cpu_ms_per_10s"] =
        benchmark::Counter(cpu * 1000 / static_cast<double>(state.iterations()));
    state.counters["cpu_share_pct"] =
        benchmark::Counter(cpu * 100 / (10.0 * static_cast<double>(state.iterations())));
}
BENCHMARK(BM_EscapeWatchTenSeconds)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A roaming folder of the benchmark's own.
struct Roaming {
    fs::path dir;
    Roaming() {
        std::string tmpl = (fs::temp_directory_path() / "tovel-bench-XXXXXX").string();
        if (::mkdtemp(tmpl.data())) dir = tmpl;
        ::setenv("APPDATA", dir.c_str(), 1);
        fs::create_directories(dir / "Tovel");
    }
    ~Roaming() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// Entries as the runner writes them: three steps, two undo records each.
core::Json history(int n) {
    core::Json list = core::Json::array();
    const long long now = 1'798'000'000'000;
    for (int i = 0; i < n; ++i) {
        const std::string from = "/home/ana/Downloads/relatorio-" + std::to_string(i) + ".pdf";
        list.push_back(
            {{"id", "mjq8x2a" + std::to_string(i)},
             {"at", now - i * 500'000LL},
             {"request", "organiza os arquivos da pasta Downloads por tipo"},
             {"summary", "Organizei 3 arquivos em pastas por tipo."},
             {"steps",
              core::Json::array(
                  {{{"faz", "Criar a pasta Documentos"}, {"status", "done"}, {"note", ""}},
                   {{"faz", "Mover o relatório para Documentos"}, {"status", "done"}, {"note", ""}},
                   {{"faz", "Mover a foto para Imagens"},
                    {"status", "skipped"},
                    {"note", "Já existia"}}})},
             {"undo",
              core::Json::array({{{"kind", "created"}, {"path", "/home/ana/Downloads/Documentos"}},
                                 {{"kind", "moved"},
                                  {"from", from},
                                  {"to", "/home/ana/Downloads/Documentos/relatorio.pdf"}}})},
             {"undone", i % 7 == 0}});
    }
    return list;
}

void BM_HistorySave5000(benchmark::State& state) {
    Roaming roaming;
    const core::Json list = history(kEntries);
    for (auto _ : state) {
        if (auto error = pc::pc_history_save(list)) return state.SkipWithError(error->c_str());
    }
    state.counters["file_kib"] =
        benchmark::Counter(static_cast<double>(fs::file_size(pc::pc_history_path())) / 1024);
}
BENCHMARK(BM_HistorySave5000)->Unit(benchmark::kMillisecond);

void BM_HistoryLoad5000(benchmark::State& state) {
    Roaming roaming;
    if (auto error = pc::pc_history_save(history(kEntries)))
        return state.SkipWithError(error->c_str());
    for (auto _ : state) {
        core::Json read = pc::pc_history_load();
        if (read.size() != kEntries) return state.SkipWithError("the history did not read back");
        benchmark::DoNotOptimize(read);
    }
}
BENCHMARK(BM_HistoryLoad5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
