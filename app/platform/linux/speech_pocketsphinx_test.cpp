// The phrase recogniser on the packaged US-English model, standing in for the
// Portuguese one: phrases spoken by espeak-ng are heard, others are not.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/speech.h"
#include "support/temp_env.h"

namespace tovel::platform {
namespace {

namespace fs = std::filesystem;

const fs::path kModel = "/usr/share/pocketsphinx/model/en-us";

// The sentence as 16 kHz mono samples, with some silence around it.
std::vector<std::int16_t> spoken(const fs::path& dir, const std::string& sentence) {
    const fs::path wav = dir / "said.wav", raw = dir / "said.raw";
    const std::string cmd =
        "espeak-ng -v en-us -w '" + wav.string() + "' '" + sentence + "' && sox '" + wav.string() +
        "' -r 16000 -c 1 -b 16 -e signed-integer '" + raw.string() + "' pad 0.3 0.8";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream in(raw, std::ios::binary);
    std::vector<std::int16_t> out;
    std::int16_t s;
    while (in.read(reinterpret_cast<char*>(&s), 2)) out.push_back(s);
    return out;
}

struct Heard {
    std::mutex m;
    std::vector<SpeechResult> results;
    bool completed = false;
};

TEST(PocketsphinxRecogniser, HearsTheListedPhrasesOnly) {
    test::TempEnv env;
    const fs::path root = env.root() / "speech";
    fs::create_directories(root / "pt-BR");
    fs::create_directory_symlink(kModel / "en-us", root / "pt-BR" / "acoustic");
    fs::create_symlink(kModel / "cmudict-en-us.dict", root / "pt-BR" / "dictionary.dict");
    auto recogniser = pocketsphinx_recogniser({{root}});
    const std::vector<std::string> phrases{"Open the chat", "play some music", "what time is it",
                                           "close the window"};

    struct Case {
        std::string sentence;
        std::optional<std::string> heard;
    };
    const Case cases[] = {
        {"open the chat", "Open the chat"},
        {"play some music", "play some music"},
        {"what time is it", "what time is it"},
        {"close the window", "close the window"},
        {"the weather is lovely in spring", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        const auto samples = spoken(env.root(), c.sentence);
        ASSERT_FALSE(samples.empty());
        auto heard = std::make_shared<Heard>();
        SpeechHandlers handlers{[heard](const SpeechResult& r) {
                                    std::lock_guard lock(heard->m);
                                    heard->results.push_back(r);
                                },
                                [heard] {
                                    std::lock_guard lock(heard->m);
                                    heard->completed = true;
                                }};
        auto session = recogniser->start("pt-BR", phrases, handlers);
        ASSERT_TRUE(session) << std::hex << session.error();
        for (std::size_t at = 0; at < samples.size(); at += 640)
            (*session)->feed(
                std::span(samples).subspan(at, std::min<std::size_t>(640, samples.size() - at)));
        (*session)->stop();
        std::lock_guard lock(heard->m);
        EXPECT_TRUE(heard->completed);
        std::optional<std::string> accepted;
        for (const auto& r : heard->results) {
            if (!accepted && r.status == SpeechStatus::Success &&
                (r.confidence == SpeechConfidence::High ||
                 r.confidence == SpeechConfidence::Medium))
                accepted = r.text;
        }
        EXPECT_EQ(accepted, c.heard);
    }
}

TEST(PocketsphinxRecogniser, IsUnavailableWithoutAModelForTheLanguage) {
    test::TempEnv env;
    auto recogniser = pocketsphinx_recogniser({{env.root() / "none", "/nonexistent"}});
    const std::vector<std::string> phrases{"abrir chat"};
    auto session = recogniser->start("pt-BR", phrases, {});
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(), kSpeechUnsupportedLanguage);
}

}  // namespace
}  // namespace tovel::platform
