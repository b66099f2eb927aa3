// How long the main thread is held by ingest_bytes and ingest_file for a
// 32 MiB file (both run there), and app_icon_data_url for a 64 px icon, cold
// (search, conversion, PNG, base64) and from the cache. The icons come from the
// in-memory seam, so the cold figure leaves out the icon theme's own lookup.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "core/log.h"
#include "island/app_icon.h"
#include "island/inbox.h"
#include "platform/fake/app_icons.h"

namespace {

namespace fs = std::filesystem;
using namespace tovel;

struct Folder {
    Folder() {
        std::string tmpl = (fs::temp_directory_path() / "tovel-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        root = tmpl;
        ::setenv("APPDATA", root.c_str(), 1);
        ::setenv("LOCALAPPDATA", root.c_str(), 1);
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
};

const std::string& big_body() {
    static const std::string body(island::kMaxIngestBytes, 'x');
    return body;
}

void BM_IngestBytes32MiB(benchmark::State& state) {
    Folder folder;
    island::Inbox inbox;
    for (auto _ : state) {
        auto r = inbox.ingest_bytes(big_body(), std::string_view("big.bin"));
        if (!r) state.SkipWithError(r.error().c_str());
        state.PauseTiming();
        fs::remove(r->path);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(big_body().size()));
}
BENCHMARK(BM_IngestBytes32MiB)->Unit(benchmark::kMillisecond);

void BM_IngestFile32MiB(benchmark::State& state) {
    Folder folder;
    const fs::path source = folder.root / "source.bin";
    std::ofstream(source, std::ios::binary) << big_body();
    island::Inbox inbox;
    for (auto _ : state) {
        auto r = inbox.ingest_file(source.string());
        if (!r) state.SkipWithError(r.error().c_str());
        state.PauseTiming();
        fs::remove(r->path);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(big_body().size()));
}
BENCHMARK(BM_IngestFile32MiB)->Unit(benchmark::kMillisecond);

// Forty applications before the one asked for, each with a 64 px icon.
platform::fake::FakeAppIcons& apps() {
    static platform::fake::FakeAppIcons out;
    static const bool filled = [] {
        for (int i = 0; i < 40; ++i)
            out.add({"org.example.App" + std::to_string(i), "Application " + std::to_string(i)},
                    platform::fake::FakeAppIcons::filled(64, 64, 10, 20, 30, 255));
        out.add({"org.example.Editor", "Editor"},
                platform::fake::FakeAppIcons::filled(64, 64, 0, 0, 64, 128));
        return true;
    }();
    (void)filled;
    return out;
}

void BM_AppIconCold(benchmark::State& state) {
    for (auto _ : state) {
        island::AppIconCache cache;
        benchmark::DoNotOptimize(island::app_icon_data_url(apps(), cache, "", "editor"));
    }
}
BENCHMARK(BM_AppIconCold)->Unit(benchmark::kMicrosecond);

void BM_AppIconCached(benchmark::State& state) {
    island::AppIconCache cache;
    (void)island::app_icon_data_url(apps(), cache, "", "editor");
    for (auto _ : state)
        benchmark::DoNotOptimize(island::app_icon_data_url(apps(), cache, "", "editor"));
}
BENCHMARK(BM_AppIconCached)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
