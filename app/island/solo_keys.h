#pragma once
// Solo keys: an action bound to one modifier key alone, held down. The system
// cannot register a lone modifier as a global shortcut, so a low-level key
// watch on the thread "tovel-solo-hook" tells a tap (nothing) from a hold (the
// action), and reports the moments in between so that voice capture can
// start early. Events reach the program on a second thread, "tovel-solo-send",
// so the watch never waits for the program.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tovel::platform {
class Input;
}

namespace tovel::island {

enum class SoloEvent : int { Begin = 0, Cancel = 1, Press = 2, Release = 3 };

// (virtual key, action id) for each solo key binding.
using SoloKeyList = std::vector<std::pair<std::uint32_t, std::string>>;
// Called on "tovel-solo-send", one call at a time, in the order the events happened.
using SoloCallback = std::function<void(const std::string& action, SoloEvent event)>;

inline constexpr std::chrono::milliseconds kSoloBeginDelay{110};
inline constexpr std::chrono::milliseconds kSoloHoldDelay{300};
// Windows adds this left Ctrl to a right Alt that is AltGr.
inline constexpr std::uint32_t kAltGrControlScan = 0x21D;
// How long a start waits for the watch thread's report; after that it failed.
inline constexpr std::chrono::milliseconds kSoloReportBound{2000};

class SoloHook {
  public:
    explicit SoloHook(platform::Input& input);
    ~SoloHook();  // stops the watch and joins every thread it started
    SoloHook(const SoloHook&) = delete;
    SoloHook& operator=(const SoloHook&) = delete;

    // Replaces the list and the callback. An empty list stops the watch (the
    // sending thread ends once it has delivered what is queued) and answers
    // true. A list while the watch runs answers true: the next key press reads
    // it. Otherwise the two threads start; false when the keyboard cannot be
    // watched or the watch does not report within kSoloReportBound.
    bool start(SoloKeyList list, SoloCallback callback);

    bool running() const;

    // What the threads share with the hook; they keep it alive.
    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace tovel::island
