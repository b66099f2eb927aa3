// A 36 MiB "media" message (the largest the router lets through) on its way
// from the page to the island, on the calling thread as the main thread
// would run it: parsed, checked byte by byte, and forwarded as an event the
// shell writes out as JSON. Beside it the parse of the same text alone, the
// floor any router pays. Peak memory is the process's high-water mark after
// the run, in MiB.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <string>

#include "core/host.h"
#include "core/json.h"
#include "messaging/whatsapp.h"

namespace {

using tovel::core::Json;

constexpr std::size_t kDataBytes = 37'748'736;

const std::string& media_message() {
    static const std::string text = [] {
        Json m{{"state", "media"},
               {"msg", "true_5511@c.us_3EB0"},
               {"mime", "video/mp4"},
               {"name", "video.mp4"}};
        m["data"] = std::string(kDataBytes, 'A');
        return std::string(tovel::whatsapp::kMessagePrefix) + m.dump();
    }();
    return text;
}

// The shell's part: each event written out as the page would receive it.
class WritingHost : public tovel::core::Host {
  public:
    bool run_on_main(std::function<void()> task) override {
        task();
        return true;
    }
    std::expected<void, std::string> emit_to(std::string_view, std::string_view,
                                             const Json& payload) override {
        written += payload.dump().size();
        return {};
    }
    std::expected<void, std::string> emit(std::string_view, const Json& payload) override {
        written += payload.dump().size();
        return {};
    }
    std::size_t written = 0;
};

double peak_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_ParseMediaTextAlone(benchmark::State& state) {
    const std::string& text = media_message();
    for (auto _ : state) {
        Json parsed =
            Json::parse(std::string_view(text).substr(tovel::whatsapp::kMessagePrefix.size()));
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["peak_MiB"] = peak_mib();
}
BENCHMARK(BM_ParseMediaTextAlone)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RouteMediaMessage(benchmark::State& state) {
    const std::string& text = media_message();
    WritingHost host;
    tovel::whatsapp::WhatsApp wa(
        {host,
         {[] { return true; },
          [](std::string_view) -> std::expected<void, std::string> { return {}; },
          [](std::string) -> std::expected<void, std::string> { return {}; }},
         [](std::chrono::milliseconds, std::function<void()>) {},
         [](Json) {}});
    wa.apply_whatsapp_setting(true);
    host.written = 0;
    for (auto _ : state) wa.route_wa_message(tovel::whatsapp::kWebUrl, text);
    if (host.written < kDataBytes * state.iterations())
        state.SkipWithError("the message was not forwarded");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["peak_MiB"] = peak_mib();
}
BENCHMARK(BM_RouteMediaMessage)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
