#pragma once
// The system's light-theme setting. Windows keeps it as the registry value
// AppsUseLightTheme (1: light) of the Personalize key; the desktop here says
// it through the portal's colour scheme (org.freedesktop.appearance
// color-scheme: 1 prefers dark, 2 prefers light, 0 says nothing).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/registry.h"

namespace tovel::platform {

// The colour scheme as that value: 0 when the desktop prefers dark, else 1;
// nothing when nobody answers on the session bus (`address` empty: the
// session's own) within the bound.
std::optional<std::uint32_t> desktop_light_theme(std::chrono::milliseconds bound,
                                                 std::string address = {});

// The registry with the Personalize key's AppsUseLightTheme answered by
// `light_theme` (called afresh on every read); everything else is `hive`'s.
std::unique_ptr<Registry> with_light_theme(
    std::unique_ptr<Registry> hive, std::function<std::optional<std::uint32_t>()> light_theme);

}  // namespace tovel::platform
