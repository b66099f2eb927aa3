#pragma once
// How a window of the program looks in the system's frame: dark mode, the
// caption, text and border colours, the corner shape, and the accent effect
// under its client area. Colours are COLORREF values (0x00BBGGRR), attribute
// ids and values the Windows ones.
//
// On X11 dark mode becomes the window's _GTK_THEME_VARIANT ("dark" or
// "light"), which frames that follow GTK read; the window manager draws the
// rest as it likes, so the other attributes are only recorded.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop.h"

namespace tovel::platform {

enum class WindowAttribute : std::uint32_t {
    dark_mode = 20,          // DWMWA_USE_IMMERSIVE_DARK_MODE, a 4-byte boolean
    corner_preference = 33,  // DWMWA_WINDOW_CORNER_PREFERENCE
    border_colour = 34,      // DWMWA_BORDER_COLOR
    caption_colour = 35,     // DWMWA_CAPTION_COLOR
    text_colour = 36,        // DWMWA_TEXT_COLOR
};
inline constexpr std::uint32_t kCornerRound = 2;          // DWMWCP_ROUND
inline constexpr std::uint32_t kColourNone = 0xFFFFFFFE;  // DWMWA_COLOR_NONE: no border line

// The accent policy (composition attribute 19), 16 bytes.
struct AccentPolicy {
    std::uint32_t state = 0;  // 0: ACCENT_DISABLED
    std::uint32_t flags = 0;
    std::uint32_t gradient_colour = 0;
    std::uint32_t animation_id = 0;
    bool operator==(const AccentPolicy&) const = default;
};
inline constexpr std::uint32_t kAccentPolicyAttribute = 19;  // WCA_ACCENT_POLICY

class WindowLook {
  public:
    virtual ~WindowLook() = default;
    // False when the window does not take it (gone, or no such attribute).
    virtual bool set_attribute(WindowHandle window, WindowAttribute attribute, std::uint32_t value) = 0;
    virtual bool set_accent(WindowHandle window, const AccentPolicy& accent) = 0;
};

// One call as a recorder keeps it: an attribute, or the accent (attribute 19).
struct LookCall {
    WindowHandle window = 0;
    std::uint32_t attribute = 0;
    std::uint32_t value = 0;         // the attribute's value
    AccentPolicy accent;             // for the accent
    bool operator==(const LookCall&) const = default;
};

// The look of this machine's windows on the X display named by DISPLAY (or `display`).
std::unique_ptr<WindowLook> system_window_look(std::string display = {});

}  // namespace tovel::platform
