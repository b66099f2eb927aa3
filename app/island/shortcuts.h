#pragma once
// The twelve global shortcut actions: the user's bindings turned into key
// combinations registered with the shell's global-shortcut facility and solo
// keys watched by the solo-key hook, a status for every action (shown by the
// settings page beside each binding), and each press turned into the action
// event that the island page acts on.
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"
#include "core/json.h"
#include "settings/settings.h"
#include "shell/shell.h"

namespace tovel::platform {
class Keyboard;
}
namespace tovel::settings {
class SettingsStore;
}

namespace tovel::island {

class SoloHook;
class VoiceKeys;

struct ShortcutAction {
    std::string_view id;
    std::string_view default_keys;
    bool enabled_by_default;
    bool ported;  // has an implementation here; also runnable with --shortcut
};

// In this order: ties, the status list and the registrations follow it.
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

// The texts that bind an action to one modifier key alone.
struct SoloKeyName {
    std::string_view name;
    std::uint32_t vk;
};
inline constexpr std::array<SoloKeyName, 6> kSoloKeyNames = {{
    {"RightCtrl", 0xA3},
    {"LeftCtrl", 0xA2},
    {"RightShift", 0xA1},
    {"LeftShift", 0xA0},
    {"RightAlt", 0xA5},
    {"LeftAlt", 0xA4},
}};

enum class BindingStatus : int {
    active = 0,          // registered and working
    off = 1,             // switched off or without keys
    inUse = 2,           // the system refused the registration
    duplicate = 3,       // an earlier action has the same keys
    invalid = 4,         // not an acceptable combination
    typesCharacter = 5,  // types a character on an installed layout
    unsupported = 6,     // this program cannot watch that key here
    notPorted = 7,       // the action has no implementation here
};
std::string_view status_name(BindingStatus status);

struct ActionStatus {
    std::string id;
    BindingStatus status = BindingStatus::off;
    std::optional<std::string> typed;  // with typesCharacter only
    bool operator==(const ActionStatus&) const = default;
};

struct ShortcutsStatus {
    std::vector<ActionStatus> actions;
    // How another program runs an action: this executable (quoted when it
    // holds a blank) and " --shortcut"; the action id goes after a blank.
    std::string command;
};
// {"actions": [{"id", "status", "typed"?}], "blocked": null, "command"}
core::Json to_json(const ShortcutsStatus& status);

// The last registration's statuses and which action each registered
// combination runs (a managed state). Each part has its own lock.
class Registry {
  public:
    void set_statuses(std::vector<ActionStatus> statuses);
    std::vector<ActionStatus> statuses() const;
    void set_ids(std::map<std::uint32_t, std::string> ids);
    std::optional<std::string> action_for(std::uint32_t id) const;

  private:
    mutable std::mutex statuses_mutex_;
    std::vector<ActionStatus> statuses_;
    mutable std::mutex ids_mutex_;
    std::map<std::uint32_t, std::string> ids_;
};

// What the shortcuts work with. `facility` and `registry` may be missing.
struct Shortcuts {
    core::Host& host;
    shell::Shell* facility;
    Registry* registry;
    platform::Keyboard& keyboard;
    SoloHook& solo;
    VoiceKeys& voice;
};

// The characters that a Ctrl+Alt combination (Shift allowed) of a letter,
// digit, punctuation key or Space types on some installed layout; nothing
// when it types none or is no such combination.
std::optional<std::string> typed_character(platform::Keyboard& keyboard, const shell::Hotkey& key);

// Starts from nothing, decides every action's status (first pass), registers
// the combinations and hands the solo keys to the hook (second pass), stores
// both in the registry and sends "shortcuts-status" to every window. A
// refusal is logged as "shortcuts: <id> not registered: <error>". Main thread.
void register_shortcuts(const Shortcuts& ctx, const settings::BindingMap& bindings);
// Stops the solo-key hook and the early voice capture and removes every
// combination; the statuses stay as they were. Main thread.
void unregister_shortcuts(const Shortcuts& ctx);
ShortcutsStatus current_shortcuts_status(const Registry* registry);

// The handler of the global-shortcut facility.
void on_shortcut_event(const Shortcuts& ctx, const shell::Hotkey& key, shell::KeyState state);

// shortcuts_status and shortcuts_suspend; the rows borrow `ctx` and `settings`.
std::vector<core::CommandSpec> shortcut_commands(const Shortcuts& ctx, settings::SettingsStore& settings);

}  // namespace tovel::island
