// The page server's cost: finding and decompressing the largest script of the
// embedded front end, and answering the island page; and the shell's start-up
// to the first painted frame of the island page (needs a display).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include "island/assets.h"
#include "island/config.h"
#include "shell/gtk/gtk_test_support.h"
#include "gtk_support.h"

namespace {

using namespace tovel;

const island::AssetRecord* largest_script() {
    const island::AssetRecord* best = nullptr;
    for (const auto& r : island::embedded_assets().records)
        if (r.path.ends_with(".js") && (!best || r.size > best->size)) best = &r;
    return best;
}

void BM_LargestScriptLookupAndDecompress(benchmark::State& state) {
    const island::AssetRecord* script = largest_script();
    if (!script) {
        state.SkipWithError("the front end has no script (build app/web first)");
        return;
    }
    std::string path(script->path);
    for (auto _ : state) {
        const island::AssetRecord* r = island::resolve_request(island::embedded_assets(), path);
        auto bytes = island::decompress(*r);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetLabel(path + " " + std::to_string(script->size) + " bytes from " +
                   std::to_string(script->data.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * script->size));
}
BENCHMARK(BM_LargestScriptLookupAndDecompress);

void BM_IslandPageAnswer(benchmark::State& state) {
    auto context = island::build_app_context(island::embedded_assets());
    auto serve = context.page_server();
    for (auto _ : state) benchmark::DoNotOptimize(serve("/"));
}
BENCHMARK(BM_IslandPageAnswer);

// From creating the shell to the island page's first frame: the window from
// the application context, the page from the embedded table, two animation
// frames in the page.
void BM_ShellStartToFirstPaint(benchmark::State& state) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        state.SkipWithError("no display (run under scripts/with-display)");
        return;
    }
    auto context = island::build_app_context(island::embedded_assets());
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        shell::test::RunningGtk gtk(context.page_server());
        if (!gtk.error.empty()) {
            state.SkipWithError(gtk.error.c_str());
            return;
        }
        auto spec = context.windows.front();
        auto end = bench::open_until_painted(gtk, spec, "the island page did not load");
        if (!end) {
            state.SkipWithError(end.error().c_str());
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(*end - start).count());
    }
}
BENCHMARK(BM_ShellStartToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace

int main(int argc, char** argv) { return tovel::bench::run_benchmarks_beside_gtk(argc, argv); }
