#pragma once
// A recogniser that plays a script: results once enough audio was fed, or a
// while after the stop (on the virtual clock), and the completion after that.
#include <chrono>
#include <mutex>
#include <optional>

#include "platform/fake/audio.h"
#include "platform/speech.h"

namespace tovel::platform::fake {

struct ScriptedResult {
    SpeechResult result;
    // Reported once this many 16 kHz samples were fed, or (when none) this
    // long after the stop.
    std::optional<std::uint64_t> after_samples;
    std::chrono::milliseconds after_stop{0};
};

struct SpeechScript {
    std::optional<std::uint32_t> start_error;
    std::vector<ScriptedResult> results;
    std::chrono::milliseconds completed_after_stop{0};
};

class ScriptedRecogniser : public SpeechRecogniser {
  public:
    ScriptedRecogniser(std::shared_ptr<VirtualClock> clock, SpeechScript script)
        : clock_(std::move(clock)), script_(std::move(script)) {}

    std::expected<std::unique_ptr<SpeechSession>, std::uint32_t> start(
        std::string_view language, std::span<const std::string> phrases,
        SpeechHandlers handlers) override;

    struct Start {
        std::string language;
        std::vector<std::string> phrases;
    };
    std::vector<Start> starts() const;
    std::uint64_t fed() const;  // samples fed to every session

  private:
    friend class ScriptedSession;
    std::shared_ptr<VirtualClock> clock_;
    SpeechScript script_;
    mutable std::mutex m_;
    std::vector<Start> starts_;
    std::uint64_t fed_ = 0;
};

}  // namespace tovel::platform::fake
