#pragma once
// One recording's offline phrase recogniser: started with a language and the
// phrases it may hear, fed the recording's samples at 16 kHz, it reports each
// result with the system's confidence and status, and a completion after a
// stop. Handlers may be called on any thread, also from inside feed().
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovel::platform {

// The values of the system's speech interfaces.
enum class SpeechConfidence : std::uint8_t { High = 0, Medium = 1, Low = 2, Rejected = 3 };
enum class SpeechStatus : std::uint8_t {
    Success = 0,
    TopicLanguageNotSupported = 1,
    GrammarLanguageMismatch = 2,
    GrammarCompilationFailure = 3,
    AudioQualityFailure = 4,
    UserCanceled = 5,
    Unknown = 6,
    TimeoutExceeded = 7,
};

inline constexpr std::uint32_t kSpeechUnsupportedLanguage = 0x800455bc;  // no speech pack for it
inline constexpr std::uint32_t kSpeechCompileFailed = 0xffffffff;  // the phrases did not compile
inline constexpr std::uint32_t kSpeechFail = 0x80004005;

struct SpeechResult {
    std::string text;
    SpeechConfidence confidence = SpeechConfidence::Rejected;
    SpeechStatus status = SpeechStatus::Unknown;
};

struct SpeechHandlers {
    std::function<void(const SpeechResult&)> on_result;
    std::function<void()> on_completed;
};

class SpeechSession {
  public:
    virtual ~SpeechSession() = default;
    virtual void feed(std::span<const std::int16_t> samples_16k) = 0;
    // Ends listening; on_completed follows, perhaps after a last result.
    virtual void stop() = 0;
};

class SpeechRecogniser {
  public:
    virtual ~SpeechRecogniser() = default;
    virtual std::expected<std::unique_ptr<SpeechSession>, std::uint32_t> start(
        std::string_view language, std::span<const std::string> phrases,
        SpeechHandlers handlers) = 0;
};

// Where the offline recogniser finds an acoustic model and a dictionary for a
// language: the folder named after it below each root (".../pt-BR/" holding
// "acoustic/" and "dictionary.dict"). Debian ships no Portuguese model, so on
// a stock machine every start fails as a missing speech pack does.
struct SpeechModelFolders {
    std::vector<std::filesystem::path> roots;
};
SpeechModelFolders
default_speech_model_folders();  // in the local data folder and /usr/share/tovel/speech
std::unique_ptr<SpeechRecogniser> pocketsphinx_recogniser(SpeechModelFolders folders);

}  // namespace tovel::platform
