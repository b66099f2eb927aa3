#pragma once
// The system's own text-to-speech: the voices it has, and a text said with one
// of them until it ends or is stopped.
#include <chrono>
#include <expected>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tovel::platform {

struct SystemVoice {
    std::string id;    // what say() takes
    std::string name;  // as the user sees it
    std::string lang;  // a language tag, such as "pt-BR"
    bool operator==(const SystemVoice&) const = default;
};

// How a say() ended.
enum class Said { whole, stopped };

class Speaker {
  public:
    virtual ~Speaker() = default;
    // Every voice the system can speak with; none when it cannot tell. Blocking.
    virtual std::vector<SystemVoice> voices() = 0;
    // Says the text at `rate` (1 is the voice's own pace) and returns once it
    // is said, soon after `stop` is requested, or with an error once `bound`
    // passed; the error is the system's text. Blocking.
    virtual std::expected<Said, std::string> say(std::string_view text, const SystemVoice& voice,
                                                 double rate, std::chrono::milliseconds bound,
                                                 std::stop_token stop) = 0;
};

// espeak-ng, through the sound server the desktop runs.
std::unique_ptr<Speaker> espeak_speaker();

}  // namespace tovel::platform
