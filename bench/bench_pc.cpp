// The PC actions' web reading and model turn at their bounds:
// - html_to_text of a page at the body limit (8 MiB), beside read_body_capped
//   of the same body from a loopback server, the floor the HTTP client sets;
//   the extra memory html_to_text takes at its peak as a counter (the
//   client reads on threads of its own, whose pages the resident set's peak
//   does not count at once, so read_body_capped has none);
// - one pc_ask round trip with a screen capture to a local server on
//   loopback, beside a bare POST of the same size to the same server.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "async_support.h"
#include "chat/common.h"
#include "chat/openai_compat.h"
#include "core/http.h"
#include "core/runtime.h"
#include "fixed_server.h"
#include "pc/pc_ai.h"
#include "pc/pc_web.h"
#include "settings/store.h"

namespace {

using namespace tovel;
using bench::await;
using bench::FixedServer;

constexpr std::size_t kPageBytes = 8'388'608;
constexpr std::size_t kImageBytes = 1'048'576;  // a screen capture as base64

// A page of articles with scripts, styles, links and entities, cut to the limit.
std::string eight_mib_page() {
    const std::string block =
        "<div class=\"card\"><h2>Title &amp; more</h2><p>Some text of the article, with a "
        "<a href=\"/x\">link</a> and &quot;quotes&quot;.</p>\n<script>var a = '<p>';</script>"
        "<style>.card{color:red}</style><ul><li>one</li><li>two&nbsp;three</li></ul>"
        "<img src=\"a.png\"><br>Ação, coração e café.</div>\n";
    std::string page = "<html><head><title>Bench</title></head><body>";
    while (page.size() + block.size() < kPageBytes) page += block;
    page.append(kPageBytes - page.size(), ' ');
    return page;
}

std::uint64_t status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field)) return std::stoull(line.substr(std::string(field).size()));
    return 0;
}

// The memory the call takes above what the process held before, at its peak.
template <class F>
double peak_extra_mb(F call) {
    ::malloc_trim(0);  // what earlier rounds freed leaves the resident set first
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from now
    const std::uint64_t before = status_kib("VmRSS:");
    call();
    const std::uint64_t peak = status_kib("VmHWM:");
    return peak > before ? static_cast<double>(peak - before) / 1024.0 : 0.0;
}

// The log of each turn goes to a folder of the benchmark's own.
struct Folders {
    Folders() {
        std::string dir =
            (std::filesystem::temp_directory_path() / "tovel-bench-pc-XXXXXX").string();
        if (!::mkdtemp(dir.data())) throw std::runtime_error("mkdtemp failed");
        root = dir;
        ::setenv("LOCALAPPDATA", (root / "local").c_str(), 1);
        ::setenv("APPDATA", (root / "roaming").c_str(), 1);
    }
    ~Folders() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    std::filesystem::path root;
};

struct Road {
    Road() {
        chat->read_secret = [](std::string_view) { return std::optional<std::string>(); };
        chat->http = std::make_shared<core::http::Client>();
        settings::Settings s = settings::default_settings();
        s.pcActions = true;
        s.chatProvider = "ollama";
        s.ollamaUrl = model.url;
        s.chatModels["ollama"] = "bench-model";
        store = std::make_shared<settings::SettingsStore>(s);
        services = pc::PcServices{store, chat, compat, ""};
    }
    ~Road() { chat->http->stop(); }

    Folders folders;
    FixedServer page{"text/html", eight_mib_page()};
    FixedServer model{
        "application/json",
        R"({"choices":[{"index":0,"message":{"role":"assistant","content":"{\"plan\":[]}"}}]})"};
    core::Runtime runtime{2, 1};
    std::shared_ptr<chat::Services> chat = std::make_shared<chat::Services>();
    std::shared_ptr<openai_compat::CompatServices> compat =
        std::make_shared<openai_compat::CompatServices>();
    std::shared_ptr<settings::SettingsStore> store;
    pc::PcServices services;
};

Road& road() {
    static Road r;
    return r;
}

asio::awaitable<std::expected<std::string, std::string>> fetch(
    std::shared_ptr<core::http::Client> http, core::http::Request request) {
    request.no_proxy = true;
    auto response = co_await http->send(std::move(request));
    if (!response) co_return std::unexpected(response.error().text);
    co_return co_await core::http::read_body_capped(std::move(*response), pc::kPageBodyLimit);
}

void BM_ReadBodyCapped8MiB(benchmark::State& state) {
    Road& r = road();
    for (auto _ : state) {
        auto body =
            await(r.runtime, fetch(r.chat->http, core::http::Request::get(r.page.url + "/page")));
        if (!body || body->size() != kPageBytes) state.SkipWithError("short body");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPageBytes));
}
BENCHMARK(BM_ReadBodyCapped8MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HtmlToText8MiB(benchmark::State& state) {
    const std::string page = eight_mib_page();
    std::size_t out = 0;
    for (auto _ : state) {
        std::string text = pc::html_to_text(page);
        out = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPageBytes));
    state.counters["peak_extra_MB"] =
        peak_extra_mb([&] { benchmark::DoNotOptimize(pc::html_to_text(page)); });
    state.counters["text_bytes"] = static_cast<double>(out);
}
BENCHMARK(BM_HtmlToText8MiB)->Unit(benchmark::kMillisecond);

// A hostile page: every tag opens a script that never ends.
void BM_HtmlToTextUnclosedScripts8MiB(benchmark::State& state) {
    std::string page;
    while (page.size() < kPageBytes) page += "<script>x";
    for (auto _ : state) benchmark::DoNotOptimize(pc::html_to_text(page));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_HtmlToTextUnclosedScripts8MiB)->Unit(benchmark::kMillisecond);

std::vector<pc::Msg> conversation() {
    return {{"user", "Abra o bloco de notas", std::nullopt},
            {"assistant", "{\"look\":true}", std::nullopt},
            {"user", "a tela", std::string(kImageBytes, 'A')}};
}

void BM_PcAskRoundTrip(benchmark::State& state) {
    Road& r = road();
    for (auto _ : state) {
        auto answer = await(r.runtime, pc::pc_ask(r.services, "plan", conversation(), false));
        if (!answer || *answer != "{\"plan\":[]}")
            state.SkipWithError(answer ? "wrong answer" : answer.error().c_str());
    }
}
BENCHMARK(BM_PcAskRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same bytes through the client alone.
void BM_BarePostOfTheSameSize(benchmark::State& state) {
    Road& r = road();
    core::Json body = {{"model", "bench-model"},
                       {"messages", pc::build_chat_messages("plan", conversation())},
                       {"max_tokens", 2048},
                       {"stream", false},
                       {"temperature", 0.2}};
    const std::string text = body.dump();
    for (auto _ : state) {
        core::http::Request request;
        request.method = "POST";
        request.url = r.model.url + "/v1/chat/completions";
        request.body = text;
        request.header("content-type", "application/json");
        auto reply = await(r.runtime, fetch(r.chat->http, std::move(request)));
        if (!reply) state.SkipWithError(reply.error().c_str());
    }
    state.counters["request_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_BarePostOfTheSameSize)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
