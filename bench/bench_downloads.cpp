// A 1 GiB model file fetched from a loopback hub the way the local AI fetches
// its files (streamed to the partial file, then checked by SHA-256 and
// renamed), beside a bare libcurl download of the same bytes to a file and
// the system's sha256sum of that file. Reported: throughput and how much the
// process's peak memory grew during the run.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "ai/downloads.h"
#include "ai/local_ai.h"
#include "core/runtime.h"
#include "fixed_server.h"
#include "platform/machine.h"
#include "platform/network.h"
#include "settings/store.h"

namespace {

using namespace tovel;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t kBlock = 1 << 20;
constexpr std::size_t kBlocks = 1024;  // 1 GiB
constexpr std::uint64_t kSize = std::uint64_t{kBlock} * kBlocks;

class QuietHost : public core::Host {
  public:
    bool run_on_main(std::function<void()> task) override {
        task();
        return true;
    }
    std::expected<void, std::string> emit_to(std::string_view, std::string_view,
                                             const core::Json&) override {
        return {};
    }
    std::expected<void, std::string> emit(std::string_view, const core::Json&) override {
        return {};
    }
};

struct NotMetered : platform::Network {
    bool metered() override { return false; }
};

// Serves one 1 GiB file (a random 1 MiB block over and over) to every
// request, one connection at a time.
class Hub {
  public:
    Hub() : block_(kBlock, '\0') {
        std::mt19937 gen(7);
        for (char& c : block_) c = static_cast<char>(gen() & 0xFF);
        fd_ = bench::listen_on_loopback(url);
        url += "/model.gguf";
        thread_ = std::thread([this] { serve(); });
    }
    ~Hub() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }

    // The file's digest, as the catalogue would hold it.
    std::string sha256() const {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
        for (std::size_t i = 0; i < kBlocks; ++i)
            EVP_DigestUpdate(ctx, block_.data(), block_.size());
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_DigestFinal_ex(ctx, digest, &n);
        EVP_MD_CTX_free(ctx);
        static constexpr char kHex[] = "0123456789abcdef";
        std::string out;
        for (unsigned int i = 0; i < n; ++i) {
            out += kHex[digest[i] >> 4];
            out += kHex[digest[i] & 0x0F];
        }
        return out;
    }

    std::string url;

  private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string request;
            char buf[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                pollfd q{c, POLLIN, 0};
                if (::poll(&q, 1, 10'000) <= 0) break;
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                request.append(buf, static_cast<std::size_t>(n));
            }
            const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kSize) +
                                     "\r\nConnection: close\r\n\r\n";
            bool ok = send_all(c, head);
            for (std::size_t i = 0; ok && i < kBlocks; ++i) ok = send_all(c, block_);
            ::close(c);
        }
    }
    static bool send_all(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    std::string block_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The process's peak resident memory starts again from what it holds now.
long rss_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    return -1;
}
long reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
    return rss_kib("VmRSS:");
}

struct Place {
    Place() {
        std::string dir = (fs::current_path() / "tovel-bench-downloads-XXXXXX").string();
        if (!::mkdtemp(dir.data())) throw std::runtime_error("mkdtemp failed");
        root = dir;
        ::setenv("LOCALAPPDATA", (root / "local").c_str(), 1);
        ::setenv("NO_PROXY", "127.0.0.1", 1);
    }
    ~Place() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
};

Place& place() {
    static Place p;
    return p;
}
Hub& hub() {
    static Hub h;
    return h;
}

template <class T>
T await(core::Runtime& runtime, asio::awaitable<T> task) {
    std::promise<T> done;
    auto result = done.get_future();
    asio::co_spawn(runtime.executor(), std::move(task), [&done](std::exception_ptr e, T value) {
        if (e)
            done.set_exception(e);
        else
            done.set_value(std::move(value));
    });
    if (result.wait_for(600s) != std::future_status::ready)
        throw std::runtime_error("the task did not end");
    return result.get();
}

asio::awaitable<std::expected<void, std::string>> fetch(std::shared_ptr<local_ai::Downloads> d,
                                                        local_ai::DownloadFile file,
                                                        fs::path target, std::uint64_t* counter) {
    co_return co_await d->download_file(file, target, *counter);
}

void report(benchmark::State& state, long base_kib) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
    state.counters["peak_rss_growth_MiB"] =
        static_cast<double>(rss_kib("VmHWM:") - base_kib) / 1024.0;
}

// Downloaded, checked by SHA-256 and renamed, as the local AI does it.
void BM_LocalAiDownload1GiB(benchmark::State& state) {
    Place& p = place();
    Hub& h = hub();
    const std::string digest = h.sha256();
    QuietHost host;
    core::Runtime runtime{2, 2};
    settings::SettingsStore store{settings::default_settings()};
    auto machine = platform::system_machine();
    NotMetered network;
    auto ai = local_ai::LocalAi::create({host, runtime, store, *machine});
    auto downloads = local_ai::Downloads::create({ai, network});
    const fs::path target = p.root / "model.gguf";
    const long base = reset_peak();
    for (auto _ : state) {
        fs::remove(target);
        std::uint64_t counter = 0;
        auto done = await(runtime, fetch(downloads, {h.url, digest, kSize}, target, &counter));
        if (!done) state.SkipWithError(done.error().c_str());
    }
    report(state, base);
    fs::remove(target);
}
BENCHMARK(BM_LocalAiDownload1GiB)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

std::size_t to_file(char* data, std::size_t size, std::size_t n, void* file) {
    return std::fwrite(data, size, n, static_cast<FILE*>(file)) * size;
}

// The same bytes by a bare libcurl transfer into a file, nothing checked.
void BM_BareCurlToFile1GiB(benchmark::State& state) {
    Place& p = place();
    Hub& h = hub();
    const fs::path target = p.root / "bare.gguf";
    const long base = reset_peak();
    for (auto _ : state) {
        FILE* out = std::fopen(target.c_str(), "wb");
        CURL* easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_URL, h.url.c_str());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &to_file);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, out);
        const CURLcode code = curl_easy_perform(easy);
        curl_easy_cleanup(easy);
        std::fclose(out);
        if (code != CURLE_OK) state.SkipWithError(curl_easy_strerror(code));
    }
    report(state, base);
}
BENCHMARK(BM_BareCurlToFile1GiB)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The system's sha256sum of the file the bare transfer wrote.
void BM_Sha256sumOfTheFile1GiB(benchmark::State& state) {
    const fs::path file = place().root / "bare.gguf";
    const std::string digest = hub().sha256();
    for (auto _ : state) {
        FILE* pipe = ::popen(("sha256sum '" + file.string() + "'").c_str(), "r");
        std::string out(64, '\0');
        const std::size_t n = pipe ? std::fread(out.data(), 1, out.size(), pipe) : 0;
        if (pipe) ::pclose(pipe);
        if (n != 64 || out != digest)
            state.SkipWithError("sha256sum did not give the file's digest");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_Sha256sumOfTheFile1GiB)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
