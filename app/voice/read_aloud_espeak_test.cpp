// Reading aloud through espeak-ng itself, into a sound server of the test's
// own: its Portuguese voices, the sound that reaches the speakers, and a stop
// that silences a long text at once.
#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>
#include <fstream>
#include <future>
#include <thread>

#include "platform/process.h"
#include "support/commands.h"
#include "support/sound_server.h"
#include "support/temp_env.h"
#include "voice/read_aloud.h"

namespace tovel::voice {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using core::Json;

// What the sound server's speakers play, recorded from their monitor as
// 16 kHz mono 16-bit samples.
class Speakers {
  public:
    explicit Speakers(const fs::path& dir) : file_(dir / "speakers.raw") {
        auto out = platform::process::OutputFile::create(file_);
        EXPECT_TRUE(out) << out.error();
        if (!out) return;
        platform::process::Spec spec;
        spec.program = "/usr/bin/parec";
        spec.args = {"-d",           "out.monitor",      "--raw", "--format=s16le", "--rate=16000",
                     "--channels=1", "--latency-msec=20"};
        auto child = platform::process::spawn_to_file(spec, *out);
        EXPECT_TRUE(child) << child.error().text;
        if (child) recorder_.emplace(std::move(*child));
    }

    std::vector<std::int16_t> samples() const {
        std::vector<std::int16_t> out;
        std::ifstream in(file_, std::ios::binary);
        std::int16_t s;
        while (in.read(reinterpret_cast<char*>(&s), 2)) out.push_back(s);
        return out;
    }
    // Seconds of sound (louder than the faintest hiss) from sample `from` on.
    double sound_seconds(std::size_t from = 0) const {
        const auto all = samples();
        std::size_t loud = 0;
        for (std::size_t i = from; i < all.size(); ++i) loud += std::abs(all[i]) > 64;
        return static_cast<double>(loud) / 16000;
    }
    // Waits up to `bound` for sound after sample `from`; looks every 20 ms.
    bool wait_sound(std::size_t from, std::chrono::milliseconds bound) const {
        const auto until = Clock::now() + bound;
        while (Clock::now() < until) {
            if (sound_seconds(from) > 0.1) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // Waits up to `bound` until no stream plays into the speakers; looks every 20 ms.
    bool wait_no_stream(std::chrono::milliseconds bound) const {
        platform::process::Spec spec;
        spec.program = "/usr/bin/pactl";
        spec.args = {"list", "short", "sink-inputs"};
        const auto until = Clock::now() + bound;
        while (Clock::now() < until) {
            auto got = platform::process::run_captured(spec, 2s);
            if (got && got->exit_code == 0 && got->out.empty()) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

  private:
    fs::path file_;
    std::optional<platform::process::Child> recorder_;
};

core::Reply answer(std::future<core::Reply>& f, std::chrono::milliseconds bound) {
    if (f.wait_for(bound) != std::future_status::ready)
        return std::unexpected(std::string("no answer in time"));
    return f.get();
}

std::future<core::Reply> send(const std::vector<core::CommandSpec>& rows,
                              const std::string& command, Json args) {
    auto promise = std::make_shared<std::promise<core::Reply>>();
    auto f = promise->get_future();
    for (const auto& row : rows)
        if (row.name == command)
            row.handler(test::call(command, std::move(args)),
                        [promise](core::Reply r) { promise->set_value(std::move(r)); });
    return f;
}

TEST(SystemSpeech, EspeakReadsPortugueseAloudWithABrazilianVoiceAndStopsAtOnce) {
    test::TempEnv scratch;
    test::SoundServer server(scratch.root());
    ASSERT_TRUE(server.ok()) << server.log();
    test::ScopedEnv pulse("PULSE_SERVER", server.address());
    asio::thread_pool pool{2};
    auto read_aloud = std::make_shared<ReadAloud>(platform::espeak_speaker(), pool);
    const auto rows = speech_command_rows(read_aloud);
    Speakers speakers(scratch.root());

    auto voices_sent = send(rows, "speech_voices", Json::object());
    const auto voices = answer(voices_sent, 10s);
    ASSERT_TRUE(voices) << voices.error();
    ASSERT_FALSE(voices->empty());
    EXPECT_EQ((*voices)[0],
              (Json{{"id", "pt-br"}, {"name", "Portuguese (Brazil)"}, {"lang", "pt-BR"}}));
    for (const Json& v : *voices) EXPECT_TRUE(v["lang"].get<std::string>().starts_with("pt")) << v;

    // A short answer, said to its end with the Brazilian voice, reaches the speakers.
    auto short_sent =
        send(rows, "speech_say", {{"text", "Olá! Hoje faz sol em Lisboa."}, {"voice", nullptr}});
    EXPECT_EQ(answer(short_sent, 30s), core::Reply(Json{{"voice", "pt-br"}, {"stopped", false}}));
    EXPECT_EQ(test::log_lines().back(), "voice: reading aloud with pt-br");
    EXPECT_GT(speakers.sound_seconds(), 0.5);

    // A long one, stopped once it is heard: the answer and the silence come at once.
    std::string long_text;
    for (int i = 0; i < 30; ++i) long_text += "Esta é uma frase longa para ler em voz alta. ";
    const std::size_t before = speakers.samples().size();
    auto long_sent =
        send(rows, "speech_say", {{"text", long_text}, {"voice", "Portuguese (Brazil)"}});
    ASSERT_TRUE(speakers.wait_sound(before, 20s));
    const auto stopped_at = Clock::now();
    (void)test::invoke(rows, "speech_stop");
    EXPECT_EQ(answer(long_sent, 3s), core::Reply(Json{{"voice", "pt-br"}, {"stopped", true}}));
    EXPECT_LT(Clock::now() - stopped_at, 2s);
    // And nothing plays any more: the speech's stream leaves the sound server.
    EXPECT_TRUE(speakers.wait_no_stream(2s));

    read_aloud->stop();
    pool.join();
}

}  // namespace
}  // namespace tovel::voice
