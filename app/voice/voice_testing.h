#pragma once
// Test helpers of voice input: sounds made of samples, and voice input over a
// fake microphone and a scripted recogniser on virtual time.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/runtime.h"
#include "platform/fake/audio.h"
#include "platform/fake/speech.h"
#include "support/commands.h"
#include "support/fake_host.h"
#include "support/temp_env.h"
#include "voice/voice.h"

namespace tovel::voice::testkit {

using namespace std::chrono_literals;
using platform::fake::MicScript;
using platform::fake::SpeechScript;

inline constexpr std::uint32_t kRate = 48000;

// Mono samples: `seconds` of a quiet hiss at `floor`.
inline std::vector<float> hiss(double seconds, float floor = 0.01f) {
    std::vector<float> out(static_cast<std::size_t>(seconds * kRate));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = (i % 2 ? floor : -floor);
    return out;
}

// Single loud samples, one every `spacing`, from `from` on: each falls into
// exactly one 40 ms block however the recording cuts its batches.
inline void spikes(std::vector<float>& sound, double from, int count, float level = 0.5f,
                   double spacing = 0.2) {
    for (int i = 0; i < count; ++i) {
        const auto at = static_cast<std::size_t>((from + i * spacing) * kRate);
        if (at < sound.size()) sound[at] = level;
    }
}

// Speech as the level meter sees it: loud samples every 10 ms over the span.
inline void speech(std::vector<float>& sound, double from, double to, float level = 0.5f) {
    for (double t = from; t < to; t += 0.01) {
        const auto at = static_cast<std::size_t>(t * kRate);
        if (at < sound.size()) sound[at] = level;
    }
}

// A 48 kHz mono float stream that hands out whole 40 ms packets, so that the
// recording's blocks are full ones and its counted time is the audio's.
inline MicScript mono(std::vector<float> frames) {
    MicScript s;
    s.format = {platform::kWaveFormatIeeeFloat, 1, kRate, 32};
    s.frames = std::move(frames);
    s.packet_frames = kRate / 25;
    s.whole_packets = true;
    return s;
}

// The number after `key` in the line, such as the seconds of "recorded ... 2.2s".
inline std::optional<double> number_after(const std::string& line, const std::string& key) {
    const auto at = line.find(key);
    if (at == std::string::npos) return std::nullopt;
    return std::stod(line.substr(at + key.size()));
}

inline std::string last_line_with(const std::string& text) {
    std::string found;
    for (const auto& line : test::log_lines())
        if (line.find(text) != std::string::npos) found = line;
    return found;
}

// Voice input on virtual time, over the fake microphone and recogniser.
struct Rig {
    explicit Rig(MicScript script = mono(hiss(1)), SpeechScript speech = {})
        : mic(std::make_shared<platform::fake::FakeMicrophone>(clock, std::move(script))),
          recogniser(
              std::make_shared<platform::fake::ScriptedRecogniser>(clock, std::move(speech))) {
        voice = Voice::create(
            {host, runtime, flags, mic, recogniser, clock, nullptr, nullptr, nullptr});
    }
    ~Rig() {
        voice->stop_voice_capture();
        EXPECT_TRUE(voice->wait_captures_ended(10s));
    }

    // A tapped command (end of speech on), a held one, or a dictation.
    void tapped() { flags.tapped = true; }
    void held() {
        flags.tapped = false;
        flags.key_held = true;
    }
    void dictation() {
        flags.tapped = true;
        flags.dictation = true;
    }
    void stop_at(std::chrono::milliseconds at) {
        clock->at(at, [this] { flags.stop = true; });
    }

    ListenOutcome record(std::string language = "pt-BR", std::vector<std::string> phrases = {}) {
        clock->enter();
        ListenOutcome out = voice->record_utterance(language, phrases);
        ended_at = std::chrono::duration<double>(clock->now()).count();
        clock->leave();
        return out;
    }

    // The recording's line in the log.
    std::string recorded_line() const { return last_line_with("voice: recorded "); }
    double recorded_seconds() const {
        const std::string line = recorded_line();
        const auto digit = line.find_first_of("0123456789");
        return digit == std::string::npos ? -1 : std::stod(line.substr(digit));
    }

    test::TempEnv env;
    test::FakeHost host;
    core::Runtime runtime{2, 2};
    core::VoiceFlags flags;
    std::shared_ptr<platform::fake::VirtualClock> clock =
        std::make_shared<platform::fake::VirtualClock>();
    std::shared_ptr<platform::fake::FakeMicrophone> mic;
    std::shared_ptr<platform::fake::ScriptedRecogniser> recogniser;
    std::shared_ptr<Voice> voice;
    double ended_at = 0;  // when the last record() returned, in seconds
};

}  // namespace tovel::voice::testkit
