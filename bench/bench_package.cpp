// The installer package: its size, a silent first install into an empty
// folder (the package checks its SHA-256, unpacks, writes the uninstaller,
// the registry values and both entries), and for scale `tar -xJf` of the same
// payload into an empty folder. Each run gets fresh HOME, XDG and data folders.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "package.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using namespace tovel;

const fs::path kPackage = TOVEL_PACKAGE_FILE;

class Scratch {
  public:
    Scratch() {
        std::string tmpl = (fs::temp_directory_path() / "tovel-bench-package-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        root_ = tmpl;
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "LOCALAPPDATA", "APPDATA"}) {
            const char* v = std::getenv(name);
            saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
        ::setenv("HOME", (root_ / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ / "home/.local/share").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root_ / "home/.config").c_str(), 1);
        ::unsetenv("LOCALAPPDATA");
        ::unsetenv("APPDATA");
    }
    ~Scratch() {
        for (const auto& [name, v] : saved_) v ? ::setenv(name.c_str(), v->c_str(), 1) : ::unsetenv(name.c_str());
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    const fs::path& root() const { return root_; }
    void reset() {
        std::error_code ec;
        fs::remove_all(root_ / "home", ec);
        fs::remove_all(root_ / "out", ec);
        fs::create_directories(root_ / "home" / "Desktop");
        fs::create_directories(root_ / "out");
    }

  private:
    fs::path root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

void run_or_fail(benchmark::State& state, const fs::path& program, std::vector<std::string> args) {
    platform::process::Spec spec;
    spec.program = program;
    spec.args = std::move(args);
    auto done = platform::process::run_captured(spec, std::chrono::minutes(5));
    if (!done || done->exit_code != 0) state.SkipWithError((program.string() + " failed: " + (done ? done->err : "")).c_str());
}

void BM_PackageFirstInstall(benchmark::State& state) {
    Scratch scratch;
    for (auto _ : state) {
        state.PauseTiming();
        scratch.reset();
        state.ResumeTiming();
        run_or_fail(state, kPackage, {"/S /D=" + (scratch.root() / "out" / "Tovel").string()});
    }
    state.counters["package_bytes"] = static_cast<double>(fs::file_size(kPackage));
    auto image = package::Image::open(kPackage);
    if (image) state.counters["payload_bytes"] = static_cast<double>(image->payload().size());
}
BENCHMARK(BM_PackageFirstInstall)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_TarXJOfThePayload(benchmark::State& state) {
    Scratch scratch;
    auto image = package::Image::open(kPackage);
    if (!image) {
        state.SkipWithError(image.error().c_str());
        return;
    }
    const fs::path payload = scratch.root() / "payload.tar.xz";
    {
        std::ofstream out(payload, std::ios::binary);
        out.write(image->payload().data(), static_cast<std::streamsize>(image->payload().size()));
    }
    for (auto _ : state) {
        state.PauseTiming();
        scratch.reset();
        state.ResumeTiming();
        run_or_fail(state, "/usr/bin/tar", {"-xJf", payload.string(), "-C", (scratch.root() / "out").string()});
    }
    state.counters["payload_bytes"] = static_cast<double>(image->payload().size());
}
BENCHMARK(BM_TarXJOfThePayload)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
