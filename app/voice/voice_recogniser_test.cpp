// The recording loop with the real phrase recogniser (pocketsphinx on the
// packaged US-English model, standing in for a Portuguese one) over spoken
// fixtures played by the fake microphone on virtual time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "voice/voice.h"
#include "voice/voice_testing.h"

namespace tovel::voice {
namespace {

namespace fs = std::filesystem;
using namespace testkit;

// The sentence by espeak-ng, made 48 kHz stereo float by sox, with silence around it.
std::vector<float> spoken_stereo_float(const fs::path& dir, const std::string& sentence) {
    const fs::path wav = dir / "said.wav", raw = dir / "said.raw";
    const std::string cmd =
        "espeak-ng -v en-us -w '" + wav.string() + "' '" + sentence + "' && sox '" + wav.string() +
        "' -r 48000 -c 2 -b 32 -e floating-point '" + raw.string() + "' pad 0.5 3";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::vector<float> out;
    std::ifstream in(raw, std::ios::binary);
    float s;
    while (in.read(reinterpret_cast<char*>(&s), 4)) out.push_back(s);
    return out;
}

TEST(RealRecogniser, APhraseEndsATappedRecording) {
    test::TempEnv scratch;
    const fs::path root = scratch.root() / "speech";
    fs::create_directories(root / "pt-BR");
    fs::create_directory_symlink("/usr/share/pocketsphinx/model/en-us/en-us",
                                 root / "pt-BR" / "acoustic");
    fs::create_symlink("/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict",
                       root / "pt-BR" / "dictionary.dict");
    const std::vector<std::string> phrases{"open the chat", "play some music", "what time is it",
                                           "close the window"};

    struct Case {
        std::string sentence;
        std::optional<std::string> heard;
    };
    for (const Case& c : {Case{"play some music", "play some music"},
                          Case{"the weather is lovely in spring", {}}}) {
        SCOPED_TRACE(c.sentence);
        MicScript script = mono(spoken_stereo_float(scratch.root(), c.sentence));
        script.format = {platform::kWaveFormatIeeeFloat, 2, kRate, 32};
        Rig rig(script);
        rig.voice = Voice::create({rig.host, rig.runtime, rig.flags, rig.mic,
                                   platform::pocketsphinx_recogniser({{root}}), rig.clock, nullptr,
                                   nullptr, nullptr});
        rig.tapped();
        const ListenOutcome out = rig.record("pt-BR", phrases);
        if (c.heard) {
            EXPECT_EQ(out.kind, ListenOutcome::Kind::text);
            EXPECT_EQ(out.value, *c.heard);
            EXPECT_NE(rig.recorded_line().find("voice: recorded command "), std::string::npos)
                << rig.recorded_line();
        } else {
            EXPECT_NE(out.kind, ListenOutcome::Kind::text) << out.value;
            EXPECT_NE(rig.recorded_line().find("offline=on command=false"), std::string::npos)
                << rig.recorded_line();
        }
    }
}

}  // namespace
}  // namespace tovel::voice
