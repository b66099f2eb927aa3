// A 1 GiB file of the inbox sent to WhatsApp by its path: 1,366 pieces of
// 768 KiB read one at a time, each as 1 MiB of base64 into a stand-in page
// that decodes it, 12 ms apart on the real timer. Beside the wall time the
// floor of the gaps alone (1,366 × 12 ms); beside the growth of the peak
// memory the size of one piece with its base64 and its script.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "core/base64.h"
#include "core/host.h"
#include "core/log.h"
#include "core/runtime.h"
#include "messaging/whatsapp_files.h"

namespace {

namespace fs = std::filesystem;
using tovel::core::Json;

constexpr std::uint64_t kFileBytes = 1ull << 30;

class QuietHost : public tovel::core::Host {
  public:
    bool run_on_main(std::function<void()> task) override {
        task();
        return true;
    }
    std::expected<void, std::string> emit_to(std::string_view, std::string_view,
                                             const Json&) override {
        return {};
    }
    std::expected<void, std::string> emit(std::string_view event, const Json&) override {
        if (event == "wa-failed") failed = true;
        return {};
    }
    bool failed = false;
};

double peak_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_SendOneGibibyteInPieces(benchmark::State& state) {
    char folder[] = "/tmp/tovel-bench-wa-XXXXXX";
    if (!mkdtemp(folder)) return state.SkipWithError("no temporary folder");
    setenv("LOCALAPPDATA", folder, 1);
    setenv("APPDATA", folder, 1);
    const fs::path inbox = tovel::core::inbox_dir();
    fs::create_directories(inbox);
    const fs::path file = inbox / "grande.bin";
    { std::ofstream(file, std::ios::binary | std::ios::trunc); }
    fs::resize_file(file, kFileBytes);

    QuietHost host;
    tovel::core::Runtime runtime(2, 2);
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::uint64_t decoded = 0, scripts = 0;
    auto sender = tovel::whatsapp::Sender::create(tovel::whatsapp::Sender::Parts{
        host,
        {[] { return true; },
         {},
         // The stand-in page: every piece's base64 decoded, as the page does.
         [&](std::string script) -> std::expected<void, std::string> {
             ++scripts;
             const auto quote = script.rfind(", \"");
             if (quote != std::string::npos && script.ends_with("\")")) {
                 auto bytes = tovel::core::decode_base64(
                     std::string_view(script).substr(quote + 3, script.size() - quote - 5));
                 if (bytes) decoded += bytes->size();
             }
             return {};
         }},
        [] { return true; },
        runtime.executor(),
        runtime.blocking(),
        {},
        [&] {
            std::lock_guard lock(m);
            done = true;
            cv.notify_all();
        }});
    const double before = peak_mib();
    for (auto _ : state) {
        sender->send(Json{{"do", "sendFile"}, {"chat", "5511@c.us"}, {"path", file.string()}});
        std::unique_lock lock(m);
        cv.wait_for(lock, std::chrono::minutes(5), [&] { return done; });
    }
    const double growth = peak_mib() - before;
    if (host.failed || decoded != kFileBytes) state.SkipWithError("the file did not arrive whole");
    const double pieces = static_cast<double>(scripts - 1);
    state.counters["pieces"] = pieces;
    state.counters["gaps_floor_s"] = pieces * 0.012;
    state.counters["peak_growth_MiB"] = growth;
    state.counters["piece_with_base64_MiB"] = (786'432.0 + 2 * 1'048'576.0) / 1048576.0;
    state.SetBytesProcessed(static_cast<std::int64_t>(kFileBytes));
    fs::remove_all(folder);
}
BENCHMARK(BM_SendOneGibibyteInPieces)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
