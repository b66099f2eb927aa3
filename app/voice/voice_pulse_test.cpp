// Voice listening end to end on a real sound server: a private pulseaudio
// whose default source is a pipe the test writes spoken audio into, in real
// time; the recording goes to the stand-in model server.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <numbers>
#include <thread>

#include "ai/testing.h"
#include "chat/common.h"
#include "support/sound_server.h"
#include "voice/voice.h"
#include "voice/voice_testing.h"

namespace tovel::voice {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Json;
using test::SoundServer;

// A pt-BR sentence by espeak-ng, made 48 kHz stereo 16-bit by sox.
std::vector<std::int16_t> spoken(const fs::path& dir, const std::string& sentence) {
    const fs::path wav = dir / "said.wav", raw = dir / "said.raw";
    const std::string cmd = "espeak-ng -v pt-br -w '" + wav.string() + "' '" + sentence +
                            "' && sox '" + wav.string() +
                            "' -r 48000 -c 2 -b 16 -e signed-integer '" + raw.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::vector<std::int16_t> out;
    std::ifstream in(raw, std::ios::binary);
    std::int16_t s;
    while (in.read(reinterpret_cast<char*>(&s), 2)) out.push_back(s);
    return out;
}

std::vector<std::int16_t> zeros(double seconds) {
    return std::vector<std::int16_t>(static_cast<std::size_t>(seconds * 48000) * 2, 0);
}

std::vector<std::int16_t> operator+(std::vector<std::int16_t> a,
                                    const std::vector<std::int16_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct PulseWorld {
    explicit PulseWorld(std::string server_address)
        : server_env("PULSE_SERVER", std::move(server_address)) {
        services->read_secret = [](std::string_view) { return std::optional<std::string>(); };
        services->http = std::make_shared<core::http::Client>();
        ai = local_ai::LocalAi::create({host, runtime, store, machine, local_ai::steady_clock()});
        voice = Voice::create({host, runtime, flags, platform::pulse_microphone(), nullptr,
                               platform::system_audio_clock(), ai, services, nullptr});
        rows = command_rows(voice);
    }
    ~PulseWorld() {
        services->http->stop();
        voice->stop_voice_capture();
        EXPECT_TRUE(voice->wait_captures_ended(10s));
    }

    std::future<core::Reply> tapped_listen() {
        auto done = std::make_shared<std::promise<core::Reply>>();
        for (const auto& row : rows)
            if (row.name == "voice_listen")
                row.handler(
                    test::call("voice_listen",
                               {{"language", "pt-BR"}, {"held", false}, {"dictation", false}}),
                    [done](core::Reply r) { done->set_value(std::move(r)); });
        return done->get_future();
    }

    test::TempEnv env;
    test::ScopedEnv server_env;
    test::FakeHost host;
    core::Runtime runtime{2, 2};
    core::VoiceFlags flags;
    settings::SettingsStore store{settings::default_settings()};
    platform::fake::FakeMachine machine{16ull << 30, 8};
    std::shared_ptr<chat::Services> services = std::make_shared<chat::Services>();
    std::shared_ptr<local_ai::LocalAi> ai;
    std::shared_ptr<Voice> voice;
    std::vector<core::CommandSpec> rows;
};

TEST(PulseListen, RecordsTheDefaultSourceAndSendsItToTheLocalModel) {
    test::TempEnv scratch;
    const auto speech = spoken(scratch.root(), "abrir o chat de voz agora");

    struct Case {
        const char* name;
        std::vector<std::int16_t> sound;
        std::string reply;  // JSON, or "!" and the code
        const char* reason;
    };
    std::vector<std::int16_t> click = zeros(0.5);
    for (std::size_t i = 0; i < 4800 * 2; ++i)
        click.push_back(static_cast<std::int16_t>(i / 2 % 2 ? 16000 : -16000));
    const Case cases[] = {
        {"a spoken sentence", zeros(0.5) + speech + zeros(2.5),
         R"({"text":"abra o chat de voz agora","offline":false,"understood":null})", "sentence"},
        {"only zeros", zeros(7), "!silentMic", "silence"},
        {"a click of 100 ms", click + zeros(7), "!noSpeech", "sentence"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A server of its own for each case: nothing left in its pipe.
        const fs::path dir = scratch.root() / std::to_string(&c - cases);
        fs::create_directories(dir);
        SoundServer server(dir);
        ASSERT_TRUE(server.ok()) << server.log();
        PulseWorld w(server.address());
        local_ai::testkit::install_server(
            {{"replies", Json::array({Json{{"content", "abra o chat de voz agora"}}})}});
        local_ai::testkit::install_model(local_ai::default_model());
        auto reply = w.tapped_listen();
        // The microphone runs once the level meter speaks.
        ASSERT_TRUE(w.host.wait_for("voice-level", 10s).has_value());
        server.play(c.sound);
        ASSERT_EQ(reply.wait_for(60s), std::future_status::ready);
        const auto got = reply.get();
        if (c.reply.starts_with("!")) {
            EXPECT_EQ(got, core::Reply(std::unexpected(c.reply.substr(1))));
        } else {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(got->dump(), c.reply);
            bool sent_audio = false;
            for (const Json& r : local_ai::testkit::records("requests.jsonl"))
                if (r.value("target", "") == "/v1/chat/completions")
                    sent_audio = r["body"]["messages"][0]["content"][1]["type"] == "input_audio";
            EXPECT_TRUE(sent_audio);
        }
        const std::string line = testkit::last_line_with("voice: recorded ");
        EXPECT_NE(line.find(std::string("voice: recorded ") + c.reason + " "), std::string::npos)
            << line;
        EXPECT_NE(line.find(" at 48000 Hz "), std::string::npos) << line;
    }
}

// Ten one-second tones at half scale, 300 Hz, 400 Hz ... 1200 Hz, as 48 kHz
// stereo: a sound whose every second tells where it belongs.
std::vector<std::int16_t> ten_tones() {
    std::vector<std::int16_t> out;
    for (int k = 0; k < 10; ++k)
        for (int i = 0; i < 48000; ++i) {
            const double t = static_cast<double>(i) / 48000;
            const auto s = static_cast<std::int16_t>(
                16000 * std::sin(2 * std::numbers::pi * (300 + 100 * k) * t));
            out.push_back(s);
            out.push_back(s);
        }
    return out;
}

std::vector<std::int16_t> wav_samples(const std::string& wav) {
    std::vector<std::int16_t> out((wav.size() - 44) / 2);
    std::memcpy(out.data(), wav.data() + 44, out.size() * 2);
    return out;
}

// The tone of 16 kHz samples from `from` on for `count`, by its zero crossings.
double tone_at(const std::vector<std::int16_t>& s, std::size_t from, std::size_t count) {
    int crossings = 0;
    for (std::size_t i = from + 1; i < from + count && i < s.size(); ++i)
        if ((s[i - 1] < 0) != (s[i] < 0)) ++crossings;
    return crossings / 2.0 / (static_cast<double>(count) / 16000);
}

TEST(PulseCapture, ADictationHoldsAllTheAudioOfItsTimeInOrder) {
    test::TempEnv scratch;
    SoundServer server(scratch.root());
    ASSERT_TRUE(server.ok()) << server.log();
    PulseWorld w(server.address());
    w.flags.dictation = true;
    w.flags.tapped = false;
    auto outcome =
        std::async(std::launch::async, [&] { return w.voice->record_utterance("pt-BR", {}); });
    ASSERT_TRUE(w.host.wait_for("voice-level", 10s).has_value());
    server.play(zeros(0.3) + ten_tones() + zeros(0.5));
    w.flags.stop = true;
    ASSERT_EQ(outcome.wait_for(30s), std::future_status::ready);
    const ListenOutcome got = outcome.get();
    ASSERT_EQ(got.kind, ListenOutcome::Kind::wav) << got.value;
    const auto samples = wav_samples(got.value);

    // The whole sound is there: from its first loud sample to its last, 10 s.
    std::size_t first = samples.size(), last = 0;
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (std::abs(samples[i]) > 4000) {
            first = std::min(first, i);
            last = i;
        }
    ASSERT_LT(first, last);
    const double span = static_cast<double>(last - first) / 16000;
    EXPECT_NEAR(span, 10.0, 0.2);
    EXPECT_GE(static_cast<double>(samples.size()) / 16000, 10.8 * 0.98);
    // And in order: the middle of each second holds its own tone.
    for (int k = 0; k < 10; ++k) {
        SCOPED_TRACE(k);
        const std::size_t at = first + static_cast<std::size_t>(k) * 16000 + 4000;
        EXPECT_NEAR(tone_at(samples, at, 8000), 300 + 100 * k, 15);
    }
}

TEST(PulseListen, NoSoundServerIsAMicrophoneError) {
    test::TempEnv scratch;
    PulseWorld w("unix:" + (scratch.root() / "nobody-here").string());
    auto reply = w.tapped_listen();
    ASSERT_EQ(reply.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(reply.get(), core::Reply(std::unexpected(std::string("mic"))));
    EXPECT_EQ(testkit::last_line_with("voice: microphone error"),
              "voice: microphone error 0x88890010");
}

}  // namespace
}  // namespace tovel::voice
