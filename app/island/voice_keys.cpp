#include "island/voice_keys.h"

#include "core/events.h"

namespace tovel::island {

bool is_hold_action(std::string_view action) { return action == "voiceCommand" || action == "dictate"; }

void hold_key_event(core::Host& host, VoiceKeys& voice, std::string_view action, SoloEvent event) {
    if (!is_hold_action(action)) {
        if (event == SoloEvent::Press) core::fire_shortcut(host, action);
        return;
    }
    switch (event) {
        case SoloEvent::Begin:
            if (!voice.flags.busy.load()) voice.prestart_capture();
            voice.warm_local_ai();
            break;
        case SoloEvent::Cancel: voice.stop_voice_capture(); break;
        case SoloEvent::Press:
            voice.flags.key_held.exchange(true);
            core::fire_shortcut(host, action);
            break;
        case SoloEvent::Release:
            voice.flags.key_held.exchange(false);
            voice.flags.stop.exchange(true);
            (void)core::emit_island_text(host, "shortcut-released", action);
            break;
    }
}

}  // namespace tovel::island
