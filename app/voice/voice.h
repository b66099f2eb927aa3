#pragma once
// Voice input: the microphone capture (started early while a voice key is
// held), the recording loop with its level meter and end of speech, the
// offline phrase recogniser, the 16 kHz WAV, its transcription by the local
// model or Gemini, and turning a sentence into a command.
#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"
#include "core/json.h"
#include "core/voice_flags.h"
#include "platform/audio.h"
#include "platform/speech.h"

namespace tovel::core {
class Host;
class Runtime;
}  // namespace tovel::core
namespace tovel::chat {
struct Services;
}
namespace tovel::local_ai {
class LocalAi;
}

namespace tovel::voice {

// ---- Audio

// Linear interpolation to 16,000 Hz, as signed 16-bit samples.
std::vector<std::int16_t> resample_16k(std::span<const float> samples, std::uint32_t rate);
// A 16 kHz, 16-bit mono WAV: a 44-byte header and the samples.
std::string make_wav(std::span<const std::int16_t> samples);
// The WAV cut into files of at most `seconds` of audio each; the WAV itself
// when it fits or cannot be read.
std::vector<std::string> wav_segments(std::string_view wav, unsigned seconds = 25);

// ---- One microphone capture

struct VoiceCapture {
    explicit VoiceCapture(std::chrono::nanoseconds now) : started(now) {}
    const std::chrono::nanoseconds started;
    std::mutex samples_mutex;
    std::vector<float> samples;  // mono, at `rate`
    std::atomic<std::uint32_t> rate{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> claimed{false};
    std::atomic<bool> ready{false};
    std::atomic<bool> failed{false};
};

// The result of a recording: the phrase the offline recogniser heard, the
// WAV, or one of the codes "mic", "silentMic", "noSpeech".
struct ListenOutcome {
    enum class Kind { text, wav, error };
    Kind kind = Kind::error;
    std::string value;  // the text, the WAV bytes or the code
};

// ---- Understanding

// How the page wants a sentence understood as a command.
struct Understand {
    std::string instruction;  // for Gemini
    core::Json schema;        // Gemini's notation
    std::string local_instruction;
    core::Json local_schema;  // null when none
};
std::expected<Understand, std::string> parse_understand(const core::Json& value);

// Every string "type" member lower-cased, at every depth.
core::Json local_schema(const core::Json& schema);

// ---- The program's voice input

struct ListenRequest {
    std::string language;
    bool held = false;
    std::vector<std::string> commands;
    bool dictation = false;
    std::optional<Understand> understand;
};

class Voice : public std::enable_shared_from_this<Voice> {
  public:
    struct Parts {
        core::Host& host;
        core::Runtime& runtime;
        core::VoiceFlags& flags;
        std::shared_ptr<platform::Microphone> microphone;
        std::shared_ptr<platform::SpeechRecogniser> recogniser;
        std::shared_ptr<platform::AudioClock> clock;
        std::shared_ptr<local_ai::LocalAi> local_ai;
        std::shared_ptr<const chat::Services> services;
        std::function<void()> remember_front_window;
    };
    static std::shared_ptr<Voice> create(Parts parts);
    // Ends an early capture and waits (bounded) for the capture threads.
    ~Voice();
    Voice(const Voice&) = delete;
    Voice& operator=(const Voice&) = delete;

    // A new capture on its own thread "voice-mic"; does not wait for the device.
    std::shared_ptr<VoiceCapture> start_capture();
    // The hold-to-talk key's early start (not while a listen records).
    void prestart_capture();
    // Ends the early capture that no listen has claimed, if any.
    void stop_voice_capture();
    // Records one utterance; blocks. On a virtual clock the calling thread
    // must have entered it.
    ListenOutcome record_utterance(std::string_view language, std::span<const std::string> phrases);

    // The whole listen after the arguments are read: the page's reply or its error.
    asio::awaitable<core::Reply> listen(ListenRequest request);
    // The listen's steps before the recording, on the caller's thread: false
    // (and "busy") when a listen records already.
    bool begin_listen(const ListenRequest& request);
    asio::awaitable<core::Reply> finish_listen(ListenRequest request, ListenOutcome outcome);

    // A sentence made into a command by the local model.
    asio::awaitable<std::expected<core::Json, std::string>> understand_locally(
        std::string sentence, std::string instruction, core::Json schema, bool typed);
    // voice_understand: the local model, else Gemini.
    asio::awaitable<std::expected<core::Json, std::string>> understand_typed(std::string text,
                                                                             Understand understand);

    // Capture threads still running.
    int capture_threads() const;
    // Waits up to `bound` for every capture thread to end.
    bool wait_captures_ended(std::chrono::milliseconds bound) const;

    core::VoiceFlags& flags() { return parts_.flags; }
    core::Runtime& runtime() { return parts_.runtime; }
    platform::AudioClock& clock() { return *parts_.clock; }

  private:
    explicit Voice(Parts parts);
    std::shared_ptr<VoiceCapture> claim_capture(std::chrono::nanoseconds& pre_roll);
    asio::awaitable<core::Reply> local_path(const ListenRequest& request, const std::string& wav);
    asio::awaitable<core::Reply> gemini_path(const ListenRequest& request, const std::string& wav);

    Parts parts_;
    std::mutex pending_mutex_;
    std::shared_ptr<VoiceCapture> pending_capture_;
    struct CaptureThreads;
    std::shared_ptr<CaptureThreads> threads_;
};

// voice_listen and voice_understand (tasks), voice_stop and voice_tapped (main).
std::vector<core::CommandSpec> command_rows(std::shared_ptr<Voice> voice);

}  // namespace tovel::voice
