#pragma once
// Per-program output streams of the sound server, each with its level
// (1.0 at the device's normal full volume, the loudest channel).
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace tovel::platform {

class AudioStream {
  public:
    virtual ~AudioStream() = default;
    // 0 when the stream tells no process.
    virtual std::uint32_t process_id() = 0;
    virtual std::expected<float, std::string> level() = 0;
    // Every channel scaled alike, the loudest at `level`.
    virtual std::expected<void, std::string> set_level(float level) = 0;
};

class AudioSessions {
  public:
    virtual ~AudioSessions() = default;
    // Every playing stream of every output, in the server's order.
    virtual std::expected<std::vector<std::unique_ptr<AudioStream>>, std::string> streams() = 0;
};

// Through libpulse, as pulse_volume connects.
std::unique_ptr<AudioSessions> pulse_audio_sessions(std::string server = {});

}  // namespace tovel::platform
