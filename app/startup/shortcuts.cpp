#include "startup/shortcuts.h"

#include <algorithm>
#include <cctype>

#include "core/events.h"
#include "core/log.h"

namespace tovel::startup {

namespace {

constexpr std::uint32_t kVkEscape = 0x1B;
constexpr std::string_view kSoloKeys[] = {"RightCtrl", "LeftCtrl", "RightShift", "LeftShift", "RightAlt", "LeftAlt"};

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

bool is_solo_key(std::string_view keys) {
    return std::ranges::any_of(kSoloKeys, [&](std::string_view name) { return equals_ignoring_case(keys, name); });
}

bool is_hold_action(std::string_view id) { return id == "voiceCommand" || id == "dictate"; }

}  // namespace

const ShortcutAction* find_shortcut_action(std::string_view id) {
    auto it = std::ranges::find(kShortcutActions, id, &ShortcutAction::id);
    return it == kShortcutActions.end() ? nullptr : &*it;
}

void ShortcutRegistry::replace(std::map<std::uint32_t, std::string> ids) {
    std::lock_guard lock(mutex_);
    ids_ = std::move(ids);
}

void ShortcutRegistry::clear() { replace({}); }

std::optional<std::string> ShortcutRegistry::action_for(std::uint32_t id) const {
    std::lock_guard lock(mutex_);
    auto it = ids_.find(id);
    if (it == ids_.end()) return std::nullopt;
    return it->second;
}

void register_shortcuts(shell::Shell& shell, ShortcutRegistry& registry, const settings::BindingMap& bindings) {
    if (auto done = shell.unregister_all_hotkeys(); !done) {
        core::write_log("shortcuts: unregister failed: " + done.error());
    }
    registry.clear();
    std::map<std::uint32_t, std::string> ids;
    for (const ShortcutAction& action : kShortcutActions) {
        if (!action.ported) continue;
        settings::Binding binding{std::string(action.default_keys), action.enabled_by_default};
        if (auto it = bindings.find(std::string(action.id)); it != bindings.end()) binding = it->second;
        const std::string_view keys = trim(binding.keys);
        if (!binding.enabled || keys.empty() || is_solo_key(keys)) continue;
        auto key = shell::parse_hotkey(keys);
        if (!key) continue;
        constexpr std::uint32_t kNeeded = shell::Hotkey::kCtrl | shell::Hotkey::kAlt | shell::Hotkey::kSuper;
        if ((key->modifiers & kNeeded) == 0 || key->vk == kVkEscape) continue;
        if (ids.contains(key->id())) continue;
        if (auto made = shell.register_hotkey(*key); !made) {
            core::write_log("shortcuts: " + std::string(action.id) + " not registered: " + made.error());
            continue;
        }
        ids.emplace(key->id(), std::string(action.id));
    }
    registry.replace(std::move(ids));
}

void on_global_shortcut(core::Host& host, const ShortcutRegistry& registry, const shell::Hotkey& key,
                        shell::KeyState state) {
    auto action = registry.action_for(key.id());
    if (!action) return;
    if (state == shell::KeyState::pressed) {
        core::fire_shortcut(host, *action);
    } else if (is_hold_action(*action)) {
        (void)core::emit_island_text(host, "shortcut-released", *action);
    }
}

}  // namespace tovel::startup
