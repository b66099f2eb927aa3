// The PC path commands at their bounds, on a temporary home:
// - pc_find's walk over a tree of exactly 60,000 entries (the most it looks
//   at) for a name that is nowhere, beside `find -iname` over the same tree;
// - pc_resolve, which runs on the main thread, in its worst cases: one
//   missing path and a plan step of twenty over a broad home (each search
//   stops opening folders after 3,000 entries), and one missing path whose
//   search root is a single folder of 60,000 files (an opened folder is read
//   to its end). The stall watchdog allows the main thread 1.5 s.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "pc/pc_files.h"
#include "pc/spoken_paths.h"

namespace {

namespace fs = std::filesystem;
using namespace tovel;

void touch(const fs::path& file) { std::ofstream(file, std::ios::binary) << 'x'; }

// 60 folders of 9 folders of 110 files: 60,000 entries below "Arvore"; and a
// folder "Grande" of 60,000 files.
struct Home {
    Home() {
        std::string tmpl = (fs::temp_directory_path() / "tovel-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        root = tmpl;
        home = root / "home";
        ::setenv("USERPROFILE", home.c_str(), 1);
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                 "XDG_STATE_HOME", "APPDATA", "LOCALAPPDATA"})
            ::unsetenv(name);
        for (int a = 0; a < 60; ++a)
            for (int b = 0; b < 9; ++b) {
                const fs::path dir =
                    home / "Arvore" / ("pasta" + std::to_string(a)) / ("sub" + std::to_string(b));
                fs::create_directories(dir);
                for (int f = 0; f < 110; ++f) touch(dir / ("arquivo" + std::to_string(f) + ".txt"));
            }
        fs::create_directories(home / "Grande");
        for (int f = 0; f < 60'000; ++f)
            touch(home / "Grande" / ("foto" + std::to_string(f) + ".jpg"));
    }
    ~Home() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
    fs::path home;
};

const Home& home() {
    static const Home h;
    return h;
}

void BM_PcFind60000Entries(benchmark::State& state) {
    const Home& h = home();
    for (auto _ : state) {
        auto found = pc::find_files("~/Arvore", "nadaassim", {});
        if (!found || !found->empty()) state.SkipWithError("the walk found something");
        benchmark::DoNotOptimize(found);
    }
    (void)h;
}
BENCHMARK(BM_PcFind60000Entries)->Unit(benchmark::kMillisecond);

void BM_FindInameSameTree(benchmark::State& state) {
    const std::string command =
        "find '" + (home().home / "Arvore").string() + "' -iname '*nadaassim*' > /dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("find failed");
}
BENCHMARK(BM_FindInameSameTree)->Unit(benchmark::kMillisecond);

// The key "pasta" matches the folders of the tree, so the search goes as
// deep as it may until the entry budget is spent.
void BM_PcResolveOneMissingPath(benchmark::State& state) {
    (void)home();
    for (auto _ : state)
        benchmark::DoNotOptimize(pc::resolve_paths({"~/Arvore/x/pasta7/falta.txt"}, {"~/Arvore"}));
}
BENCHMARK(BM_PcResolveOneMissingPath)->Unit(benchmark::kMillisecond);

void BM_PcResolveTwentyMissingPaths(benchmark::State& state) {
    (void)home();
    std::vector<std::string> paths;
    for (int i = 0; i < 20; ++i)
        paths.push_back("~/Arvore/x/pasta7/falta" + std::to_string(i) + ".txt");
    for (auto _ : state) benchmark::DoNotOptimize(pc::resolve_paths(paths, {"~/Arvore"}));
}
BENCHMARK(BM_PcResolveTwentyMissingPaths)->Unit(benchmark::kMillisecond);

void BM_PcResolveIntoAFolderOf60000(benchmark::State& state) {
    (void)home();
    for (auto _ : state) benchmark::DoNotOptimize(pc::resolve_paths({"~/Grande/x/falta.jpg"}, {}));
}
BENCHMARK(BM_PcResolveIntoAFolderOf60000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
