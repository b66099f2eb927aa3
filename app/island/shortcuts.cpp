#include "island/shortcuts.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "core/dispatch.h"
#include "core/events.h"
#include "core/host.h"
#include "core/log.h"
#include "core/utf8.h"
#include "island/solo_keys.h"
#include "island/voice_keys.h"
#include "platform/autostart.h"
#include "platform/env.h"
#include "platform/input.h"
#include "platform/keyboard.h"
#include "settings/store.h"

namespace tovel::island {

namespace {

constexpr std::size_t kLayoutRoom = 32;
constexpr std::size_t kTypedUnits = 8;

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

std::optional<std::uint32_t> solo_key_vk(std::string_view keys) {
    for (const SoloKeyName& solo : kSoloKeyNames)
        if (equals_ignoring_case(keys, solo.name)) return solo.vk;
    return std::nullopt;
}

// The keys whose character a Ctrl+Alt combination may type.
bool character_key(std::uint32_t vk) {
    using namespace platform;
    if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) return true;
    switch (vk) {
        case VK_OEM_3: case VK_OEM_5: case VK_OEM_4: case VK_OEM_6: case VK_OEM_COMMA: case VK_OEM_PLUS:
        case VK_OEM_102: case VK_OEM_MINUS: case VK_OEM_PERIOD: case VK_OEM_7: case VK_OEM_1: case VK_OEM_2:
        case VK_SPACE:
            return true;
        default: return false;
    }
}

// The code points of UTF-16 units; a unit that is no valid part becomes U+FFFD.
std::vector<char32_t> decode_utf16(std::span<const char16_t> units) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            out.push_back(0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            out.push_back(0xFFFD);
        } else {
            out.push_back(u);
        }
    }
    return out;
}

bool printable(char32_t c) { return c >= 0x20 && !(c >= 0x7F && c <= 0x9F); }

std::string executable_command() {
    std::string path;
    if (auto image = platform::raw_env_var("APPIMAGE")) {
        path = *image;
    } else {
        path = platform::current_executable().string();
    }
    if (path.empty()) path = "tovel";
    if (path.find(' ') != std::string::npos) path = '"' + path + '"';
    return path + " --shortcut";
}

// What the first pass decides for one action.
struct Outcome {
    enum class Kind { final, solo, combination } kind = Kind::final;
    ActionStatus status;
    std::uint32_t solo_vk = 0;
    shell::Hotkey key;
};

Outcome decide(const Shortcuts& ctx, const ShortcutAction& action, const settings::BindingMap& bindings,
               std::set<std::uint32_t>& solo_taken, std::set<std::uint32_t>& ids_taken) {
    Outcome out;
    out.status.id = std::string(action.id);
    auto finish = [&](BindingStatus s) {
        out.status.status = s;
        return out;
    };
    settings::Binding binding{std::string(action.default_keys), action.enabled_by_default};
    if (auto it = bindings.find(std::string(action.id)); it != bindings.end()) binding = it->second;
    if (!action.ported) return finish(BindingStatus::notPorted);
    const std::string_view keys = trim(binding.keys);
    if (!binding.enabled || keys.empty()) return finish(BindingStatus::off);

    if (auto vk = solo_key_vk(keys)) {
        if (!solo_taken.insert(*vk).second) return finish(BindingStatus::duplicate);
        out.kind = Outcome::Kind::solo;
        out.solo_vk = *vk;
        return finish(BindingStatus::active);
    }

    auto key = shell::parse_hotkey(keys);
    if (!key) return finish(BindingStatus::invalid);
    constexpr std::uint32_t kNeeded = shell::Hotkey::kCtrl | shell::Hotkey::kAlt | shell::Hotkey::kSuper;
    if ((key->modifiers & kNeeded) == 0 || key->vk == platform::VK_ESCAPE) return finish(BindingStatus::invalid);
    if (auto typed = typed_character(ctx.keyboard, *key)) {
        out.status.typed = std::move(*typed);
        return finish(BindingStatus::typesCharacter);
    }
    if (!ids_taken.insert(key->id()).second) return finish(BindingStatus::duplicate);
    out.kind = Outcome::Kind::combination;
    out.key = *key;
    return finish(BindingStatus::active);
}

}  // namespace

const ShortcutAction* find_shortcut_action(std::string_view id) {
    auto it = std::ranges::find(kShortcutActions, id, &ShortcutAction::id);
    return it == kShortcutActions.end() ? nullptr : &*it;
}

std::string_view status_name(BindingStatus status) {
    switch (status) {
        case BindingStatus::active: return "active";
        case BindingStatus::off: return "off";
        case BindingStatus::inUse: return "inUse";
        case BindingStatus::duplicate: return "duplicate";
        case BindingStatus::invalid: return "invalid";
        case BindingStatus::typesCharacter: return "typesCharacter";
        case BindingStatus::unsupported: return "unsupported";
        case BindingStatus::notPorted: return "notPorted";
    }
    return "off";
}

core::Json to_json(const ShortcutsStatus& status) {
    core::Json actions = core::Json::array();
    for (const ActionStatus& a : status.actions) {
        core::Json one = {{"id", a.id}, {"status", status_name(a.status)}};
        if (a.typed) one["typed"] = *a.typed;
        actions.push_back(std::move(one));
    }
    return {{"actions", std::move(actions)}, {"blocked", nullptr}, {"command", status.command}};
}

void Registry::set_statuses(std::vector<ActionStatus> statuses) {
    std::lock_guard lock(statuses_mutex_);
    statuses_ = std::move(statuses);
}
std::vector<ActionStatus> Registry::statuses() const {
    std::lock_guard lock(statuses_mutex_);
    return statuses_;
}
void Registry::set_ids(std::map<std::uint32_t, std::string> ids) {
    std::lock_guard lock(ids_mutex_);
    ids_ = std::move(ids);
}
std::optional<std::string> Registry::action_for(std::uint32_t id) const {
    std::lock_guard lock(ids_mutex_);
    auto it = ids_.find(id);
    if (it == ids_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> typed_character(platform::Keyboard& keyboard, const shell::Hotkey& key) {
    constexpr std::uint32_t kCtrlAlt = shell::Hotkey::kCtrl | shell::Hotkey::kAlt;
    if ((key.modifiers & ~shell::Hotkey::kShift) != kCtrlAlt || !character_key(key.vk)) return std::nullopt;
    platform::KeyStates states{};
    states[platform::VK_CONTROL] = 0x80;
    states[platform::VK_MENU] = 0x80;
    if (key.modifiers & shell::Hotkey::kShift) states[platform::VK_SHIFT] = 0x80;
    for (platform::KeyboardLayout layout : keyboard.layouts(kLayoutRoom)) {
        const std::uint32_t scan = keyboard.scan_code(key.vk, layout);
        std::array<char16_t, kTypedUnits> buffer{};
        const int n = keyboard.to_unicode(key.vk, scan, states, buffer, layout);
        if (n == 0) continue;
        const std::size_t units = n < 0 ? 1 : std::min<std::size_t>(static_cast<std::size_t>(n), kTypedUnits);
        const auto chars = decode_utf16(std::span<const char16_t>(buffer.data(), units));
        if (std::ranges::none_of(chars, printable)) continue;
        std::string text;
        for (char32_t c : chars) core::append_utf8(text, c);
        return text;
    }
    return std::nullopt;
}

void unregister_shortcuts(const Shortcuts& ctx) {
    ctx.solo.start({}, [](const std::string&, SoloEvent) {});
    ctx.voice.stop_voice_capture();
    if (ctx.facility) {
        if (auto done = ctx.facility->unregister_all_hotkeys(); !done)
            core::write_log("shortcuts: unregister failed: " + done.error());
    }
    if (ctx.registry) ctx.registry->set_ids({});
}

void register_shortcuts(const Shortcuts& ctx, const settings::BindingMap& bindings) {
    unregister_shortcuts(ctx);
    std::set<std::uint32_t> solo_taken, ids_taken;
    std::vector<Outcome> outcomes;
    for (const ShortcutAction& action : kShortcutActions)
        outcomes.push_back(decide(ctx, action, bindings, solo_taken, ids_taken));

    SoloKeyList solo;
    std::map<std::uint32_t, std::string> ids;
    for (Outcome& o : outcomes) {
        if (o.kind == Outcome::Kind::solo) {
            solo.emplace_back(o.solo_vk, o.status.id);
        } else if (o.kind == Outcome::Kind::combination) {
            if (!ctx.facility) {
                o.status.status = BindingStatus::unsupported;
            } else if (auto made = ctx.facility->register_hotkey(o.key); !made) {
                o.status.status = BindingStatus::inUse;
                core::write_log("shortcuts: " + o.status.id + " not registered: " + made.error());
            } else {
                ids.emplace(o.key.id(), o.status.id);
            }
        }
    }
    core::Host& host = ctx.host;
    VoiceKeys& voice = ctx.voice;
    if (!ctx.solo.start(solo, [&host, &voice](const std::string& action, SoloEvent event) {
            hold_key_event(host, voice, action, event);
        })) {
        core::write_log("shortcuts: the right Ctrl / Shift can't be watched here");
        for (Outcome& o : outcomes)
            if (o.kind == Outcome::Kind::solo) o.status.status = BindingStatus::unsupported;
    }
    if (ctx.registry) {
        std::vector<ActionStatus> statuses;
        for (Outcome& o : outcomes) statuses.push_back(std::move(o.status));
        ctx.registry->set_ids(std::move(ids));
        ctx.registry->set_statuses(std::move(statuses));
    }
    (void)ctx.host.emit("shortcuts-status", to_json(current_shortcuts_status(ctx.registry)));
}

ShortcutsStatus current_shortcuts_status(const Registry* registry) {
    return {registry ? registry->statuses() : std::vector<ActionStatus>{}, executable_command()};
}

void on_shortcut_event(const Shortcuts& ctx, const shell::Hotkey& key, shell::KeyState state) {
    if (!ctx.registry) return;
    const auto action = ctx.registry->action_for(key.id());
    if (!action) return;
    const bool pressed = state == shell::KeyState::pressed;
    if (!is_hold_action(*action)) {
        if (pressed) core::fire_shortcut(ctx.host, *action);
        return;
    }
    if (pressed) {
        ctx.voice.flags.key_held.exchange(true);
        ctx.voice.warm_local_ai();
        core::fire_shortcut(ctx.host, *action);
    } else {
        ctx.voice.flags.key_held.exchange(false);
        ctx.voice.flags.stop.exchange(true);
        (void)core::emit_island_text(ctx.host, "shortcut-released", *action);
    }
}

std::vector<core::CommandSpec> shortcut_commands(const Shortcuts& ctx, settings::SettingsStore& settings) {
    std::vector<core::CommandSpec> rows;
    rows.push_back({"shortcuts_status", core::Runs::main, [ctx](const core::Invocation&, core::Responder answer) {
                        answer(to_json(current_shortcuts_status(ctx.registry)));
                    }});
    rows.push_back({"shortcuts_suspend", core::Runs::main,
                    [ctx, &settings](const core::Invocation& inv, core::Responder answer) {
                        auto suspended = core::arg<bool>(inv, "suspended");
                        if (!suspended) return answer(std::unexpected(suspended.error()));
                        if (*suspended) {
                            unregister_shortcuts(ctx);
                        } else {
                            const auto bindings = settings.read([](const settings::Settings& s) { return s.shortcuts; });
                            register_shortcuts(ctx, bindings);
                        }
                        answer(nullptr);
                    }});
    return rows;
}

}  // namespace tovel::island
