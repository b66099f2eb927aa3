// A local server's streamed answer at its size bound: 4 MiB of text in
// 16-byte pieces (about 16 MB of events) read through stream_local_chat from
// a loopback server, beside read_body_capped of the same body, the floor set
// by the HTTP client alone. Wall time per answer, and the process's CPU time
// per answer as a counter (the work runs on the client's and the runtime's
// threads, not on the benchmark's).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include <asio/co_spawn.hpp>

#include "ai/local_ai.h"
#include "async_support.h"
#include "chat/local_chat.h"
#include "chat/openai_compat.h"
#include "core/http.h"
#include "core/runtime.h"

namespace {

using namespace tovel;
using namespace std::chrono_literals;

constexpr std::size_t kAnswerBytes = 4'194'304;
constexpr std::size_t kPieceBytes = 16;

using bench::QuietHost;
using bench::await;

double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Answers every request on 127.0.0.1 with the same event stream, one
// connection at a time, until it is dropped.
class StreamServer {
public:
    StreamServer() {
        std::string piece(kPieceBytes, 'x');
        core::Json chunk = {{"choices", {{{"index", 0}, {"delta", {{"content", piece}}}}}}};
        const std::string line = "data: " + chunk.dump() + "\n\n";
        std::string body;
        body.reserve(line.size() * (kAnswerBytes / kPieceBytes));
        for (std::size_t i = 0; i < kAnswerBytes / kPieceBytes; ++i) body += line;
        body_size = body.size();
        answer_ = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\nConnection: close\r\n\r\n" + body;

        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("cannot listen on loopback");
        url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
        thread_ = std::thread([this] { serve(); });
    }
    ~StreamServer() {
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
            // The request: its head and its declared body.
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
                    if (auto at = request.find("Content-Length: "); at != std::string::npos && at < head)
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

struct Road {
    Road() {
        services->read_secret = [](std::string_view) { return std::optional<std::string>(); };
        services->http = std::make_shared<core::http::Client>();
        services->clock = local_ai::steady_clock();
    }
    StreamServer server;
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
