// Per-program streams against a private pulseaudio with a null sink: two
// pacat streams played into it, their levels set and read back with pactl.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "platform/audio_sessions.h"
#include "support/programs.h"
#include "support/sound_server.h"
#include "support/temp_env.h"

namespace tovel::platform {
namespace {

using namespace std::chrono_literals;

struct Player {
    test::Spawned child;
    explicit Player(const std::string& server)
        : child(test::spawn({"pacat", "--server=" + server, "--raw", "/dev/zero"}, {}, false,
                            false)) {}
    ~Player() {
        if (child.pid > 0) {
            ::kill(child.pid, SIGTERM);
            test::wait_child(child.pid, 5s);
        }
    }
};

TEST(PulseAudioSessions, ListsSetsAndReadsEachProgramsStreams) {
    test::TempEnv scratch;
    test::SoundServer server{scratch.root()};
    ASSERT_TRUE(server.ok()) << server.log();
    auto sessions = pulse_audio_sessions(server.address());
    Player a(server.address()), b(server.address());
    ASSERT_GT(a.child.pid, 0);
    std::vector<std::unique_ptr<AudioStream>> streams;
    const auto until = std::chrono::steady_clock::now() + 10s;
    // The streams appear once each pacat has connected.
    while (std::chrono::steady_clock::now() < until) {
        auto listed = sessions->streams();
        ASSERT_TRUE(listed) << listed.error();
        if (listed->size() == 2) {
            streams = std::move(*listed);
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(streams.size(), 2u);
    std::vector<std::uint32_t> pids;
    for (auto& s : streams) pids.push_back(s->process_id());
    std::ranges::sort(pids);
    std::vector<std::uint32_t> want{static_cast<std::uint32_t>(a.child.pid),
                                    static_cast<std::uint32_t>(b.child.pid)};
    std::ranges::sort(want);
    EXPECT_EQ(pids, want);
    ASSERT_TRUE(streams[0]->set_level(0.3f));
    EXPECT_NEAR(*streams[0]->level(), 0.3f, 0.001);
    EXPECT_NEAR(*streams[1]->level(), 1.0f, 0.001);
    auto shown = test::run_program({"pactl", "--server=" + server.address(), "list", "sink-inputs"},
                                   {}, "", 5s);
    ASSERT_TRUE(shown);
    EXPECT_NE(shown->find("30%"), std::string::npos) << *shown;
}

TEST(PulseAudioSessions, NoServerIsAnError) {
    test::TempEnv scratch;
    auto sessions = pulse_audio_sessions("unix:" + (scratch.root() / "none").string());
    EXPECT_FALSE(sessions->streams());
}

}  // namespace
}  // namespace tovel::platform
