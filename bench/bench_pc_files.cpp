// The PC file changes at their heaviest:
// - moving a 1 GiB folder to another file system (this disk to /dev/shm):
//   copied entry by entry, then the source sent to the trash, beside the
//   system's own "cp -r" followed by "gio trash" of the same folder;
// - build_docx of 1 MiB of text (lines of 80 characters, some to escape).
// The trash is one of the benchmark's own (XDG_DATA_HOME), emptied after
// each round.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "pc/pc_changes.h"
#include "pc/pc_documents.h"

namespace {

namespace fs = std::filesystem;
using namespace tovel;

constexpr std::size_t kFolderBytes = std::size_t{1} << 30;
constexpr std::size_t kFiles = 64;  // 16 MiB each, in four subfolders

struct Place {
    fs::path root;  // on this disk: the folder to move and the trash
    fs::path shm;   // the other file system
    Place() {
        std::string made = (fs::temp_directory_path() / "tovel-bench-XXXXXX").string();
        if (!::mkdtemp(made.data())) throw std::runtime_error("mkdtemp failed");
        root = made;
        shm = fs::path("/dev/shm") / root.filename();
        fs::create_directories(shm);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    }
    ~Place() {
        std::error_code ec;
        fs::remove_all(root, ec);
        fs::remove_all(shm, ec);
    }
    void make_folder() const {
        const std::string piece(kFolderBytes / kFiles, 'x');
        for (std::size_t i = 0; i < kFiles; ++i) {
            const fs::path file = root / "big" / fs::path("sub").concat(std::to_string(i % 4)) /
                                  fs::path("f").concat(std::to_string(i));
            fs::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary) << piece;
        }
    }
    void empty_trash() const {
        std::error_code ec;
        fs::remove_all(root / "data" / "Trash", ec);
        fs::remove_all(shm / "big", ec);
    }
};

bool run(const char* command) {
    const int status = std::system(command);
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_MoveFolderAcrossFileSystems(benchmark::State& state) {
    Place place;
    for (auto _ : state) {
        state.PauseTiming();
        place.empty_trash();
        place.make_folder();
        run("sync");
        state.ResumeTiming();
        if (auto failed = pc::move_path(place.root / "big", place.shm / "big")) {
            state.SkipWithError(failed->c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFolderBytes));
}
BENCHMARK(BM_MoveFolderAcrossFileSystems)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

void BM_CpAndGioTrash(benchmark::State& state) {
    Place place;
    const std::string copy = "cp -r '" + (place.root / "big").string() + "' '" +
                             (place.shm / "big").string() + "' && gio trash '" +
                             (place.root / "big").string() + "'";
    for (auto _ : state) {
        state.PauseTiming();
        place.empty_trash();
        place.make_folder();
        run("sync");
        state.ResumeTiming();
        if (!run(copy.c_str())) {
            state.SkipWithError("cp or gio trash failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFolderBytes));
}
BENCHMARK(BM_CpAndGioTrash)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_BuildDocx1MiB(benchmark::State& state) {
    std::string text;
    const std::string line =
        "Uma linha de texto com <marcas> & \"aspas\" para escapar, e mais letras.....";
    while (text.size() < (std::size_t{1} << 20)) text += line + "\n";
    for (auto _ : state) benchmark::DoNotOptimize(pc::build_docx(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BuildDocx1MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
