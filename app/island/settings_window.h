#pragma once
// The settings window: made once at start-up, hidden, then shown and hidden
// for the rest of the run. It opens through a handshake between the island
// page, this side and the settings page ("settings-enter", settings_show,
// settings_painted) and closes the other way (settings_back, "settings-closed",
// settings_hide); each step that waits for a page has a 700 ms fallback, tied
// to one generation counter so that a later step cancels it. Also the window's
// look (caption colours, dark mode, corners) and its glass backdrop (slot 1).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/command.h"
#include "core/host.h"
#include "island/glass.h"
#include "platform/window_look.h"
#include "settings/settings.h"
#include "shell/shell.h"

namespace tovel::core {
class Runtime;
}
namespace tovel::settings {
class SettingsStore;
}

namespace tovel::island {

inline constexpr std::string_view kSettingsLabel = "settings";
inline constexpr std::chrono::milliseconds kSettingsFallback{700};
// A window made on first use has this long to load its page before the
// opening goes on without it (its show fallback then shows the window).
inline constexpr std::chrono::milliseconds kSettingsLoadBound{5000};

// The island's panel handed to the settings window: logical pixels relative
// to the island window's outer top-left corner, with the island's own glass
// shape at that moment and whether the panel is blurred.
struct IslandBox {
    double x = 0, y = 0, w = 0, h = 0;
    std::optional<GlassShape> glass;
    bool clear = false;
    bool operator==(const IslandBox&) const = default;
};
// An object (x, y, w, h required) or an array of 4 to 6 elements x, y, w, h,
// glass, clear; null is no box.
std::expected<std::optional<IslandBox>, std::string> read_island_box(
    const core::Json& value, const core::DuplicateKeySet* duplicates = nullptr);

// "#RRGGBB" (blanks around it allowed, digits of either case) as a COLORREF
// (0x00BBGGRR); nothing for any other text.
std::optional<std::uint32_t> parse_hex_colour(std::string_view text);

struct SettingsLook {
    std::uint32_t caption = 0, text = 0;  // COLORREF
    bool dark = false;
    bool operator==(const SettingsLook&) const = default;
};
// The frame's colours for the theme: fixed for "light" and "dark", the custom
// theme's base and ink otherwise, dark when the caption is darker than 90.
SettingsLook settings_look(const settings::Settings& s);

// Runs a step later. The program's runs it on the main thread once a timer of
// the asynchronous runtime has fired; tests bring their own clock.
class Delays {
  public:
    virtual ~Delays() = default;
    virtual void after(std::chrono::milliseconds delay, std::function<void()> step) = 0;
};
class RuntimeDelays : public Delays {
  public:
    RuntimeDelays(core::Runtime& runtime, core::Host& host) : runtime_(runtime), host_(host) {}
    void after(std::chrono::milliseconds delay, std::function<void()> step) override;

  private:
    core::Runtime& runtime_;
    core::Host& host_;
};

class SettingsWindow {
  public:
    struct Parts {
        shell::Shell& shell;                 // the windows (main thread)
        core::Host& host;                    // the events
        settings::SettingsStore& settings;
        Glass& glass;
        platform::WindowLook& look;
        Delays& delays;
        std::function<bool()> locked;                 // locked mode
        std::function<bool()> native_glass_fallback;  // the page's liquid glass cannot run
        // Where the island's window was last placed (physical pixels), which the
        // page measures from; the window system may not have moved it there yet.
        std::function<std::optional<std::pair<int, int>>()> island_placed_at = {};
        // The window is made by the first opening rather than at start, so
        // its page and web process cost nothing until the settings are used;
        // `made` runs once it is.
        bool made_on_use = false;
        std::function<void()> made = {};
    };
    explicit SettingsWindow(Parts parts) : p_(std::move(parts)) {}
    SettingsWindow(const SettingsWindow&) = delete;
    SettingsWindow& operator=(const SettingsWindow&) = delete;

    // The window as the set-up step makes it, with this object's event handler.
    shell::WindowSpec window_spec(bool english);

    // Everything below runs on the main thread.
    void open_settings_window(const std::optional<IslandBox>& from);
    void show_settings_window();
    void hide_settings_window();
    void hide_island_if_settings_visible();
    void close_settings();
    void settings_painted();
    // The page has asked for its boot reply, which it does once it listens:
    // an opening waiting for it is said now.
    void page_booted();
    void settings_hide();
    void settings_glass(bool on);
    void style_settings_window(const settings::Settings& s);
    void glass_under_settings(bool on);
    void on_window_event(const shell::WindowEvent& event);

    // The state, for tests and the set-up step.
    std::uint64_t generation() const { return generation_.load(); }
    bool glass_held() const { return glass_held_.load(); }
    bool shown() const { return shown_.load(); }

  private:
    bool visible(std::string_view label);
    bool asks_native_glass(const settings::Settings& s) const;
    bool make_window();
    void enter(const core::Json& payload);

    Parts p_;
    std::atomic<bool> shown_{false};
    std::atomic<bool> glass_held_{false};
    std::atomic<std::uint64_t> generation_{0};
    std::mutex handover_mutex_;
    std::optional<GlassShape> handover_;
    // Main thread: a window made on first use whose page has not loaded yet,
    // and the opening's "settings-enter" that waits for it.
    bool page_loading_ = false;
    std::optional<core::Json> pending_enter_;
};

// open_settings_window, settings_show, settings_painted, settings_hide,
// settings_glass and settings_back; the rows borrow the window.
std::vector<core::CommandSpec> command_rows(SettingsWindow& window);

}  // namespace tovel::island
