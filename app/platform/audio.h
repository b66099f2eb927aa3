#pragma once
// The microphone as voice input reads it: the default capture device's mix
// format, a started stream handing out packets (a silent flag marks a hole in
// the stream), failures as the system's 32-bit error codes. Also the time the
// capture loop runs on, so that tests can run it on virtual time.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>

namespace tovel::platform {

// Failure codes, with the values the system's audio interfaces use.
inline constexpr std::uint32_t kAudioFail = 0x80004005;               // unspecified failure
inline constexpr std::uint32_t kAudioNotFound = 0x80070490;           // no capture device
inline constexpr std::uint32_t kAudioServiceNotRunning = 0x88890010;  // no sound server
inline constexpr std::uint32_t kAudioDeviceInvalidated = 0x88890004;  // the device went away
inline constexpr std::uint32_t kAudioUnsupportedFormat = 0x88890008;

// Format tags of the mix format.
inline constexpr std::uint16_t kWaveFormatPcm = 1;
inline constexpr std::uint16_t kWaveFormatIeeeFloat = 3;
inline constexpr std::uint16_t kWaveFormatExtensible = 0xFFFE;

// A packet whose samples are to be read as silence.
inline constexpr std::uint32_t kBufferFlagSilent = 2;

struct MixFormat {
    std::uint16_t tag = kWaveFormatIeeeFloat;
    std::uint16_t channels = 1;
    std::uint32_t rate = 48000;
    std::uint16_t bits = 32;
};

// Interleaved frames of the mix format; valid until release_buffer.
struct Packet {
    const std::byte* data = nullptr;  // may be null (no data)
    std::uint32_t frames = 0;
    std::uint32_t flags = 0;
};

// A running capture stream.
class CaptureStream {
  public:
    virtual ~CaptureStream() = default;
    // Frames in the next packet; 0 when none is waiting.
    virtual std::expected<std::uint32_t, std::uint32_t> next_packet_size() = 0;
    virtual std::expected<Packet, std::uint32_t> get_buffer() = 0;
    virtual std::expected<void, std::uint32_t> release_buffer(std::uint32_t frames) = 0;
    virtual void stop() = 0;
};

// The default capture device.
class CaptureDevice {
  public:
    virtual ~CaptureDevice() = default;
    virtual std::expected<MixFormat, std::uint32_t> mix_format() = 0;
    // Opens a shared stream in the mix format with about one second of buffer and starts it.
    virtual std::expected<std::unique_ptr<CaptureStream>, std::uint32_t> start(
        const MixFormat& format) = 0;
};

class Microphone {
  public:
    virtual ~Microphone() = default;
    virtual std::expected<std::unique_ptr<CaptureDevice>, std::uint32_t> default_device() = 0;
};

// The capture loop's time. A thread that sleeps on a virtual clock takes part
// in it from enter() to leave(); the real clock ignores both.
class AudioClock {
  public:
    virtual ~AudioClock() = default;
    virtual std::chrono::nanoseconds now() = 0;
    virtual void sleep(std::chrono::milliseconds duration) = 0;
    virtual void enter() {}
    virtual void leave() {}
};

std::shared_ptr<AudioClock> system_audio_clock();

// The default source of the sound server the desktop runs (PulseAudio's
// protocol, which PipeWire desktops serve too), in 32-bit float at its own
// rate and channels.
std::unique_ptr<Microphone> pulse_microphone();

}  // namespace tovel::platform
