// The microphone capture and the recording loop on the fake microphone and
// virtual time, the WAV, and the offline recogniser's rules.
#include "voice/voice.h"

#include <gtest/gtest.h>

#include "voice/voice_testing.h"

namespace tovel::voice {
namespace {

using namespace testkit;
using Kind = ListenOutcome::Kind;

std::uint32_t le32(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return v;
}
std::uint16_t le16(const std::string& s, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) |
                                      static_cast<unsigned char>(s[at + 1]) << 8);
}

TEST(Resample, MakesSixteenKilohertzByLinearInterpolation) {
    const std::vector<float> second(48000, 0.5f);
    const auto out = resample_16k(second, 48000);
    ASSERT_EQ(out.size(), 16000u);
    EXPECT_EQ(out[0], 16383);  // 0.5 * 32767, toward zero

    // Halfway between two input samples, clamped to -1..1 and never wrapping.
    const std::vector<float> ramp{0.0f, 1.0f, 3.0f, -7.0f};
    EXPECT_EQ(resample_16k(ramp, 32000), (std::vector<std::int16_t>{0, 32767}));
    EXPECT_EQ(resample_16k(std::vector<float>{-2.0f, -2.0f}, 16000),
              (std::vector<std::int16_t>{-32767, -32767}));
    EXPECT_EQ(resample_16k(std::vector<float>(3, 0.25f), 24000),
              (std::vector<std::int16_t>{8191, 8191}));  // 3 / 1.5 samples, the last input repeated
    EXPECT_TRUE(resample_16k({}, 48000).empty());
}

TEST(Wav, IsTheHeaderAndTwoBytesASample) {
    const std::vector<std::int16_t> samples{0, -1, 32767, -32768, 5};
    const std::string wav = make_wav(samples);
    ASSERT_EQ(wav.size(), 44u + 2 * samples.size());
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(le32(wav, 4), 36u + 10);
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(le32(wav, 16), 16u);
    EXPECT_EQ(le16(wav, 20), 1);
    EXPECT_EQ(le16(wav, 22), 1);
    EXPECT_EQ(le32(wav, 24), 16000u);
    EXPECT_EQ(le32(wav, 28), 32000u);
    EXPECT_EQ(le16(wav, 32), 2);
    EXPECT_EQ(le16(wav, 34), 16);
    EXPECT_EQ(wav.substr(36, 4), "data");
    EXPECT_EQ(le32(wav, 40), 10u);
    EXPECT_EQ(static_cast<std::int16_t>(le16(wav, 46)), -1);
    EXPECT_EQ(static_cast<std::int16_t>(le16(wav, 50)), -32768);
}

TEST(Wav, IsCutIntoSegmentsOfTwentyFiveSeconds) {
    std::vector<std::int16_t> minute(60 * 16000);
    for (std::size_t i = 0; i < minute.size(); ++i) minute[i] = static_cast<std::int16_t>(i % 1000);
    const std::string wav = make_wav(minute);
    const auto parts = wav_segments(wav);
    ASSERT_EQ(parts.size(), 3u);
    const std::uint32_t sizes[] = {800'000, 800'000, 320'000};
    std::string joined;
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(parts[i].size(), 44u + sizes[i]);
        EXPECT_EQ(parts[i].substr(0, 44),
                  make_wav(std::vector<std::int16_t>(sizes[i] / 2)).substr(0, 44));
        joined += parts[i].substr(44);
    }
    EXPECT_EQ(joined, wav.substr(44));

    const std::string short_one = make_wav(std::vector<std::int16_t>(25 * 16000));
    EXPECT_EQ(wav_segments(short_one), std::vector<std::string>{short_one});
    EXPECT_EQ(wav_segments("RIFF\x04\x00\x00\x00WAVE"),
              std::vector<std::string>{"RIFF\x04\x00\x00\x00WAVE"});
    const std::string no_data = wav.substr(0, 36);
    EXPECT_EQ(wav_segments(no_data), std::vector<std::string>{no_data});
}

// What a recording gives: a held key let go after 2 s over the sound.
TEST(Recording, DecidesByItsLevels) {
    auto with = [](MicScript s, auto edit) {
        edit(s);
        return s;
    };
    auto sound = [](int spikes_count, float level = 0.5f, float floor = 0.01f) {
        auto s = hiss(3, floor);
        spikes(s, 0.3, spikes_count, level);
        return s;
    };
    struct Case {
        const char* name;
        MicScript script;
        Kind kind;
        const char* code;
    };
    auto stereo16 = with(mono({}), [&](MicScript& s) {
        s.format = {platform::kWaveFormatPcm, 2, kRate, 16};
        for (float v : sound(6)) {
            s.frames.push_back(v);
            s.frames.push_back(v);
        }
    });
    const Case cases[] = {
        {"five loud blocks", mono(sound(5)), Kind::error, "noSpeech"},
        {"six loud blocks", mono(sound(6)), Kind::wav, ""},
        {"peaks of exactly 0.12 are not loud", mono(sound(6, 0.12f)), Kind::error, "noSpeech"},
        {"peaks just above 0.12", mono(sound(6, 0.1201f)), Kind::wav, ""},
        {"a loudest peak of exactly 0.002", mono(hiss(3, 0.002f)), Kind::error, "noSpeech"},
        {"a loudest peak below 0.002", mono(hiss(3, 0.0019f)), Kind::error, "silentMic"},
        {"24-bit samples read as zeros",
         with(mono(sound(20)),
              [](MicScript& s) {
                  s.format = {platform::kWaveFormatPcm, 1, kRate, 24};
              }),
         Kind::error, "silentMic"},
        {"16-bit stereo, channels averaged", stereo16, Kind::wav, ""},
        {"the speech in a hole of the stream",
         with(mono(sound(6)),
              [](MicScript& s) {
                  s.holes = {{kRate / 10, 2 * kRate}};
              }),
         Kind::error, "noSpeech"},
        {"not-a-number samples skipped",
         with(mono(sound(6)),
              [](MicScript& s) {
                  for (std::size_t i = 0; i < s.frames.size(); i += 97) s.frames[i] = std::nanf("");
              }),
         Kind::wav, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.script);
        rig.held();
        rig.stop_at(2000ms);
        const ListenOutcome out = rig.record();
        EXPECT_EQ(out.kind, c.kind);
        if (c.kind == Kind::error) {
            EXPECT_EQ(out.value, c.code);
        }
        EXPECT_NE(rig.recorded_line().find("voice: recorded stopped "), std::string::npos)
            << rig.recorded_line();
    }
}

TEST(Recording, IsTheWholeCaptureAsAWavAndReportsItsLevels) {
    auto s = hiss(3);
    spikes(s, 0.1, 8, 0.75f);
    Rig rig(mono(s));
    rig.held();
    rig.stop_at(2000ms);
    const ListenOutcome out = rig.record();
    ASSERT_EQ(out.kind, Kind::wav);
    // The samples up to the stop, a third of them at 16 kHz, two bytes each.
    const std::size_t samples = (out.value.size() - 44) / 2;
    EXPECT_EQ(out.value.size() % 2, 0u);
    EXPECT_GE(samples, 2 * 16000u - 1600);  // to the stop, give or take a packet
    EXPECT_LE(samples, 2 * 16000u + 1600);

    const auto line = rig.recorded_line();
    EXPECT_NE(line.find("at 48000 Hz loudest=0.750 loud_blocks=8 offline=off command=false"),
              std::string::npos)
        << line;
    std::vector<core::Json> levels;
    for (const auto& e : rig.host.events())
        if (e.event == "voice-level") levels.push_back(e.payload);
    ASSERT_GE(levels.size(), 50u);  // one per 40 ms step, then the closing 0
    EXPECT_EQ(levels.back(), 0);
    EXPECT_NE(std::find(levels.begin(), levels.end(), core::Json(0.75f)), levels.end());
}

TEST(Recording, EndsByItself) {
    struct Case {
        const char* name;
        std::vector<float> sound;
        void (Rig::*mode)();
        std::optional<std::chrono::milliseconds> stop;
        const char* reason;
        double from, to;  // seconds
    };
    auto talk = [](std::vector<std::pair<double, double>> spans, double seconds = 30) {
        auto s = hiss(seconds);
        for (auto [a, b] : spans) speech(s, a, b);
        return s;
    };
    // A loud room for the first 8 blocks: the floor stays there, and quieter
    // "speech" later never crosses three times it.
    auto loud_start = [] {
        auto s = hiss(30);
        for (std::size_t i = 0; i < kRate * 32 / 100; ++i) s[i] = (i % 2 ? 0.06f : -0.06f);
        speech(s, 1.0, 3.0, 0.15f);
        return s;
    };
    const Case cases[] = {
        {"1,200 ms below the threshold after speech",
         talk({{0.5, 1.5}}),
         &Rig::tapped,
         {},
         "sentence",
         2.7,
         2.8},
        {"a pause of one second is no end",
         talk({{0.5, 1.5}, {2.5, 3.5}}),
         &Rig::tapped,
         {},
         "sentence",
         4.7,
         4.8},
        {"speech from the start sets a high floor",
         talk({{0.0, 1.0}}),
         &Rig::tapped,
         {},
         "silence",
         6.0,
         6.15},
        {"no speech for 6,000 ms", hiss(10), &Rig::tapped, {}, "silence", 6.0, 6.15},
        {"the floor is learnt from the first 8 blocks",
         loud_start(),
         &Rig::tapped,
         {},
         "silence",
         6.0,
         6.15},
        {"a held command runs to 20 s",
         talk({{0.0, 1.0}}),
         &Rig::held,
         {},
         "time limit",
         20.0,
         20.1},
        {"a held command ends at the stop", talk({{0.0, 1.0}}), &Rig::held, 3000ms, "stopped", 3.0,
         3.1},
        {"a dictation stops at the stop", talk({{0.0, 1.0}}), &Rig::dictation, 9000ms, "stopped",
         9.0, 9.1},
        {"a dictation runs to 180 s",
         talk({{0.0, 1.0}}, 1),
         &Rig::dictation,
         {},
         "time limit",
         180.0,
         180.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(mono(c.sound));
        (rig.*c.mode)();
        if (c.stop) rig.stop_at(*c.stop);
        (void)rig.record();
        const std::string line = rig.recorded_line();
        EXPECT_NE(line.find(std::string("voice: recorded ") + c.reason + " "), std::string::npos)
            << line;
        EXPECT_GE(rig.recorded_seconds(), c.from) << line;
        EXPECT_LE(rig.recorded_seconds(), c.to) << line;
    }
}

TEST(Recording, FailsWithMicWhenTheMicrophoneDoes) {
    auto with = [](auto edit) {
        MicScript s = mono(hiss(5));
        edit(s);
        return s;
    };
    struct Case {
        const char* name;
        MicScript script;
        const char* log;  // the capture thread's line, or none
        double from, to;  // when the recording gave up
    };
    const Case cases[] = {
        {"no capture device", with([](MicScript& s) { s.open_error = platform::kAudioNotFound; }),
         "voice: microphone error 0x80070490", 0.0, 0.05},
        {"no mix format",
         with([](MicScript& s) { s.format_error = platform::kAudioServiceNotRunning; }),
         "voice: microphone error 0x88890010", 0.0, 0.05},
        {"the stream does not start",
         with([](MicScript& s) { s.start_error = platform::kAudioUnsupportedFormat; }),
         "voice: microphone error 0x88890008", 0.0, 0.05},
        {"the device goes away while reading", with([](MicScript& s) {
             s.read_error = {{1000ms, platform::kAudioDeviceInvalidated}};
         }),
         "voice: microphone error 0x88890004", 1.0, 1.1},
        {"the device takes more than 3 s to start",
         with([](MicScript& s) { s.start_delay = 4000ms; }), nullptr, 3.0, 3.05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.script);
        rig.held();
        rig.stop_at(5000ms);
        const ListenOutcome out = rig.record();
        EXPECT_EQ(out.kind, Kind::error);
        EXPECT_EQ(out.value, "mic");
        EXPECT_GE(rig.ended_at, c.from);
        EXPECT_LE(rig.ended_at, c.to);
        ASSERT_TRUE(rig.voice->wait_captures_ended(10s));
        if (c.log) {
            EXPECT_EQ(last_line_with("voice: microphone error"), c.log);
        }
        EXPECT_EQ(rig.mic->running(), 0);
    }
}

TEST(Recording, WaitsForASlowDeviceUpToThreeSeconds) {
    MicScript s = mono(hiss(5));
    spikes(s.frames, 0.1, 6);
    s.start_delay = 2500ms;
    Rig rig(s);
    rig.held();
    rig.stop_at(4000ms);
    EXPECT_EQ(rig.record().kind, Kind::wav);
}

// ---- The early capture of a held key

TEST(EarlyCapture, IsClaimedByTheListenWithWhatItHeard) {
    auto s = hiss(5);
    spikes(s, 0.1, 6, 0.5f, 0.1);  // said before the listen began
    Rig rig(mono(s));
    rig.held();
    std::optional<ListenOutcome> out;
    std::thread listen;
    rig.clock->at(1000ms, [&] {
        rig.clock->enter();
        listen = std::thread([&] {
            rig.flags.stop = true;  // the key was let go already
            out = rig.voice->record_utterance("pt-BR", {});
            rig.clock->leave();
        });
    });
    rig.voice->prestart_capture();
    rig.voice->prestart_capture();  // still fresh: kept
    ASSERT_TRUE(rig.voice->wait_captures_ended(10s));
    listen.join();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->kind, Kind::wav);
    EXPECT_EQ(rig.mic->opened(), 1);
    EXPECT_NE(rig.recorded_line().find("(+1.00s before the press)"), std::string::npos)
        << rig.recorded_line();
}

TEST(EarlyCapture, ThreeSecondsOldIsReplaced) {
    struct Case {
        std::chrono::milliseconds listen_at;
        int opened;
        const char* pre_roll;
    };
    for (const Case& c : {Case{2960ms, 1, "(+2.96s before the press)"},
                          Case{3000ms, 2, "(+0.00s before the press)"}}) {
        SCOPED_TRACE(c.listen_at.count());
        Rig rig(mono(hiss(8)));
        rig.held();
        std::thread listen;
        rig.clock->at(c.listen_at, [&] {
            rig.clock->enter();
            listen = std::thread([&] {
                rig.flags.stop = true;
                (void)rig.voice->record_utterance("pt-BR", {});
                rig.clock->leave();
            });
        });
        rig.voice->prestart_capture();
        ASSERT_TRUE(rig.voice->wait_captures_ended(10s));
        listen.join();
        EXPECT_EQ(rig.mic->opened(), c.opened);
        EXPECT_NE(rig.recorded_line().find(c.pre_roll), std::string::npos) << rig.recorded_line();
    }
}

TEST(EarlyCapture, EndsByItselfWhenNoListenClaimsIt) {
    Rig rig;
    rig.voice->prestart_capture();
    ASSERT_TRUE(rig.voice->wait_captures_ended(10s));
    const double ended = std::chrono::duration<double>(rig.clock->now()).count();
    EXPECT_GT(ended, 3.0);
    EXPECT_LE(ended, 3.02);
    EXPECT_EQ(rig.mic->running(), 0);
}

TEST(EarlyCapture, IsStoppedByACancelledPressButNotOnceClaimed) {
    {
        Rig rig;
        rig.clock->at(500ms, [&] { rig.voice->stop_voice_capture(); });
        rig.voice->prestart_capture();
        ASSERT_TRUE(rig.voice->wait_captures_ended(10s));
        EXPECT_LT(std::chrono::duration<double>(rig.clock->now()).count(), 0.6);
        EXPECT_EQ(rig.mic->streams(), 1);
    }
    {
        // A claimed capture is the listen's: the key's stop does not end it.
        Rig rig;
        rig.held();
        rig.clock->at(500ms, [&] { rig.voice->stop_voice_capture(); });
        rig.stop_at(1000ms);
        (void)rig.record();
        EXPECT_NE(rig.recorded_line().find("voice: recorded stopped 1.0s"), std::string::npos)
            << rig.recorded_line();
    }
}

TEST(EarlyCapture, IsNotStartedWhileAListenRecords) {
    Rig rig;
    rig.flags.busy = true;
    rig.voice->prestart_capture();
    EXPECT_EQ(rig.voice->capture_threads(), 0);
    EXPECT_EQ(rig.mic->opened(), 0);
}

// ---- The offline recogniser

platform::fake::ScriptedResult heard(
    std::string text, platform::SpeechConfidence confidence, std::uint64_t after,
    platform::SpeechStatus status = platform::SpeechStatus::Success) {
    return {{std::move(text), confidence, status}, after, 0ms};
}

TEST(OfflineRecogniser, ListensOnlyForCommandPhrasesInOtherLanguagesThanEnglish) {
    struct Case {
        std::string language;
        std::vector<std::string> phrases;
        bool started;
    };
    const std::vector<std::string> phrases{"abrir chat", "tocar música"};
    const Case cases[] = {
        {"pt-BR", phrases, true}, {"es", phrases, true},  {"", phrases, true},
        {"e", phrases, true},     {"en", phrases, false}, {"en-US", phrases, false},
        {"pt-BR", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        Rig rig;
        rig.held();
        rig.stop_at(200ms);
        (void)rig.record(c.language, c.phrases);
        const auto starts = rig.recogniser->starts();
        ASSERT_EQ(starts.size(), c.started ? 1u : 0u);
        if (c.started) {
            EXPECT_EQ(starts[0].language, "pt-BR");
            EXPECT_EQ(starts[0].phrases, phrases);
            EXPECT_GT(rig.recogniser->fed(), 0u);
        }
        EXPECT_NE(rig.recorded_line().find(c.started ? "offline=on" : "offline=off"),
                  std::string::npos);
        EXPECT_EQ(last_line_with("offline recogniser"), "");
    }
}

TEST(OfflineRecogniser, GivesTheFirstAcceptedResult) {
    using C = platform::SpeechConfidence;
    using St = platform::SpeechStatus;
    struct Case {
        const char* name;
        std::vector<platform::fake::ScriptedResult> results;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {"two accepted: the first",
         {heard("abrir chat", C::High, 8000), heard("tocar música", C::Medium, 16000)},
         "abrir chat"},
        {"low, then high: the second",
         {heard("abrir chat", C::Low, 8000), heard("tocar música", C::High, 16000)},
         "tocar música"},
        {"rejected and failed ones dropped",
         {heard("abrir chat", C::Rejected, 8000),
          heard("abrir chat", C::High, 9000, St::AudioQualityFailure),
          heard("tocar música", C::Medium, 16000)},
         "tocar música"},
        {"nothing good", {heard("abrir chat", C::Low, 8000)}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpeechScript speech;
        speech.results = c.results;
        Rig rig(mono(hiss(3)), speech);
        rig.held();
        rig.stop_at(2000ms);
        const ListenOutcome out = rig.record("pt-BR", {"abrir chat", "tocar música"});
        if (c.text) {
            EXPECT_EQ(out.kind, Kind::text);
            EXPECT_EQ(out.value, *c.text);
        } else {
            EXPECT_EQ(out.kind, Kind::error);
        }
        EXPECT_NE(rig.recorded_line().find(c.text ? "command=true" : "command=false"),
                  std::string::npos);
    }
}

TEST(OfflineRecogniser, EndsATappedRecordingButWaitsForAHeldKey) {
    using C = platform::SpeechConfidence;
    struct Case {
        const char* name;
        bool tapped;
        platform::fake::ScriptedResult result;
        std::chrono::milliseconds completed_after_stop;
        std::optional<std::string> text;
        const char* recorded;
    };
    platform::fake::ScriptedResult late{
        {"abrir chat", C::High, platform::SpeechStatus::Success}, std::nullopt, 0ms};
    auto late_by = [&](std::chrono::milliseconds by) {
        auto r = late;
        r.after_stop = by;
        return r;
    };
    const Case cases[] = {
        {"tapped: the result ends it", true, heard("abrir chat", C::High, 16000), 0ms, "abrir chat",
         "voice: recorded command 1.0s"},
        {"held: the result waits for the key", false, heard("abrir chat", C::High, 16000), 0ms,
         "abrir chat", "voice: recorded stopped 3.0s"},
        {"held: a result within 1.5 s of the key", false, late_by(1400ms), 2000ms, "abrir chat",
         "voice: recorded stopped 3.0s"},
        {"held: a result after 1.5 s is lost", false, late_by(1600ms), 2000ms, std::nullopt,
         "voice: recorded stopped 3.0s"},
        {"held: the completion ends the wait", false, late_by(600ms), 500ms, std::nullopt,
         "voice: recorded stopped 3.0s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpeechScript script;
        script.results = {c.result};
        script.completed_after_stop = c.completed_after_stop;
        auto s = hiss(10);
        speech(s, 0.2, 0.8);
        Rig rig(mono(s), script);
        if (c.tapped)
            rig.tapped();
        else
            rig.held();
        rig.stop_at(3000ms);
        const ListenOutcome out = rig.record("pt-BR", {"abrir chat"});
        if (c.text) {
            EXPECT_EQ(out.kind, Kind::text);
            EXPECT_EQ(out.value, *c.text);
        } else {
            EXPECT_EQ(out.kind, Kind::wav);
        }
        EXPECT_NE(rig.recorded_line().find(c.recorded), std::string::npos) << rig.recorded_line();
    }
}

TEST(OfflineRecogniser, UnavailableLeavesTheRecordingToTranscription) {
    SpeechScript speech;
    speech.start_error = platform::kSpeechUnsupportedLanguage;
    auto s = hiss(3);
    spikes(s, 0.1, 6);
    Rig rig(mono(s), speech);
    rig.held();
    rig.stop_at(2000ms);
    EXPECT_EQ(rig.record("pt-BR", {"abrir chat"}).kind, Kind::wav);
    EXPECT_EQ(last_line_with("offline recogniser"),
              "voice: offline recogniser unavailable 0x800455bc");
    EXPECT_NE(rig.recorded_line().find("offline=off"), std::string::npos);
}

}  // namespace
}  // namespace tovel::voice
