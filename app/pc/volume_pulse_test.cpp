// pc_volume against a sound server of the test's own: a private pulseaudio
// whose default sink is a null sink, read back with pactl.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pc/volume.h"
#include "support/sound_server.h"
#include "support/temp_env.h"

namespace tovel::pc {
namespace {

struct PcVolumeServer : ::testing::Test {
    // pactl's answer about the default sink ("get-sink-volume", "get-sink-mute").
    std::string pactl(const std::string& what) {
        const std::string command =
            "pactl --server=" + server.address() + " " + what + " @DEFAULT_SINK@ 2>&1";
        std::string out;
        if (FILE* p = ::popen(command.c_str(), "r")) {
            char buf[512];
            while (std::fgets(buf, sizeof buf, p)) out += buf;
            ::pclose(p);
        }
        return out;
    }
    // The percentages of the sink's channels, as pactl prints them on its first line.
    std::string levels() {
        std::string line = pactl("get-sink-volume");
        line = line.substr(0, line.find('\n'));
        std::string got;
        for (std::size_t at = line.find('%'); at != std::string::npos;
             at = line.find('%', at + 1)) {
            std::size_t from = at;
            while (from > 0 && std::isdigit(static_cast<unsigned char>(line[from - 1]))) --from;
            got += (got.empty() ? "" : " ") + line.substr(from, at - from + 1);
        }
        return got;
    }
    bool muted() { return pactl("get-sink-mute").find("yes") != std::string::npos; }

    test::TempEnv scratch;
    test::SoundServer server{scratch.root()};
    std::unique_ptr<platform::Volume> volume = platform::pulse_volume(server.address());
};

TEST_F(PcVolumeServer, SetChangeAndMuteReachTheDefaultSink) {
    ASSERT_TRUE(server.ok()) << server.log();
    EXPECT_EQ(pc_volume(*volume, 30, std::nullopt, std::nullopt), 30);
    EXPECT_EQ(levels(), "30% 30%");
    EXPECT_EQ(pc_volume(*volume, std::nullopt, -10, std::nullopt), 20);
    EXPECT_EQ(levels(), "20% 20%");
    EXPECT_EQ(pc_volume(*volume, std::nullopt, std::nullopt, true), 20);
    EXPECT_TRUE(muted());
    EXPECT_EQ(pc_volume(*volume, 50, std::nullopt, true), 50);
    EXPECT_TRUE(muted());
    EXPECT_EQ(pc_volume(*volume, std::nullopt, 5, std::nullopt), 55);
    EXPECT_FALSE(muted()) << "a change of level unmutes";
    EXPECT_EQ(levels(), "55% 55%");
}

TEST_F(PcVolumeServer, TheBalanceStaysAndNothingChangesWithoutTheServer) {
    ASSERT_TRUE(server.ok()) << server.log();
    const std::string set = "pactl --server=" + server.address() +
                            " set-sink-volume @DEFAULT_SINK@ 40% 20% >/dev/null 2>&1";
    ASSERT_EQ(std::system(set.c_str()), 0);
    EXPECT_EQ(pc_volume(*volume, std::nullopt, std::nullopt, std::nullopt), 40);
    EXPECT_EQ(pc_volume(*volume, 80, std::nullopt, std::nullopt), 80);
    EXPECT_EQ(levels(), "80% 40%");

    server.stop();
    auto gone = pc_volume(*volume, 10, std::nullopt, std::nullopt);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "Connection refused (6)");
}

}  // namespace
}  // namespace tovel::pc
