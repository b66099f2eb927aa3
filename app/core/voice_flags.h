#pragma once
// The process-wide flags of voice input, shared by the listening command, its
// recording loop and the hold-to-talk keys. Plain atomics: readers take them
// without a lock, from any thread.
#include <atomic>

namespace tovel::core {

struct VoiceFlags {
    std::atomic<bool> stop{false};       // end the current recording now
    std::atomic<bool> tapped{false};     // the key was tapped: end by itself after the speech
    std::atomic<bool> key_held{false};   // a hold-to-talk key is down
    std::atomic<bool> dictation{false};  // the recording is a dictation
    std::atomic<bool> busy{false};       // a listen is recording
};

}  // namespace tovel::core
