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
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "async_support.h"
#include "chat/common.h"
#include "chat/openai_compat.h"
#include "core/http.h"
#include "core/runtime.h"
#include "pc/pc_ai.h"
#include "pc/pc_web.h"
#include "settings/store.h"

namespace {

using namespace tovel;
using bench::await;

constexpr std::size_t kPageBytes = 8'388'608;
constexpr std::size_t kImageBytes = 1'048'576;  // a screen capture as base64

// Answers every request on 127.0.0.1 with the same answer, one connection at
// a time, until it is dropped.
class FixedServer {
  public:
    FixedServer(std::string_view content_type, std::string body) : body_size(body.size()) {
        answer_ = "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(content_type) +
                  "\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\nConnection: close\r\n\r\n" + body;
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("cannot listen on loopback");
        url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
        thread_ = std::thread([this] { serve(); });
    }
    ~FixedServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }

    std::string url;
    std::size_t body_size = 0;

  private:
    void serve() {
        while (!stop_) {
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            std::string request;
            char buf[65536];
            std::size_t need = std::string::npos;
            while (need == std::string::npos || request.size() < need) {
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                request.append(buf, static_cast<std::size_t>(n));
                const std::size_t head = request.find("\r\n\r\n");
                if (head != std::string::npos && need == std::string::npos) {
                    std::size_t length = 0;
                    for (const char* name : {"Content-Length: ", "content-length: "})
                        if (auto at = request.find(name); at != std::string::npos && at < head)
                            length = std::stoul(request.substr(at + 16));
                    need = head + 4 + length;
                }
            }
            std::string_view rest = answer_;
            while (!rest.empty()) {
                const ssize_t n = ::send(c, rest.data(), rest.size(), MSG_NOSIGNAL);
                if (n <= 0) break;
                rest.remove_prefix(static_cast<std::size_t>(n));
            }
            ::close(c);
        }
    }

    std::string answer_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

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
