// The update package's signature check on a 64 MiB file, in the legacy form
// (the whole file signed) and the prehashed one (its BLAKE2b-512 digest
// signed), beside Debian's minisign -V on the same file and signature (a
// process of its own, so wall time is what counts).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/updater.h"
#include "support/minisign.h"

namespace {

namespace fs = std::filesystem;
using tovel::core::updater::PublicKey;

constexpr std::size_t kPackageSize = std::size_t{64} << 20;

struct Fixture {
    fs::path dir = fs::temp_directory_path() / ("tovel-bench-updater-" + std::to_string(::getpid()));
    tovel::test::MinisignKeys keys{dir / "keys"};
    fs::path legacy_file = dir / "legacy.bin";
    fs::path prehashed_file = dir / "prehashed.bin";
    std::string legacy_sig, prehashed_sig;
    PublicKey key;
    bool ok = false;

    Fixture() {
        if (!keys.ok()) return;
        std::string bytes(kPackageSize, '\0');
        std::uint64_t x = 0x9E3779B97F4A7C15u;  // any fill the compressor of a file system cannot shrink
        for (auto& c : bytes) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            c = static_cast<char>(x);
        }
        for (const fs::path& f : {legacy_file, prehashed_file}) std::ofstream(f, std::ios::binary) << bytes;
        auto l = keys.sign(legacy_file, true);
        auto p = keys.sign(prehashed_file, false);
        auto k = tovel::core::updater::read_public_key(keys.pubkey());
        if (!l || !p || !k) return;
        legacy_sig = *l, prehashed_sig = *p, key = *k;
        ok = true;
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void verify(benchmark::State& state, bool legacy) {
    Fixture& f = fixture();
    if (!f.ok) return state.SkipWithError("minisign could not make the key or the signatures");
    const fs::path& file = legacy ? f.legacy_file : f.prehashed_file;
    const std::string& sig = legacy ? f.legacy_sig : f.prehashed_sig;
    for (auto _ : state) {
        auto checked = tovel::core::updater::verify_file(f.key, sig, file);
        if (!checked) return state.SkipWithError(checked.error().text.c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageSize));
}

void minisign_verify(benchmark::State& state, bool legacy) {
    Fixture& f = fixture();
    if (!f.ok) return state.SkipWithError("minisign could not make the key or the signatures");
    const fs::path& file = legacy ? f.legacy_file : f.prehashed_file;
    for (auto _ : state) {
        if (!f.keys.verifies(file)) return state.SkipWithError("minisign -V refused the file");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageSize));
}

void BM_VerifyLegacy64MiB(benchmark::State& state) { verify(state, true); }
void BM_VerifyPrehashed64MiB(benchmark::State& state) { verify(state, false); }
void BM_MinisignLegacy64MiB(benchmark::State& state) { minisign_verify(state, true); }
void BM_MinisignPrehashed64MiB(benchmark::State& state) { minisign_verify(state, false); }
BENCHMARK(BM_VerifyLegacy64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VerifyPrehashed64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MinisignLegacy64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MinisignPrehashed64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
