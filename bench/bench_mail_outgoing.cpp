// The outgoing message with the largest attachment a mail may carry: a file
// of 25 MiB in the drop folder, read and encoded by build_outgoing_message,
// with the extra memory the build takes at its peak against the data's size
// (base64 makes it 4/3 of it, plus the line breaks), and smtp_dot_stuff of
// the result; beside Python's email package building the same message in a
// child (EmailMessage with add_attachment, then as_bytes), its time and peak.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "chat/attachment.h"
#include "core/log.h"
#include "mail/outgoing.h"

namespace {

namespace fs = std::filesystem;
using namespace tovel;

constexpr double kMiB = 1024.0 * 1024.0;

std::uint64_t status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field)) return std::stoull(line.substr(std::string(field).size()));
    return 0;
}

template <class F>
double peak_extra_mib(F call) {
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::uint64_t before = status_kib("VmRSS:");
    call();
    const std::uint64_t peak = status_kib("VmHWM:");
    return peak > before ? static_cast<double>(peak - before) / 1024.0 : 0.0;
}

// A data folder of the bench's own with a 25 MiB file in its drop folder.
struct DropFolder {
    DropFolder() {
        root = fs::temp_directory_path() / ("tovel-bench-outgoing-" + std::to_string(::getpid()));
        ::setenv("LOCALAPPDATA", (root / "local").c_str(), 1);
        ::setenv("APPDATA", (root / "roaming").c_str(), 1);
        fs::create_directories(core::inbox_dir());
        file = core::inbox_dir() / "relatório.pdf";
        std::string data(mail::kMaxAttachmentBytes, '\0');
        std::uint32_t x = 2463534242u;  // xorshift: bytes that do not compress
        for (char& c : data) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = static_cast<char>(x);
        }
        std::ofstream(file, std::ios::binary) << data;
    }
    ~DropFolder() { fs::remove_all(root); }
    fs::path root;
    fs::path file;
};

DropFolder& drop() {
    static DropFolder d;
    return d;
}

mail::OutgoingMail outgoing() {
    mail::OutgoingMail m;
    m.from = "gmail";
    m.to = {"bia@x.test", "caio@y.test"};
    m.subject = "Relatório de dezembro";
    m.body = "Segue o relatório.\nAbraço";
    m.attachment = drop().file.string();
    return m;
}

void BM_BuildOutgoing25MiB(benchmark::State& state) {
    const mail::OutgoingMail m = outgoing();
    std::size_t size = 0;
    for (auto _ : state) {
        auto built = mail::build_outgoing_message("ana@x.test", m, {});
        if (!built) return state.SkipWithError(built.error().c_str());
        size = built->size();
        benchmark::DoNotOptimize(built->data());
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * mail::kMaxAttachmentBytes));
    state.counters["message_MiB"] = static_cast<double>(size) / kMiB;
    const double peak = peak_extra_mib(
        [&] { benchmark::DoNotOptimize(mail::build_outgoing_message("ana@x.test", m, {})); });
    state.counters["peak_extra_MiB"] = peak;
    state.counters["peak_per_data"] = peak * kMiB / static_cast<double>(mail::kMaxAttachmentBytes);
    // Of which the file's reading alone.
    state.counters["read_peak_extra_MiB"] = peak_extra_mib([&] {
        benchmark::DoNotOptimize(chat::read_file_capped(drop().file, mail::kMaxAttachmentBytes));
    });
}
BENCHMARK(BM_BuildOutgoing25MiB)->Unit(benchmark::kMillisecond);

void BM_DotStuff25MiB(benchmark::State& state) {
    const auto built = mail::build_outgoing_message("ana@x.test", outgoing(), {});
    if (!built) return state.SkipWithError(built.error().c_str());
    for (auto _ : state) benchmark::DoNotOptimize(mail::smtp_dot_stuff(*built).data());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * built->size()));
}
BENCHMARK(BM_DotStuff25MiB)->Unit(benchmark::kMillisecond);

// Python's email package building the same message, `rounds` times in a child;
// it prints milliseconds per build and its peak resident KiB above the file read.
constexpr const char* kPython = R"(
import email.message, email.policy, resource, sys, time
data = open(sys.argv[1], "rb").read()
rounds = int(sys.argv[2])
base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
start = time.perf_counter()
for _ in range(rounds):
    m = email.message.EmailMessage(policy=email.policy.SMTP)
    m["From"] = "ana@x.test"
    m["To"] = "bia@x.test, caio@y.test"
    m["Subject"] = "Relatório de dezembro"
    m.set_content("Segue o relatório.\nAbraço", cte="base64")
    m.add_attachment(data, maintype="application", subtype="pdf", filename="relatório.pdf")
    out = m.as_bytes()
print((time.perf_counter() - start) * 1000 / rounds, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - base, len(out))
)";

void BM_PythonEmailBuild25MiB(benchmark::State& state) {
    const fs::path script = drop().root / "build.py";
    std::ofstream(script) << kPython;
    double ms = 0, peak_kib = 0, size = 0;
    for (auto _ : state) {
        const std::string command =
            "python3 " + script.string() + " '" + drop().file.string() + "' 3";
        FILE* p = ::popen(command.c_str(), "r");
        if (!p || std::fscanf(p, "%lf %lf %lf", &ms, &peak_kib, &size) != 3)
            state.SkipWithError("python3 failed");
        if (p) ::pclose(p);
    }
    state.counters["python_ms_per_build"] = ms;
    state.counters["python_peak_extra_MiB"] = peak_kib / 1024.0;
    state.counters["python_message_MiB"] = size / kMiB;
}
BENCHMARK(BM_PythonEmailBuild25MiB)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
