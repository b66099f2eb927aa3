// Voice listening end to end on a real sound server: a private pulseaudio
// whose default source is a pipe the test writes spoken audio into, in real
// time; the recording goes to the stand-in model server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "ai/testing.h"
#include "ai/voice.h"
#include "ai/voice_testing.h"
#include "chat/common.h"

extern char** environ;

namespace tovel::voice {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Json;

// A sound server of the test's own on a private socket.
class SoundServer {
  public:
    explicit SoundServer(const fs::path& dir)
        : dir_(dir), fifo_(dir / "mic.fifo"), socket_(dir / "native") {
        std::ofstream(dir / "server.pa")
            << "load-module module-native-protocol-unix socket=" << socket_.string()
            << " auth-anonymous=1\n"
            << "load-module module-null-sink sink_name=out\n"
            << "load-module module-pipe-source source_name=mic file=" << fifo_.string()
            << " format=s16le rate=48000 channels=2\n"
            << "set-default-source mic\n";
        const std::string conf = (dir / "server.pa").string();
        const std::string runtime = "PULSE_RUNTIME_PATH=" + (dir / "runtime").string();
        const std::string state = "PULSE_STATE_PATH=" + (dir / "state").string();
        const std::string home = "HOME=" + dir.string();
        std::vector<std::string> args{"pulseaudio",
                                      "-n",
                                      "-F",
                                      conf,
                                      "--daemonize=no",
                                      "--exit-idle-time=-1",
                                      "--disable-shm=yes",
                                      "--log-target=stderr",
                                      "--log-level=error"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env{runtime, state, home, "PATH=/usr/bin:/bin"};
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, (dir / "server.log").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ok_ = posix_spawnp(&pid_, "pulseaudio", &actions, nullptr, argv.data(), envp.data()) == 0;
        posix_spawn_file_actions_destroy(&actions);
        const auto until = std::chrono::steady_clock::now() + 15s;
        while (ok_ && !(fs::exists(socket_) && fs::exists(fifo_))) {
            if (std::chrono::steady_clock::now() > until) {
                ok_ = false;
                break;
            }
            std::this_thread::sleep_for(20ms);  // polls the server's start, bounded above
        }
    }
    ~SoundServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    bool ok() const { return ok_; }
    std::string address() const { return "unix:" + socket_.string(); }
    std::string log() const { return test::read_file(dir_ / "server.log"); }

    // Writes 48 kHz stereo 16-bit frames into the source at the pace of real
    // time, in 20 ms pieces.
    void play(const std::vector<std::int16_t>& frames) {
        // Read and write: opening never waits for the server's end of the
        // pipe; and a source nobody records from stops reading, so what it
        // does not take is dropped rather than waited for.
        const int fd = ::open(fifo_.c_str(), O_RDWR | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        const std::size_t piece = 48000 / 50 * 2;
        auto next = std::chrono::steady_clock::now();
        for (std::size_t at = 0; at < frames.size(); at += piece) {
            const std::size_t n = std::min(piece, frames.size() - at);
            (void)!::write(fd, frames.data() + at, n * 2);
            next += 20ms;
            std::this_thread::sleep_until(next);
        }
        ::close(fd);
    }

  private:
    fs::path dir_, fifo_, socket_;
    pid_t pid_ = -1;
    bool ok_ = false;
};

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
