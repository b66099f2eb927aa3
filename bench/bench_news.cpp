// The news commands against loopback stand-ins: news_article reading a 2 MB
// publisher page whose "</head>" comes in its first chunk (the head it
// answers, and the time) beside news_page reading the same page whole; and
// news_icon answered from memory, from the disk cache and from the favicon
// service over TLS.
//
// Release builds fetch the real hosts only; this benchmark's own copies of
// the news and HTTP code are compiled with the test builds' doors (see
// CMakeLists.txt), so TOVEL_TEST_HOST_ROUTES sends the hosts to the
// stand-ins and TOVEL_TEST_CA_FILE trusts the tests' own root.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "async_support.h"
#include "feeds/news.h"
#include "fixed_server.h"
#include "support/loopback_server.h"
#include "support/tls_front.h"

namespace {

using namespace tovel;
using test::HttpAnswer;

constexpr std::size_t kPage = 2'000'000;

// A publisher page: a head with its picture and description, then 2 MB of paragraphs.
std::string page() {
    std::string p =
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>Chuva</title>"
        "<meta property=\"og:image\" content=\"/img/chuva.jpg\">"
        "<meta name=\"description\" content=\"Temporal derrubou árvores e deixou 120 mil imóveis "
        "sem luz.\">"
        "</head><body>";
    while (p.size() < kPage)
        p += "<p>A chuva forte que caiu na tarde deste domingo alagou ruas de sete bairros da zona "
             "sul.</p>\n";
    return p;
}

std::uint16_t port_of(const std::string& base) {
    return static_cast<std::uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));
}

// A 16 × 16 PNG's bytes (its signature first: the type is read from them).
std::string icon() {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    png.resize(600, '\x42');
    return png;
}

struct Stand {
    Stand() : body(page()) {
        server.route("GET", "/page", [this](const test::HttpRequest&) {
            return HttpAnswer::text(200, body, "text/html");
        });
        const std::string routes = "www.google.com=" + std::to_string(front.port()) +
                                   ",publisher.test=" + std::to_string(port_of(server.base()));
        ::setenv("TOVEL_TEST_HOST_ROUTES", routes.c_str(), 1);
        ::setenv("TOVEL_TEST_CA_FILE", test::TlsFront::root_file().c_str(), 1);
        dir = std::filesystem::temp_directory_path() /
              ("tovel-bench-news-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    ~Stand() {
        runtime.stop();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    feeds::news::NewsServices services() {
        feeds::news::NewsServices s;
        s.io = runtime.executor();
        s.local_dir = dir;
        return s;
    }

    std::string body;
    test::LoopbackServer server;
    // The favicon service: a server that closes each connection after its
    // answer, so the TLS front in front of it ends each one at once.
    bench::RoutedServer icons{
        [](const std::string&) { return bench::http_answer("image/png", icon()); }};
    test::TlsFront front{port_of(icons.url)};
    std::filesystem::path dir;
    core::Runtime runtime{2, 2};
};

Stand& stand() {
    static Stand s;
    return s;
}

void BM_ArticleHeadOf2MBPage(benchmark::State& state) {
    auto& s = stand();
    const auto services = s.services();
    std::size_t head = 0;
    for (auto _ : state) {
        auto got = bench::await(
            s.runtime, feeds::news::news_article(services, "", "http://publisher.test/page"));
        if (!got) {
            state.SkipWithError(got.error().c_str());
            break;
        }
        head = (*got)["head"].get<std::string>().size();
        benchmark::DoNotOptimize(got);
    }
    state.counters["head_bytes"] = static_cast<double>(head);
    state.counters["page_bytes"] = static_cast<double>(s.body.size());
}
BENCHMARK(BM_ArticleHeadOf2MBPage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WholePageOf2MB(benchmark::State& state) {
    auto& s = stand();
    const auto services = s.services();
    std::size_t read = 0;
    for (auto _ : state) {
        auto got =
            bench::await(s.runtime, feeds::news::news_page(services, "http://publisher.test/page"));
        if (!got) {
            state.SkipWithError(got.error().c_str());
            break;
        }
        read = got->size();
        benchmark::DoNotOptimize(got);
    }
    state.counters["bytes_read"] = static_cast<double>(read);
}
BENCHMARK(BM_WholePageOf2MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// From memory: the cache of a services record that already answered once.
void BM_IconFromMemory(benchmark::State& state) {
    auto& s = stand();
    const auto services = s.services();
    if (!bench::await(s.runtime, feeds::news::news_icon(services, "folha.uol.com.br"))) {
        state.SkipWithError("no icon");
        return;
    }
    for (auto _ : state) {
        auto got = bench::await(s.runtime, feeds::news::news_icon(services, "folha.uol.com.br"));
        if (!got) {
            state.SkipWithError(got.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(got);
    }
}
BENCHMARK(BM_IconFromMemory)->Unit(benchmark::kMicrosecond)->UseRealTime();

// From the disk: a fresh memory cache each time, the file already kept.
void BM_IconFromDisk(benchmark::State& state) {
    auto& s = stand();
    if (!bench::await(s.runtime, feeds::news::news_icon(s.services(), "g1.globo.com"))) {
        state.SkipWithError("no icon");
        return;
    }
    for (auto _ : state) {
        auto got = bench::await(s.runtime, feeds::news::news_icon(s.services(), "g1.globo.com"));
        if (!got) {
            state.SkipWithError(got.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(got);
    }
}
BENCHMARK(BM_IconFromDisk)->Unit(benchmark::kMicrosecond)->UseRealTime();

// From the service: neither cache holds it (the file is removed, untimed).
void BM_IconFromTheService(benchmark::State& state) {
    auto& s = stand();
    const auto file = s.dir / "news-icons" / "estadao.com.br.img";
    for (auto _ : state) {
        state.PauseTiming();
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        const auto services = s.services();
        state.ResumeTiming();
        auto got = bench::await(s.runtime, feeds::news::news_icon(services, "estadao.com.br"));
        if (!got) {
            state.SkipWithError(got.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(got);
    }
}
BENCHMARK(BM_IconFromTheService)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
