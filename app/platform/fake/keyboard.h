#pragma once
// Keyboard layouts that type as the Windows ones do, where Ctrl+Alt stands for
// AltGr: German Ctrl+Alt+Q types "@". Tests choose which are installed and may
// add keys of their own.
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "platform/keyboard.h"

namespace tovel::platform::fake {

// Layout handles of the Windows shape (language id twice).
inline constexpr KeyboardLayout kLayoutUs = 0x04090409;
inline constexpr KeyboardLayout kLayoutGerman = 0x04070407;
inline constexpr KeyboardLayout kLayoutPolish = 0x04150415;
inline constexpr KeyboardLayout kLayoutBrazil = 0x04160416;

class FakeKeyboard : public Keyboard {
  public:
    // Installs the given layouts (of the four above) in that order.
    explicit FakeKeyboard(std::vector<KeyboardLayout> installed = {kLayoutUs});

    std::vector<KeyboardLayout> layouts(std::size_t room) override;
    std::uint32_t scan_code(std::uint32_t vk, KeyboardLayout layout) override;
    int to_unicode(std::uint32_t vk, std::uint32_t scan, const KeyStates& states, std::span<char16_t> out,
                   KeyboardLayout layout) override;

    // What the key types on the layout under AltGr (Ctrl+Alt), with or without
    // Shift; `dead` makes it a dead key.
    void set_altgr(KeyboardLayout layout, std::uint32_t vk, bool shift, std::u16string text, bool dead = false);
    void install(std::vector<KeyboardLayout> installed);

  private:
    struct Typed {
        std::u16string text;
        bool dead = false;
    };
    mutable std::mutex mutex_;
    std::vector<KeyboardLayout> installed_;
    std::map<std::tuple<KeyboardLayout, std::uint32_t, bool>, Typed> altgr_;
};

}  // namespace tovel::platform::fake
