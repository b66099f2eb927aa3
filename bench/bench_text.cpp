// The native text lookup: the one-time catalogue build at full size, and a
// lookup once the table stands.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/text.h"

namespace {

using tovel::core::CatalogueDocument;
using tovel::core::TextCatalogue;

// Two documents of about the carried catalogues' size: 640 entries in nine
// languages, some 340 KB of JSON.
const std::vector<std::string>& full_size_documents() {
    static const std::vector<std::string> docs = [] {
        const char* codes[] = {"zh-Hans", "hi", "es", "ar", "fr", "bn", "pt-BR", "ru", "id"};
        std::vector<std::string> out;
        for (int d = 0; d < 2; ++d) {
            std::string json = "{\n \"note\": \"bench\",\n \"strings\": {\n";
            for (int i = 0; i < 320; ++i) {
                json += "  \"Text number " + std::to_string(d * 320 + i) + " of the island, with some words\": {";
                for (int c = 0; c < 9; ++c) {
                    json += std::string(c ? ", " : "") + "\"" + codes[c] + "\": \"Texto número " +
                            std::to_string(i) + " da ilha, com algumas palavras a mais\"";
                }
                json += i == 319 ? "}\n" : "},\n";
            }
            out.push_back(json + " }\n}\n");
        }
        return out;
    }();
    return docs;
}

std::vector<CatalogueDocument> views() {
    std::vector<CatalogueDocument> v;
    for (const auto& d : full_size_documents()) v.push_back({"bench.json", d});
    return v;
}

void BM_LoadFullSizeCatalogue(benchmark::State& state) {
    auto docs = views();
    std::size_t bytes = 0;
    for (const auto& d : docs) bytes += d.json.size();
    for (auto _ : state) {
        TextCatalogue c = TextCatalogue::load(docs);
        benchmark::DoNotOptimize(c.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["kB"] = static_cast<double>(bytes) / 1000.0;
}
BENCHMARK(BM_LoadFullSizeCatalogue)->Unit(benchmark::kMillisecond);

void BM_LookupHit(benchmark::State& state) {
    static const TextCatalogue c = TextCatalogue::load(views());
    for (auto _ : state) benchmark::DoNotOptimize(c.portuguese("Text number 417 of the island, with some words"));
}
BENCHMARK(BM_LookupHit);

void BM_LookupMiss(benchmark::State& state) {
    static const TextCatalogue c = TextCatalogue::load(views());
    for (auto _ : state) benchmark::DoNotOptimize(c.portuguese("Text number 417 of the island, with some word"));
}
BENCHMARK(BM_LookupMiss);

void BM_TrWithPlaceholder(benchmark::State& state) {
    tovel::core::set_english_ui(false);
    for (auto _ : state) {
        benchmark::DoNotOptimize(tovel::core::tr("Network error: {error}", {{"error", "Connection reset by peer"}}));
    }
}
BENCHMARK(BM_TrWithPlaceholder);

}  // namespace

BENCHMARK_MAIN();
