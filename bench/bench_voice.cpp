// Voice input's own work on a recording: the conversion of three minutes of
// 48 kHz audio into the 16 kHz WAV (beside sox converting the same samples),
// the recording loop's processor time per second of audio, and a minute of
// dictation through a real sound server, which must keep real time.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "async_support.h"
#include "core/runtime.h"
#include "platform/audio.h"
#include "platform/fake/audio.h"
#include "support/sound_server.h"
#include "voice/voice.h"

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

// A minute of a tone played into a private pulseaudio's source at the pace of
// real time, recorded as a dictation: the share of the played audio that the
// recording holds (recorded / played, at least 0.99), and the processor time
// of the whole, capture thread included.
// Notes the first voice-level: the recording loop runs on a started stream.
class LevelHost : public tovel::bench::QuietHost {
  public:
    std::expected<void, std::string> emit(std::string_view event,
                                          const tovel::core::Json&) override {
        if (event == "voice-level") heard = true;
        return {};
    }
    std::atomic<bool> heard{false};
};

void BM_PulseCapture60s(benchmark::State& state) {
    const auto root = std::filesystem::temp_directory_path() /
                      ("tovel-bench-pulse-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    ::setenv("LOCALAPPDATA", (root / "local").c_str(), 1);
    tovel::test::SoundServer server(root);
    if (!server.ok()) {
        state.SkipWithError("pulseaudio did not start");
        return;
    }
    ::setenv("PULSE_SERVER", server.address().c_str(), 1);
    constexpr int kSeconds = 60;
    std::vector<std::int16_t> tone;
    tone.reserve(static_cast<std::size_t>(kSeconds) * kRate * 2);
    for (std::size_t i = 0; i < static_cast<std::size_t>(kSeconds) * kRate; ++i) {
        const auto v = static_cast<std::int16_t>(i % 96 < 48 ? 12000 : -12000);
        tone.push_back(v);
        tone.push_back(v);
    }
    LevelHost host;
    tovel::core::Runtime runtime{1, 1};
    double ratio = 0, played_s = 0, recorded_s = 0;
    for (auto _ : state) {
        tovel::core::VoiceFlags flags;
        flags.dictation = true;
        host.heard = false;
        auto v = voice::Voice::create({host, runtime, flags, tovel::platform::pulse_microphone(),
                                       nullptr, tovel::platform::system_audio_clock(), nullptr,
                                       nullptr, nullptr});
        std::thread stopper([&] {
            // The capture runs once its stream is up; the tone is played then.
            for (int i = 0; i < 300 && !host.heard; ++i) std::this_thread::sleep_for(10ms);
            const std::size_t bytes = server.play(tone);
            flags.stop = true;
            played_s = static_cast<double>(bytes) / (kRate * 4.0);
        });
        auto out = v->record_utterance("pt-BR", {});
        stopper.join();
        v->wait_captures_ended(10s);
        if (out.kind != voice::ListenOutcome::Kind::wav) {
            state.SkipWithError(("no recording: " + out.value).c_str());
            break;
        }
        recorded_s = static_cast<double>(out.value.size() - 44) / 2 / 16000;
        ratio = played_s > 0 ? recorded_s / played_s : 0;
    }
    state.counters["played_s"] = played_s;
    state.counters["recorded_s"] = recorded_s;
    state.counters["recorded_per_played"] = ratio;
    ::unsetenv("PULSE_SERVER");
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_PulseCapture60s)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
