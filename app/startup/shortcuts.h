#pragma once
// The twelve global shortcut actions and their registration with the shell's
// global-shortcut facility. A press runs the action on the island page.
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "settings/settings.h"
#include "shell/shell.h"

namespace tovel::startup {

struct ShortcutAction {
    std::string_view id;
    std::string_view default_keys;
    bool enabled_by_default;
    bool ported;  // has an implementation here; also runnable with --shortcut
};

inline constexpr std::array<ShortcutAction, 12> kShortcutActions = {{
    {"toggleIsland", "Ctrl+Alt+N", false, true},
    {"openChat", "Ctrl+Alt+Space", true, true},
    {"goToAlert", "Ctrl+Alt+A", true, true},
    {"jumpToTerminal", "Ctrl+Alt+T", true, true},
    {"attachFrontWindow", "Ctrl+Alt+F", true, false},
    {"nextPill", "Ctrl+Alt+Right", true, true},
    {"prevPill", "Ctrl+Alt+Left", true, true},
    {"muteToggle", "Ctrl+Alt+S", true, true},
    {"desktopToggle", "Ctrl+Alt+D", true, false},
    {"voiceCommand", "RightShift", true, true},
    {"dictate", "RightCtrl", true, true},
    {"pcTask", "Ctrl+Alt+O", true, true},
}};

// The action of that exact name (case-sensitive), or nothing.
const ShortcutAction* find_shortcut_action(std::string_view id);

// Which action each registered combination runs (managed state).
class ShortcutRegistry {
  public:
    void replace(std::map<std::uint32_t, std::string> ids);
    void clear();
    std::optional<std::string> action_for(std::uint32_t id) const;

  private:
    mutable std::mutex mutex_;
    std::map<std::uint32_t, std::string> ids_;
};

// Unregisters every combination, then registers each action's binding (or its
// default keys) in table order. Skipped: actions not ported here, switched off
// or without keys, single modifier keys, texts that are no combination, a
// combination without Ctrl, Alt or the Windows key, Escape, and the same
// combination taken by an earlier action. A refusal is logged as
// "shortcuts: <id> not registered: <error>". Main thread.
void register_shortcuts(shell::Shell& shell, ShortcutRegistry& registry, const settings::BindingMap& bindings);

// The handler of the global-shortcut facility: a press runs the action; the
// release of a hold-to-talk action sends "shortcut-released" to the island.
void on_global_shortcut(core::Host& host, const ShortcutRegistry& registry, const shell::Hotkey& key,
                        shell::KeyState state);

}  // namespace tovel::startup
