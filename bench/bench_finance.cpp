// The finance snapshot's work between the requests: matching each connected
// bank to the provider's institution list (a few hundred entries, names run
// through the Unicode word rules), and reading a long account history of 8
// pages of 500 transactions into the snapshot's records.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "organizer/banks.h"
#include "organizer/finance.h"

namespace {

using namespace tovel;

// Every alias row as a personal and a business entry, then other banks up to `count`.
std::vector<organizer::Institution> institution_list(std::size_t count) {
    std::vector<organizer::Institution> list;
    for (const auto& row : organizer::bank_aliases()) {
        const std::string name(row.name);
        list.push_back({name, "PERSONAL_BANK", "https://cdn.pluggy.ai/" + name + ".svg", ""});
        list.push_back({name + " Empresas", "BUSINESS_BANK", "https://cdn.pluggy.ai/pj.svg", ""});
    }
    for (std::size_t i = 0; list.size() < count; ++i)
        list.push_back({"Cooperativa de Crédito Número " + std::to_string(i), "PERSONAL_BANK",
                        "https://cdn.pluggy.ai/c.svg", ""});
    return list;
}

void BM_MatchInstitutions(benchmark::State& state) {
    const auto list = institution_list(static_cast<std::size_t>(state.range(0)));
    const std::vector<std::string> banks = {"Nubank",  "Itaú",  "Banco do Brasil", "Inter",
                                            "C6 Bank", "Caixa", "Banco Fictício",  "Santander",
                                            "PicPay",  "XP"};
    // One snapshot's matching: the list's keys once, then every bank.
    for (auto _ : state) {
        const auto keys = organizer::institution_keys(list);
        for (const std::string& bank : banks)
            benchmark::DoNotOptimize(organizer::matching_institution(bank, list, keys));
    }
    state.counters["banks"] = static_cast<double>(banks.size());
}
BENCHMARK(BM_MatchInstitutions)->Arg(200)->Arg(600)->Unit(benchmark::kMillisecond);

void BM_ReadTransactions(benchmark::State& state) {
    std::vector<core::Json> page;
    for (int i = 0; i < 4'000; ++i)
        page.push_back({{"id", "7a000000-0000-4000-8000-" + std::to_string(100'000'000'000 + i)},
                        {"date", "2026-12-19T15:20:00.000Z"},
                        {"description", "Supermercado Bom Preço " + std::to_string(i)},
                        {"amount", 312.5},
                        {"type", "DEBIT"},
                        {"status", "POSTED"},
                        {"category", "Groceries"},
                        {"creditCardMetadata",
                         {{"installmentNumber", 2}, {"totalInstallments", 6}, {"billId", "b1"}}}});
    for (auto _ : state) {
        core::Json out = core::Json::array();
        for (const core::Json& t : page) out.push_back(organizer::read_transaction(t));
        benchmark::DoNotOptimize(out);
    }
    state.counters["transactions"] = 4'000;
}
BENCHMARK(BM_ReadTransactions)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
