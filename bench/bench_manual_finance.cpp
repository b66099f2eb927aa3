// The manual finance sheet's write on the main thread: manual_fin_write
// applies one change to a local copy of about 5 MB and saves the whole file
// before it answers, beside write_atomic of the same bytes alone (the
// difference is the change laid in and the copy turned into text).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/store.h"
#include "organizer/manual_finance.h"

namespace {

using namespace tovel;
using core::Json;

// A sheet of `rows` entries, about 250 bytes each as text.
organizer::ManualStore big_store(int rows) {
    organizer::ManualStore store;
    store.url = "https://docs.google.com/spreadsheets/d/1AbCdEfGhIjKlMnOpQrStUvWxYz/edit";
    Json entries = Json::array();
    for (int i = 0; i < rows; ++i)
        entries.push_back({{"id", "7a000000-0000-4000-8000-" + std::to_string(100'000'000'000 + i)},
                           {"data", "2026-12-19"},
                           {"tipo", "gasto"},
                           {"descricao", "Supermercado Bom Preço " + std::to_string(i)},
                           {"valor", 312.5},
                           {"categoria", "Mercado"},
                           {"conta", "c1"},
                           {"cartao", ""},
                           {"destino", ""},
                           {"parcelas", ""},
                           {"recorrente", ""},
                           {"situacao", ""},
                           {"atualizado", "2026-12-19T15:20:00.000Z"},
                           {"pagamento", "pix"}});
    store.sheets["Contas"] = Json::array({{{"id", "c1"}, {"nome", "Nubank"}}});
    store.sheets["Lancamentos"] = std::move(entries);
    return store;
}

std::filesystem::path bench_dir() {
    auto dir = std::filesystem::temp_directory_path() /
               ("tovel-bench-manual-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

constexpr int kRows = 16'500;

void BM_ManualFinWrite(benchmark::State& state) {
    const auto dir = bench_dir();
    const auto file = dir / "finance-manual.json";
    const std::string text = core::json_text(organizer::write_manual_store(big_store(kRows)));
    (void)core::write_atomic(file, text);
    organizer::ManualFinance sheet(file);
    (void)sheet.load();
    int n = 0;
    for (auto _ : state) {
        organizer::FinOp op{
            "Lancamentos",
            "upsert",
            {{"id", "new-" + std::to_string(n++)}, {"descricao", "Padaria"}, {"valor", 12.9}}};
        // What the command does on the main thread: the change, the save, the reply.
        benchmark::DoNotOptimize(organizer::write_manual_store(sheet.write({op})));
        // The queue is emptied outside the timing, as a sync would, so every round writes the same
        // size.
        state.PauseTiming();
        (void)sheet.confirm(Json(), 1, 0);
        state.ResumeTiming();
    }
    state.counters["bytes"] = static_cast<double>(text.size());
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ManualFinWrite)->Unit(benchmark::kMillisecond);

void BM_WriteAtomicSameBytes(benchmark::State& state) {
    const auto dir = bench_dir();
    const auto file = dir / "finance-manual.json";
    const std::string text = core::json_text(organizer::write_manual_store(big_store(kRows)));
    for (auto _ : state) benchmark::DoNotOptimize(core::write_atomic(file, text));
    state.counters["bytes"] = static_cast<double>(text.size());
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_WriteAtomicSameBytes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
