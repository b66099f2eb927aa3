// The PC actions' app list and volume:
// - pc_apps over 300 desktop entries (a folder of the benchmark's own as the
//   only data folder): cold (the program's 600 s cache empty; GIO keeps its
//   own index of the folders once read) and served from the cache;
// - pc_volume setting the level of a private pulseaudio's null sink, beside
//   `pactl set-sink-volume` doing the same.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "pc/apps.h"
#include "pc/volume.h"
#include "platform/app_icons.h"
#include "platform/volume.h"
#include "support/sound_server.h"

namespace {

namespace fs = std::filesystem;
using namespace tovel;

constexpr int kEntries = 300;

fs::path scratch() {
    static const fs::path dir = [] {
        std::string tmpl = (fs::temp_directory_path() / "tovel-bench-XXXXXX").string();
        return fs::path(::mkdtemp(tmpl.data()) ? tmpl : std::string());
    }();
    return dir;
}

std::unique_ptr<platform::AppIcons> app_list() {
    return platform::system_app_icons([](std::function<void()>) { return false; },
                                      std::chrono::milliseconds(100));
}

void BM_PcAppsCold300Entries(benchmark::State& state) {
    auto apps = app_list();
    std::size_t listed = 0;
    for (auto _ : state) {
        pc::AppCache cache;
        auto list = pc::installed_apps(*apps, cache);
        if (!list) return state.SkipWithError(list.error().c_str());
        listed = list->size();
    }
    state.counters["apps"] = static_cast<double>(listed);
}
BENCHMARK(BM_PcAppsCold300Entries)->Unit(benchmark::kMillisecond);

void BM_PcAppsCached300Entries(benchmark::State& state) {
    auto apps = app_list();
    pc::AppCache cache;
    if (!pc::installed_apps(*apps, cache)) return state.SkipWithError("the list wasn't read");
    for (auto _ : state) benchmark::DoNotOptimize(pc::installed_apps(*apps, cache));
}
BENCHMARK(BM_PcAppsCached300Entries)->Unit(benchmark::kMicrosecond);

struct Sound {
    fs::path dir = scratch() / "sound";
    bool made = fs::create_directories(dir);
    test::SoundServer server{dir};
};

void BM_PcVolumeSet(benchmark::State& state) {
    Sound sound;
    if (!sound.server.ok()) return state.SkipWithError("pulseaudio didn't start");
    auto volume = platform::pulse_volume(sound.server.address());
    int level = 40;
    for (auto _ : state) {
        level = level == 40 ? 60 : 40;
        auto set = pc::pc_volume(*volume, level, std::nullopt, std::nullopt);
        if (!set) return state.SkipWithError(set.error().c_str());
    }
}
BENCHMARK(BM_PcVolumeSet)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PactlSetSinkVolume(benchmark::State& state) {
    Sound sound;
    if (!sound.server.ok()) return state.SkipWithError("pulseaudio didn't start");
    const std::string base =
        "pactl --server=" + sound.server.address() + " set-sink-volume @DEFAULT_SINK@ ";
    int level = 40;
    for (auto _ : state) {
        level = level == 40 ? 60 : 40;
        if (std::system((base + std::to_string(level) + "%").c_str()) != 0)
            return state.SkipWithError("pactl failed");
    }
}
BENCHMARK(BM_PactlSetSinkVolume)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The data folder is set before GIO first reads the folders.
int main(int argc, char** argv) {
    const fs::path data = scratch() / "data";
    fs::create_directories(data / "applications");
    for (int k = 0; k < kEntries; ++k)
        std::ofstream(data / "applications" / ("bench-app-" + std::to_string(k) + ".desktop"))
            << "[Desktop Entry]\nType=Application\nName=Bench App " << k
            << "\nName[pt_BR]=Aplicativo " << k << "\nExec=/bin/true\n";
    ::setenv("XDG_DATA_DIRS", data.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (scratch() / "data-home").c_str(), 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(scratch(), ec);
    return 0;
}
