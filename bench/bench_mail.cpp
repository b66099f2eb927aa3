// The mail reader at the sizes it meets:
// - parse_mime_message of a 12 MiB message (the most a message fetch takes)
//   carrying 6 MiB of inline pictures, and of a 100 KiB text mail, with the
//   extra memory each takes at its peak;
// - Python's email.message_from_bytes and get_body on the same bytes, run as
//   a child process once per message (time per parse, the child's peak
//   resident set) for a yardstick;
// - html_to_text of a 1 MiB newsletter.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/base64.h"
#include "mail/html_text.h"
#include "mail/mime.h"

namespace {

namespace fs = std::filesystem;
using namespace tovel;

constexpr std::size_t kMiB = 1024 * 1024;

std::string wrapped_base64(std::string_view bytes) {
    const std::string text = core::encode_base64(bytes);
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 76) out += text.substr(i, 76) + "\r\n";
    return out;
}

// A newsletter block: headings, a table, links, a picture reference, entities.
std::string newsletter(std::size_t bytes) {
    const std::string block =
        "<table><tr><td><h2>Not&iacute;cias da semana</h2></td><td>&nbsp;</td></tr></table>"
        "<p>Leia <a href=\"https://example.com/artigo?id=1&amp;ref=news\">o artigo completo</a> "
        "e veja as fotos.<br>Promo&ccedil;&atilde;o v&aacute;lida at&eacute; domingo.</p>"
        "<img src=\"cid:pic0\"><ul><li>Um</li><li>Dois</li></ul><!-- tracking -->\r\n";
    std::string html = "<html><head><style>p{margin:0}</style></head><body>";
    while (html.size() + block.size() < bytes) html += block;
    return html + "</body></html>";
}

std::string big_message() {
    std::string raw =
        "From: \"Loja\" <news@example.com>\r\nTo: a@example.com\r\nSubject: =?utf-8?Q?Promo=C3=A7"
        "=C3=A3o?=\r\nMIME-Version: 1.0\r\nContent-Type: multipart/related; "
        "boundary=\"rel\"\r\n\r\n"
        "--rel\r\nContent-Type: text/html; charset=utf-8\r\n\r\n";
    std::string html = newsletter(3 * kMiB + 700 * 1024);
    for (int i = 1; i < 3; ++i) html += "<img src=\"cid:pic" + std::to_string(i) + "\">";
    raw += html + "\r\n";
    for (int i = 0; i < 3; ++i)
        raw += "--rel\r\nContent-Type: image/jpeg\r\nContent-ID: <pic" + std::to_string(i) +
               ">\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
               wrapped_base64(std::string(2 * kMiB, static_cast<char>('a' + i)));
    return raw + "--rel--\r\n";
}

std::string text_message() {
    std::string body;
    const std::string line =
        "Ol\xc3\xa1, esta \xc3\xa9 uma linha de texto simples de um e-mail comum.\r\n";
    while (body.size() + line.size() < 100 * 1024) body += line;
    return "From: Ana <ana@example.com>\r\nTo: b@example.com, \"C, D\" <c@example.com>\r\n"
           "Subject: Notas\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
           body;
}

std::uint64_t status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field)) return std::stoull(line.substr(std::string(field).size()));
    return 0;
}

template <class F>
double peak_extra_mb(F call) {
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::uint64_t before = status_kib("VmRSS:");
    call();
    const std::uint64_t peak = status_kib("VmHWM:");
    return peak > before ? static_cast<double>(peak - before) / 1024.0 : 0.0;
}

void parse_bench(benchmark::State& state, const std::string& raw) {
    std::size_t html = 0;
    for (auto _ : state) {
        mime::OpenedMail m = mime::parse_mime_message("gmail", 1, raw, 0, "");
        html = m.html.size();
        benchmark::DoNotOptimize(m.text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * raw.size()));
    state.counters["message_MiB"] = static_cast<double>(raw.size()) / kMiB;
    state.counters["html_MiB"] = static_cast<double>(html) / kMiB;
    state.counters["peak_extra_MB"] = peak_extra_mb(
        [&] { benchmark::DoNotOptimize(mime::parse_mime_message("gmail", 1, raw, 0, "")); });
}

void BM_ParseMime12MiBWithPictures(benchmark::State& state) { parse_bench(state, big_message()); }
BENCHMARK(BM_ParseMime12MiBWithPictures)->Unit(benchmark::kMillisecond);

void BM_ParseMimeText100KiB(benchmark::State& state) { parse_bench(state, text_message()); }
BENCHMARK(BM_ParseMimeText100KiB)->Unit(benchmark::kMicrosecond);

// Python's reader on the same bytes, in a child: parse and pick the body
// `rounds` times; it prints milliseconds per round and its peak resident KiB.
constexpr const char* kPython = R"(
import email, email.policy, resource, sys, time
raw = open(sys.argv[1], "rb").read()
rounds = int(sys.argv[2])
start = time.perf_counter()
for _ in range(rounds):
    m = email.message_from_bytes(raw, policy=email.policy.default)
    body = m.get_body(preferencelist=("plain", "html"))
    text = body.get_content() if body is not None else ""
print((time.perf_counter() - start) * 1000 / rounds, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
)";

void python_bench(benchmark::State& state, const std::string& raw, int rounds) {
    const fs::path dir =
        fs::temp_directory_path() / ("tovel-bench-mail-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "message.eml", std::ios::binary) << raw;
    std::ofstream(dir / "read.py") << kPython;
    double ms = 0, peak_kib = 0;
    for (auto _ : state) {
        const std::string command = "python3 " + (dir / "read.py").string() + " " +
                                    (dir / "message.eml").string() + " " + std::to_string(rounds);
        FILE* p = ::popen(command.c_str(), "r");
        if (!p || std::fscanf(p, "%lf %lf", &ms, &peak_kib) != 2)
            state.SkipWithError("python3 failed");
        if (p) ::pclose(p);
    }
    fs::remove_all(dir);
    state.counters["python_ms_per_parse"] = ms;
    state.counters["python_peak_MB"] = peak_kib / 1024.0;
}

void BM_PythonEmail12MiBWithPictures(benchmark::State& state) {
    python_bench(state, big_message(), 3);
}
BENCHMARK(BM_PythonEmail12MiBWithPictures)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PythonEmailText100KiB(benchmark::State& state) { python_bench(state, text_message(), 200); }
BENCHMARK(BM_PythonEmailText100KiB)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_HtmlToTextNewsletter1MiB(benchmark::State& state) {
    const std::string html = newsletter(kMiB);
    for (auto _ : state) benchmark::DoNotOptimize(html_text::html_to_text(html));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
    state.counters["peak_extra_MB"] =
        peak_extra_mb([&] { benchmark::DoNotOptimize(html_text::html_to_text(html)); });
}
BENCHMARK(BM_HtmlToTextNewsletter1MiB)->Unit(benchmark::kMillisecond);

// Hostile inputs of 1 MiB each, which a reader that searches again from every
// candidate would take quadratic time over: encoded-word starts that never
// end, references whose ";" is far away, and a multipart of empty parts.
void BM_HostileInputs1MiB(benchmark::State& state) {
    std::string words, amps, parts = "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
    while (words.size() < kMiB) words += "=?a?Q?x";
    amps.assign(kMiB, '&');
    amps += ';';
    while (parts.size() < kMiB) parts += "--b\n";
    for (auto _ : state) {
        benchmark::DoNotOptimize(mime::decode_header_text(words));
        benchmark::DoNotOptimize(html_text::decode_entities(amps));
        benchmark::DoNotOptimize(mime::parse_mime_message("gmail", 1, parts, 0, ""));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 3 * kMiB));
}
BENCHMARK(BM_HostileInputs1MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
