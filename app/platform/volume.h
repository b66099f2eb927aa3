#pragma once
// The system volume: the master level and the mute of the default playback
// device, through the desktop's sound server (PipeWire desktops serve the
// same protocol). A failing call gives the server's message and its code,
// "{message} ({code})".
#include <expected>
#include <memory>
#include <string>

namespace tovel::platform {

// The default output, reached through one connection.
class VolumeOutput {
  public:
    virtual ~VolumeOutput() = default;
    // The loudest channel's level, 1.0 at the device's normal full volume.
    virtual std::expected<float, std::string> level() = 0;
    // Every channel scaled alike, so that the loudest stands at `level` and
    // the balance stays.
    virtual std::expected<void, std::string> set_level(float level) = 0;
    virtual std::expected<void, std::string> set_mute(bool mute) = 0;
};

class Volume {
  public:
    virtual ~Volume() = default;
    // Connected, with the server's default output; the error when there is no
    // server or no output.
    virtual std::expected<std::unique_ptr<VolumeOutput>, std::string> default_output() = 0;
};

// Through libpulse: the server of `server` ("unix:/path"), else the one the
// environment names, else the user's own; never started for the call.
std::unique_ptr<Volume> pulse_volume(std::string server = {});

}  // namespace tovel::platform
