#pragma once
// The hold-to-talk keys and what they use of voice input: the flags the voice
// listener reads, the microphone started early and the local model warmed at
// a press. The program's voice input fills in the three steps.
#include <string_view>

#include "core/voice_flags.h"
#include "island/solo_keys.h"

namespace tovel::core {
class Host;
}

namespace tovel::island {

// The two hold-to-talk actions; only their key being let go matters.
bool is_hold_action(std::string_view action);

class VoiceKeys {
  public:
    virtual ~VoiceKeys() = default;

    // Opens the microphone before the page asks for it (skipped while a recording runs).
    virtual void prestart_capture() {}
    // Ends a capture started early that no listen has claimed.
    virtual void stop_voice_capture() {}
    // Starts the local model in the background when it is installed.
    virtual void warm_local_ai() {}

    // The program's voice flags, read by the voice listener at the start of
    // a listen and while it records.
    core::VoiceFlags flags;
};

// The solo-key callback. Other actions act only at Press, where they run.
// A hold action: Begin pre-starts the capture (not while one records) and
// warms the local model; Cancel stops the early capture; Press sets key_held
// and runs the action; Release clears key_held, sets stop and sends the
// island "shortcut-released" with the action. Callable from any thread.
void hold_key_event(core::Host& host, VoiceKeys& voice, std::string_view action, SoloEvent event);

}  // namespace tovel::island
