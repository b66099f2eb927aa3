// Voice input's own work on a recording: the conversion of three minutes of
// 48 kHz audio into the 16 kHz WAV (beside sox converting the same samples),
// and the recording loop's processor time per second of audio.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "ai/voice.h"
#include "async_support.h"
#include "core/runtime.h"
#include "platform/fake/audio.h"

namespace {

using namespace std::chrono_literals;
namespace voice = tovel::voice;
namespace fake = tovel::platform::fake;

constexpr std::uint32_t kRate = 48000;

std::vector<float> sound(double seconds) {
    std::vector<float> s(static_cast<std::size_t>(seconds * kRate));
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = 0.3f * static_cast<float>((i * 7919) % 2000) / 2000.0f - 0.15f;
    return s;
}

void BM_ResampleAndWav180s(benchmark::State& state) {
    const auto samples = sound(180);
    for (auto _ : state) {
        auto wav = voice::make_wav(voice::resample_16k(samples, kRate));
        benchmark::DoNotOptimize(wav.data());
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * samples.size() * sizeof(float)));
}
BENCHMARK(BM_ResampleAndWav180s)->Unit(benchmark::kMillisecond);

// The same samples through sox, for comparison (a process start included).
void BM_Sox180s(benchmark::State& state) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("tovel-bench-voice-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto samples = sound(180);
    std::ofstream(dir / "in.raw", std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()),
               static_cast<std::streamsize>(samples.size() * 4));
    const std::string cmd = "sox -t raw -r 48000 -e floating-point -b 32 -c 1 '" +
                            (dir / "in.raw").string() + "' -r 16000 -b 16 -e signed-integer '" +
                            (dir / "out.wav").string() + "'";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("sox failed");
            break;
        }
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Sox180s)->Unit(benchmark::kMillisecond)->UseRealTime();

// Twenty seconds of a held command on the fake microphone, run on virtual
// time: the processor time is the loop's and the capture thread's own.
void BM_RecordingLoopPerAudioSecond(benchmark::State& state) {
    // Its log lines go to a folder of the benchmark's own.
    const auto root = std::filesystem::temp_directory_path() /
                      ("tovel-bench-voice-log-" + std::to_string(::getpid()));
    ::setenv("LOCALAPPDATA", root.c_str(), 1);
    tovel::bench::QuietHost host;
    tovel::core::Runtime runtime{1, 1};
    constexpr double kSeconds = 20;
    for (auto _ : state) {
        tovel::core::VoiceFlags flags;
        flags.key_held = true;
        auto clock = std::make_shared<fake::VirtualClock>();
        fake::MicScript script;
        script.format = {tovel::platform::kWaveFormatIeeeFloat, 1, kRate, 32};
        script.frames = sound(kSeconds + 1);
        auto mic = std::make_shared<fake::FakeMicrophone>(clock, script);
        auto v = voice::Voice::create(
            {host, runtime, flags, mic, nullptr, clock, nullptr, nullptr, nullptr});
        clock->at(std::chrono::milliseconds(static_cast<int>(kSeconds * 1000)),
                  [&flags] { flags.stop = true; });
        clock->enter();
        auto out = v->record_utterance("pt-BR", {});
        clock->leave();
        benchmark::DoNotOptimize(out.value.data());
        v->wait_captures_ended(10s);
    }
    std::filesystem::remove_all(root);
    // The processor time per iteration over this is the cost of a second of audio.
    state.counters["audio_seconds"] = kSeconds;
}
BENCHMARK(BM_RecordingLoopPerAudioSecond)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
