// The built-in model's request road against the stand-in server: a request
// for the model already loaded (the reuse path), a local_ai_post round trip,
// and, for scale, the same request sent bare through the HTTP client and an
// empty task on the runtime. The local AI folder is a temporary one.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>

#include <asio/co_spawn.hpp>

#include "ai/local_ai.h"
#include "async_support.h"
#include "core/http.h"
#include "core/runtime.h"
#include "platform/machine.h"
#include "settings/store.h"

namespace {

using namespace tovel;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

using bench::QuietHost;
using bench::await;

void sparse(const fs::path& path, std::uint64_t size) {
    fs::create_directories(path.parent_path());
    { std::ofstream(path, std::ios::binary | std::ios::trunc); }
    fs::resize_file(path, size);
}

// A started stand-in server for the whole run.
struct Road {
    Road() {
        std::string dir = (fs::temp_directory_path() / "tovel-bench-XXXXXX").string();
        if (!::mkdtemp(dir.data())) throw std::runtime_error("mkdtemp failed");
        root = dir;
        ::setenv("LOCALAPPDATA", (root / "local").c_str(), 1);
        fs::create_directories(local_ai::llama_dir());
        fs::copy_file(TOVEL_FAKE_LLAMA_SERVER, local_ai::server_program_path());
        std::ofstream(local_ai::version_marker_path()) << local_ai::kServerBuild << "\n";
        std::ofstream(local_ai::llama_dir() / "control.json") << R"({"replies":[{"content":"{\"ok\":true}"}]})";
        const auto& row = local_ai::default_model();
        sparse(local_ai::model_path(row.model_file), row.model_download.size);
        sparse(local_ai::model_path(row.projector_file), row.projector_download.size);
        auto lease = ensure();
        if (!lease) throw std::runtime_error(lease.error());
        connection = lease->connection;
    }
    ~Road() {
        ai.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    std::expected<local_ai::ServerLease, std::string> ensure() {
        return await(runtime, local_ai::ensure_local_server(*ai, copy, local_ai::default_model()));
    }

    fs::path root;
    QuietHost host;
    core::Runtime runtime{2, 2};
    settings::SettingsStore store{settings::default_settings()};
    settings::Settings copy = store.snapshot();
    std::unique_ptr<platform::Machine> machine = platform::system_machine();
    std::shared_ptr<local_ai::LocalAi> ai = local_ai::LocalAi::create({host, runtime, store, *machine});
    local_ai::LocalConnection connection;
};

Road& road() {
    static Road r;  // one server for every benchmark of the run
    return r;
}

const core::Json kBody = {{"messages", core::Json::array({{{"role", "user"}, {"content", "oi"}}})}};

void BM_ReuseLoadedServer(benchmark::State& state) {
    Road& r = road();
    for (auto _ : state) {
        auto lease = r.ensure();
        if (!lease) state.SkipWithError(lease.error().c_str());
        benchmark::DoNotOptimize(lease);
    }
}
BENCHMARK(BM_ReuseLoadedServer)->Unit(benchmark::kMicrosecond);

void BM_LocalAiPostRoundTrip(benchmark::State& state) {
    Road& r = road();
    for (auto _ : state) {
        auto answer = await(r.runtime, local_ai::local_ai_post(*r.ai, 30s, r.connection, "/v1/chat/completions", kBody));
        if (!answer) state.SkipWithError(answer.error().c_str());
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_LocalAiPostRoundTrip)->Unit(benchmark::kMicrosecond);

asio::awaitable<int> bare_request(core::http::Client& client, local_ai::LocalConnection c) {
    auto request = core::http::Request::post_json(c.address + "/v1/chat/completions", kBody);
    request.bearer(c.key);
    request.no_proxy = true;
    auto sent = co_await client.send(std::move(request));
    if (!sent) co_return -1;
    const int status = sent->status();
    auto body = co_await core::http::read_body_capped(std::move(*sent), 1 << 20);
    co_return body ? status : -1;
}

void BM_BareLoopbackRequest(benchmark::State& state) {
    Road& r = road();
    core::http::Client client;
    for (auto _ : state) {
        const int status = await(r.runtime, bare_request(client, r.connection));
        if (status != 200) state.SkipWithError("the request failed");
    }
}
BENCHMARK(BM_BareLoopbackRequest)->Unit(benchmark::kMicrosecond);

asio::awaitable<int> nothing() { co_return 0; }

void BM_EmptyTask(benchmark::State& state) {
    Road& r = road();
    for (auto _ : state) benchmark::DoNotOptimize(await(r.runtime, nothing()));
}
BENCHMARK(BM_EmptyTask)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
