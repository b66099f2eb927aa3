// Loading and writing a full settings.json, and the steps in between.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/log.h"
#include "settings/file.h"
#include "settings/settings.h"
#include "settings/store.h"

namespace {

namespace fs = std::filesystem;
using namespace tovel;

std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_bytes(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// A temporary roaming and local folder, with the representative full file.
struct Folder {
    Folder() {
        std::string tmpl = (fs::temp_directory_path() / "tovel-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        root = tmpl;
        ::setenv("APPDATA", root.c_str(), 1);
        ::setenv("LOCALAPPDATA", root.c_str(), 1);
        fs::create_directories(core::data_dir());
        full = read_bytes(fs::path(__FILE__).parent_path().parent_path() /
                          "app/settings/testdata/full.json");
        if (full.empty()) throw std::runtime_error("full.json not found");
        write_bytes(core::settings_path(), full);
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
    std::string full;
};

void BM_LoadFullFile(benchmark::State& state) {
    Folder folder;
    for (auto _ : state) benchmark::DoNotOptimize(settings::load_settings_with_recovery());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * folder.full.size()));
}
BENCHMARK(BM_LoadFullFile);

// Forming the text, the atomic replace and its flush to the device.
void BM_WriteFullFile(benchmark::State& state) {
    Folder folder;
    const settings::Settings record = settings::load_settings_with_recovery();
    for (auto _ : state) {
        if (settings::write_settings_file(record)) state.SkipWithError("write failed");
    }
}
BENCHMARK(BM_WriteFullFile);

void BM_ReadFullText(benchmark::State& state) {
    Folder folder;
    for (auto _ : state) benchmark::DoNotOptimize(settings::settings_from_text(folder.full));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * folder.full.size()));
}
BENCHMARK(BM_ReadFullText);

void BM_FormatFullText(benchmark::State& state) {
    Folder folder;
    const settings::Settings record = settings::load_settings_with_recovery();
    for (auto _ : state) benchmark::DoNotOptimize(settings::settings_file_text(record));
}
BENCHMARK(BM_FormatFullText);

// The payload of settings-changed.
void BM_ChangeEventPayload(benchmark::State& state) {
    Folder folder;
    const settings::Settings record = settings::load_settings_with_recovery();
    for (auto _ : state) benchmark::DoNotOptimize(settings::settings_to_value(record));
}
BENCHMARK(BM_ChangeEventPayload);

void BM_SnapshotCopy(benchmark::State& state) {
    Folder folder;
    settings::SettingsStore store(settings::load_settings_with_recovery());
    for (auto _ : state) benchmark::DoNotOptimize(settings::settings_snapshot(store));
}
BENCHMARK(BM_SnapshotCopy);

// A full file with one bad value: the salvage, the set-aside, the log line
// and the write-back.
void BM_RepairFullFileWithOneBadValue(benchmark::State& state) {
    Folder folder;
    std::string damaged = folder.full;
    damaged.replace(damaged.find("\"autostart\": true"), 17, "\"autostart\": \"yes\"");
    for (auto _ : state) {
        state.PauseTiming();
        write_bytes(core::settings_path(), damaged);
        state.ResumeTiming();
        benchmark::DoNotOptimize(settings::load_settings_with_recovery());
    }
}
BENCHMARK(BM_RepairFullFileWithOneBadValue);

// A file with many keys that no member declares (the pages' own keys) and one
// bad value: the repair before the island shows. The argument is the number
// of undeclared keys.
void BM_RepairWithUndeclaredKeys(benchmark::State& state) {
    Folder folder;
    std::string damaged = folder.full;
    damaged.replace(damaged.find("\"autostart\": true"), 17, "\"autostart\": \"yes\"");
    std::string extra;
    for (int64_t i = 0; i < state.range(0); ++i) {
        extra += "\n  \"pageKey" + std::to_string(i) + "\": {\"seen\": " + std::to_string(i) + "},";
    }
    damaged.insert(1, extra);
    for (auto _ : state) {
        state.PauseTiming();
        write_bytes(core::settings_path(), damaged);
        state.ResumeTiming();
        benchmark::DoNotOptimize(settings::load_settings_with_recovery());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RepairWithUndeclaredKeys)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
