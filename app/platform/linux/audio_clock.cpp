#include <thread>

#include "platform/audio.h"

namespace tovel::platform {

namespace {

class SteadyAudioClock : public AudioClock {
  public:
    std::chrono::nanoseconds now() override {
        return std::chrono::steady_clock::now().time_since_epoch();
    }
    void sleep(std::chrono::milliseconds duration) override {
        std::this_thread::sleep_for(duration);
    }
};

}  // namespace

std::shared_ptr<AudioClock> system_audio_clock() { return std::make_shared<SteadyAudioClock>(); }

}  // namespace tovel::platform
