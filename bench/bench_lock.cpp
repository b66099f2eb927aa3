// The lock's password check at the record's 210,000 iterations, beside the
// openssl command line deriving the same 32 bytes (its process start
// included), so the figure can be read against the library's own speed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "island/lock.h"
#include "platform/fake/credentials.h"

namespace {

using namespace tovel::island::lock;

// Password "right", sixteen 0x11 bytes of salt, 210,000 iterations.
const std::string kRecord = [] {
    auto hash = pbkdf2_sha256("right", std::vector<std::uint8_t>(16, 0x11), kIterations, kHashBytes);
    return "v1$210000$" + encode_unpadded(std::vector<std::uint8_t>(16, 0x11)) + "$" + encode_unpadded(hash);
}();

void BM_LockVerify(benchmark::State& state) {
    tovel::platform::fake::FakeCredentials store;
    store.put("tovel-lock.br.haldenvoss.tovel", kRecord);
    Lock lock({store, [] { return std::chrono::steady_clock::now(); }});
    for (auto _ : state) {
        if (!lock.verify("right")) state.SkipWithError("the right password was refused");
    }
}
BENCHMARK(BM_LockVerify)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpensslKdf(benchmark::State& state) {
    const char* command =
        "openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt pass:right "
        "-kdfopt hexsalt:11111111111111111111111111111111 -kdfopt iter:210000 PBKDF2";
    for (auto _ : state) {
        FILE* out = popen(command, "r");
        if (!out) {
            state.SkipWithError("openssl did not start");
            break;
        }
        char line[256];
        const bool read = std::fgets(line, sizeof line, out) != nullptr;
        if (pclose(out) != 0 || !read) {
            state.SkipWithError("openssl kdf failed");
            break;
        }
    }
}
BENCHMARK(BM_OpensslKdf)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
