#pragma once
// The user's preferences: the `Settings` record, its sub-records and the
// tables that describe their members once for the reader, the writer and the
// defaults.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace tovel::settings {

// What a reader does with a member that the JSON leaves out.
enum class Absent { fails, defaults };

using TextList = std::vector<std::string>;
using U32List = std::vector<std::uint32_t>;
using TextMap = std::map<std::string, std::string>;  // std::string orders by bytes

// clang-format off
// Sub-record tables: X(member, "key", type, default, absent), in declaration
// order, which is also the written order and the position in the array form.

#define TOVEL_BINDING_FIELDS(X)                            \
    X(keys, "keys", std::string, {}, defaults)             \
    X(enabled, "enabled", bool, true, defaults)

#define TOVEL_DESKTOP_SPOT_FIELDS(X)                       \
    X(x, "x", double, 0.0, fails)                          \
    X(y, "y", double, 0.0, fails)                          \
    X(space, "space", std::string, {}, fails)

#define TOVEL_CUSTOM_THEME_FIELDS(X)                       \
    X(name, "name", std::string, {}, defaults)             \
    X(base, "base", std::string, "#E77550", defaults)      \
    X(ink, "ink", std::string, "#2A130B", defaults)

#define TOVEL_EXTRA_MAIL_ACCOUNT_FIELDS(X)                 \
    X(id, "id", std::string, {}, defaults)                 \
    X(address, "address", std::string, {}, defaults)

#define TOVEL_SPOTIFY_PREF_FIELDS(X)                       \
    X(client, "client", std::string, {}, defaults)         \
    X(user, "user", std::string, {}, defaults)

#define TOVEL_POMODORO_PREF_FIELDS(X)                      \
    X(focus, "focus", std::uint32_t, 25, defaults)         \
    X(shortBreak, "short", std::uint32_t, 5, defaults)     \
    X(longBreak, "long", std::uint32_t, 15, defaults)      \
    X(every, "every", std::uint32_t, 4, defaults)

#define TOVEL_MAIL_CONTACT_FIELDS(X)                       \
    X(name, "name", std::string, {}, defaults)             \
    X(address, "address", std::string, {}, defaults)       \
    X(nick, "nick", std::string, {}, defaults)

#define TOVEL_PRIORITY_PERSON_FIELDS(X)                    \
    X(id, "id", std::string, {}, defaults)                 \
    X(name, "name", std::string, {}, defaults)             \
    X(wa, "wa", TextList, {}, defaults)                    \
    X(mail, "mail", TextList, {}, defaults)                \
    X(sound, "sound", std::string, {}, defaults)           \
    X(group, "group", bool, false, defaults)               \
    X(at, "at", double, 0.0, defaults)

// clang-format on

#define TOVEL_DECLARE_FIELD(member, key, type, def, absent) type member = def;

// One global shortcut.
struct Binding {
    TOVEL_BINDING_FIELDS(TOVEL_DECLARE_FIELD)
    bool operator==(const Binding&) const = default;
};
using BindingMap = std::map<std::string, Binding>;

// A remembered spot of the desktop companion; every member is required.
struct DesktopSpot {
    TOVEL_DESKTOP_SPOT_FIELDS(TOVEL_DECLARE_FIELD)
    bool operator==(const DesktopSpot&) const = default;
};

// The desktop companion's place; `spot` alone reads JSON null (as nothing).
#define TOVEL_DESKTOP_TOVEL_PREF_FIELDS(X)           \
    X(onDesktop, "onDesktop", bool, false, defaults) \
    X(spot, "spot", std::optional<DesktopSpot>, {}, defaults)

struct DesktopTovelPref {
    TOVEL_DESKTOP_TOVEL_PREF_FIELDS(TOVEL_DECLARE_FIELD)
    bool operator==(const DesktopTovelPref&) const = default;
};

struct CustomTheme {
    TOVEL_CUSTOM_THEME_FIELDS(TOVEL_DECLARE_FIELD)
    bool operator==(const CustomTheme&) const = default;
};

struct ExtraMailAccount {
    TOVEL_EXTRA_MAIL_ACCOUNT_FIELDS(TOVEL_DECLARE_FIELD)
    bool operator==(const ExtraMailAccount&) const = default;
};
using ExtraMailAccountList = std::vector<ExtraMailAccount>;

#define TOVEL_MAIL_ACCOUNTS_PREF_FIELDS(X)                       \
    X(gmail, "gmail", std::string, {}, defaults)                 \
    X(outlook, "outlook", std::string, {}, defaults)             \
    X(outlookClient, "outlookClient", std::string, {}, defaults) \
    X(extra, "extra", ExtraMailAccountList, {}, defaults)

struct MailAccountsPref {
    TOVEL_MAIL_ACCOUNTS_PREF_FIELDS(TOVEL_DECLARE_FIELD)
    bool operator==(const MailAccountsPref&) const = default;
};

struct SpotifyPref {
    TOVEL_SPOTIFY_PREF_FIELDS(TOVEL_DECLARE_FIELD)
    bool operator==(const SpotifyPref&) const = default;
};

// Lengths in minutes; kept as given (the pages clamp them when they use them).
struct PomodoroPref {
    TOVEL_POMODORO_PREF_FIELDS(TOVEL_DECLARE_FIELD)
    bool operator==(const PomodoroPref&) const = default;
};

struct MailContact {
    TOVEL_MAIL_CONTACT_FIELDS(TOVEL_DECLARE_FIELD)
    bool operator==(const MailContact&) const = default;
};
using MailContactList = std::vector<MailContact>;

struct PriorityPerson {
    TOVEL_PRIORITY_PERSON_FIELDS(TOVEL_DECLARE_FIELD)
    bool operator==(const PriorityPerson&) const = default;
};
using PriorityPersonList = std::vector<PriorityPerson>;

// Any JSON value kept as it came; nothing is written as null.
using OptionalJson = std::optional<core::Json>;

// clang-format off
// The 98 members: X(member, type, default, absent). The JSON key is the
// member's name; the order is the written order.
#define TOVEL_SETTINGS_MEMBERS(X)                                                                           \
    X(soundEnabled, bool, true, fails)                                                                      \
    X(soundVolume, double, 0.12, fails)                                                                     \
    X(autoCloseInterval, double, 15.0, fails)                                                               \
    X(absenceInterval, double, 180.0, fails)                                                                \
    X(activeIntegrations, TextList,                                                                         \
      (TextList{"integration_resend", "integration_n8n", "integration_vercel", "integration_github"}), fails) \
    X(screen, std::string, "primary", fails)                                                                \
    X(dockEdge, std::string, "top", defaults)                                                               \
    X(dockPos, double, 1.0, defaults)                                                                       \
    X(autostart, bool, false, fails)                                                                        \
    X(hooksInstalled, bool, false, fails)                                                                   \
    X(model, std::string, "claude-opus-5", defaults)                                                        \
    X(chatProvider, std::string, "tovel", defaults)                                                         \
    X(chatModels, TextMap, {}, defaults)                                                                    \
    X(ollamaUrl, std::string, {}, defaults)                                                                 \
    X(lmstudioUrl, std::string, {}, defaults)                                                               \
    X(customUrl, std::string, {}, defaults)                                                                 \
    X(shortcuts, BindingMap, {}, defaults)                                                                  \
    X(desktopTovel, DesktopTovelPref, {}, defaults)                                                         \
    X(geminiModel, std::string, "gemini-3.8-flash", defaults)                                               \
    X(language, std::string, "pt-BR", defaults)                                                             \
    X(idleAnimations, bool, true, defaults)                                                                 \
    X(idleDelay, double, 60.0, defaults)                                                                    \
    X(theme, std::string, "claude", defaults)                                                               \
    X(customTheme, CustomTheme, {}, defaults)                                                               \
    X(mediaPlayer, bool, true, defaults)                                                                    \
    X(notifications, bool, true, defaults)                                                                  \
    X(notificationApps, TextList, TextList{"WhatsApp"}, defaults)                                           \
    X(notificationAllApps, bool, false, defaults)                                                           \
    X(hideWindowsBanners, bool, true, defaults)                                                             \
    X(mailAccounts, MailAccountsPref, {}, defaults)                                                         \
    X(mailRecents, TextList, {}, defaults)                                                                  \
    X(mailLastFrom, std::string, {}, defaults)                                                              \
    X(mailSignatures, TextMap, {}, defaults)                                                                \
    X(mailNotify, bool, true, defaults)                                                                     \
    X(mailImages, bool, false, defaults)                                                                    \
    X(calendarAccount, std::string, {}, defaults)                                                           \
    X(financeBanks, std::string, {}, defaults)                                                              \
    X(spotify, SpotifyPref, {}, defaults)                                                                   \
    X(pomodoro, PomodoroPref, {}, defaults)                                                                 \
    X(mailContacts, MailContactList, {}, defaults)                                                          \
    X(voiceReplies, bool, true, defaults)                                                                   \
    X(voiceName, std::string, {}, defaults)                                                                 \
    X(uiStyle, std::string, "neumorphism", defaults)                                                        \
    X(glassLevel, std::string, "medium", defaults)                                                          \
    X(glassLift, double, 0.5, defaults)                                                                     \
    X(liquidRefraction, double, 1.0, defaults)                                                              \
    X(liquidFrost, double, 0.65, defaults)                                                                  \
    X(liquidClear, bool, true, defaults)                                                                    \
    X(liquidPreset, std::string, "apple", defaults)                                                         \
    X(liquidTokens, OptionalJson, {}, defaults)                                                             \
    X(liquidRipples, bool, true, defaults)                                                                  \
    X(hoverEffect, std::string, "pouso", defaults)                                                          \
    X(hoverStrength, std::string, "medio", defaults)                                                        \
    X(hoverLight, bool, true, defaults)                                                                     \
    X(iconStyle, std::string, "outline", defaults)                                                          \
    X(userName, std::string, {}, defaults)                                                                  \
    X(autoUpdate, bool, true, defaults)                                                                     \
    X(updateSkipped, std::string, {}, defaults)                                                             \
    X(financeDefault, std::string, {}, defaults)                                                            \
    X(financeManualAccount, std::string, {}, defaults)                                                      \
    X(financeManualCard, std::string, {}, defaults)                                                         \
    X(railLeft, TextList, {}, defaults)                                                                     \
    X(railRight, TextList, {}, defaults)                                                                    \
    X(railHidden, TextList, {}, defaults)                                                                   \
    X(notesSync, bool, false, defaults)                                                                     \
    X(whatsapp, bool, false, defaults)                                                                      \
    X(pcActions, bool, false, defaults)                                                                     \
    X(pcFolders, TextList, {}, defaults)                                                                    \
    X(pcScreenCloud, bool, false, defaults)                                                                 \
    X(pcApprove, std::string, "complex", defaults)                                                          \
    X(aiModel, std::string, "gemma4-e2b", defaults)                                                         \
    X(pcCaps, TextMap, {}, defaults)                                                                        \
    X(waAutoOpen, bool, false, defaults)                                                                    \
    X(waSound, std::string, "pop", defaults)                                                                \
    X(waCloseAfter, std::uint32_t, 8, defaults)                                                             \
    X(waNotifyMode, std::string, {}, defaults)                                                              \
    X(priorityNotify, std::string, "island", defaults)                                                      \
    X(newsOn, bool, true, defaults)                                                                         \
    X(newsHidden, TextList, {}, defaults)                                                                   \
    X(newsMorning, bool, false, defaults)                                                                   \
    X(waterOn, bool, false, defaults)                                                                       \
    X(waterEvery, std::uint32_t, 30, defaults)                                                              \
    X(waterFrom, std::string, "08:00", defaults)                                                            \
    X(waterTo, std::string, "22:00", defaults)                                                              \
    X(waterCups, U32List, U32List{250}, defaults)                                                           \
    X(waterCup, std::uint32_t, 250, defaults)                                                               \
    X(waterGoal, std::uint32_t, 2000, defaults)                                                             \
    X(hideFullscreen, bool, true, defaults)                                                                 \
    X(suspendHint, bool, true, defaults)                                                                    \
    X(lockWithWindows, bool, true, defaults)                                                                \
    X(lockIdle, bool, true, defaults)                                                                       \
    X(lockIdleMinutes, std::uint32_t, 30, defaults)                                                         \
    X(aiKeepMinutes, std::uint32_t, 5, defaults)                                                            \
    X(aiPerformance, std::string, "balanced", defaults)                                                     \
    X(priorityOn, bool, true, defaults)                                                                     \
    X(prioritySound, std::string, "love", defaults)                                                         \
    X(priorityPeople, PriorityPersonList, {}, defaults)                                                     \
    X(priorityDomains, TextList, {}, defaults)
// clang-format on

#define TOVEL_DECLARE_MEMBER(member, type, def, absent) type member = def;

// A plain value: copied whole wherever a component needs its own copy.
struct Settings {
    TOVEL_SETTINGS_MEMBERS(TOVEL_DECLARE_MEMBER)
    // Top-level keys that are none of the 98, in the order they were first read.
    core::Json otherKeys = core::Json::object();

    bool operator==(const Settings&) const = default;
};

#undef TOVEL_DECLARE_MEMBER
#undef TOVEL_DECLARE_FIELD

inline constexpr std::size_t kSettingsMemberCount = 98;

// Every member at its default, no undeclared keys.
Settings default_settings();

// Strict reading of settings.json's text: the record, or the reader's message
// with the position in the text ("... at line 3 column 17").
std::expected<Settings, std::string> settings_from_text(std::string_view text);

// Reading from an already parsed value, under the same rules; messages carry no position.
std::expected<Settings, std::string> settings_from_json_value(const core::Json& value);

// The repair of a damaged file's object: the defaults with every top-level
// entry with which they still read as a record (an acceptable value of a
// declared key in its place, every undeclared key in the catch-all in the
// object's order). `kept` counts the entries carried over.
struct Salvaged {
    Settings record;
    std::size_t kept = 0;
};
Salvaged salvage_settings(const core::Json& damaged);

// The pretty file form: two-space indent, no line feed after the closing brace.
std::string settings_file_text(const Settings& settings);

// Appends the compact form (no whitespace between tokens) to `out`.
void settings_to_json(const Settings& settings, std::string& out);

// The record as an in-memory object holding what the text forms hold.
core::Json settings_to_value(const Settings& settings);

}  // namespace tovel::settings
