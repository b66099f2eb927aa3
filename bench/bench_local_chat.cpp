// A local server's streamed answer at its size bound: 4 MiB of text in
// 16-byte pieces (about 16 MB of events) read through stream_local_chat from
// a loopback server, beside read_body_capped of the same body, the floor set
// by the HTTP client alone. Wall time per answer, and the process's CPU time
// per answer as a counter (the work runs on the client's and the runtime's
// threads, not on the benchmark's).
#include <benchmark/benchmark.h>
#include <time.h>

#include <future>

#include <asio/co_spawn.hpp>

#include "ai/local_ai.h"
#include "async_support.h"
#include "chat/local_chat.h"
#include "chat/openai_compat.h"
#include "core/http.h"
#include "core/runtime.h"
#include "fixed_server.h"

namespace {

using namespace tovel;
using namespace std::chrono_literals;

constexpr std::size_t kAnswerBytes = 4'194'304;
constexpr std::size_t kPieceBytes = 16;

using bench::QuietHost;
using bench::await;
using bench::FixedServer;

double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The stream of the whole answer, in pieces of kPieceBytes.
std::string event_stream() {
    std::string piece(kPieceBytes, 'x');
    core::Json chunk = {{"choices", {{{"index", 0}, {"delta", {{"content", piece}}}}}}};
    const std::string line = "data: " + chunk.dump() + "\n\n";
    std::string body;
    body.reserve(line.size() * (kAnswerBytes / kPieceBytes));
    for (std::size_t i = 0; i < kAnswerBytes / kPieceBytes; ++i) body += line;
    return body;
}

struct Road {
    Road() {
        services->read_secret = [](std::string_view) { return std::optional<std::string>(); };
        services->http = std::make_shared<core::http::Client>();
        services->clock = local_ai::steady_clock();
    }
    FixedServer server{"text/event-stream", event_stream()};
    core::Runtime runtime{2, 1};
    QuietHost host;
    std::shared_ptr<openai_compat::CompatServices> services = std::make_shared<openai_compat::CompatServices>();
};

Road& road() {
    static Road r;
    return r;
}

void report(benchmark::State& state, double cpu) {
    state.counters["cpu_s_per_answer"] = benchmark::Counter(cpu / static_cast<double>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(road().server.body_size));
}

void BM_StreamLocalChat(benchmark::State& state) {
    Road& r = road();
    const double cpu_before = process_cpu_seconds();
    for (auto _ : state) {
        chat::Chat chat;
        openai_compat::LocalProvider provider{r.server.url, std::nullopt, std::nullopt, "ollama", "Ollama"};
        auto reply = await(r.runtime, local_chat::stream_local_chat(*r.services, "q", std::nullopt, r.host, chat,
                                                                      provider, "bench-model"));
        if (!reply || reply->text.size() != kAnswerBytes) state.SkipWithError(reply ? "short answer" : reply.error().c_str());
    }
    report(state, process_cpu_seconds() - cpu_before);
}
BENCHMARK(BM_StreamLocalChat)->Unit(benchmark::kMillisecond)->UseRealTime();

asio::awaitable<std::expected<std::string, std::string>> read_all(std::shared_ptr<core::http::Client> http,
                                                                  std::string url) {
    core::http::Request request = core::http::Request::get(std::move(url));
    request.no_proxy = true;
    auto response = co_await http->send(std::move(request));
    if (!response) co_return std::unexpected(response.error().text);
    co_return co_await core::http::read_body_capped(std::move(*response), 64u << 20);
}

void BM_ReadBodyCapped(benchmark::State& state) {
    Road& r = road();
    const double cpu_before = process_cpu_seconds();
    for (auto _ : state) {
        auto body = await(r.runtime, read_all(r.services->http, r.server.url + "/v1/chat/completions"));
        if (!body || body->size() != r.server.body_size) state.SkipWithError("short body");
    }
    report(state, process_cpu_seconds() - cpu_before);
}
BENCHMARK(BM_ReadBodyCapped)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
