#pragma once
// Icons of other installed applications for the pages, as PNG data URLs
// ("data:image/png;base64,..."), found by application id or display name and
// cached for the life of the process, failures included.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"
#include "platform/app_icons.h"

namespace tovel::core {
class Runtime;
}

namespace tovel::island {

inline constexpr int kAppIconSize = 64;
inline constexpr int kMaxAppIconSide = 512;
// How long an icon waits for the main thread to draw it.
inline constexpr std::chrono::milliseconds kAppIconDrawBound{2000};

// 1 to 199 bytes of ASCII letters, digits, "!", "-", ".", "_", not starting with "." or "-".
bool is_valid_app_id(std::string_view id);

// Premultiplied BGRA to straight RGBA. Without alpha anywhere the alpha
// written is 255; with it, colours of pixels of alpha 1 to 254 are divided
// back (rounded, at most 255) and the alpha copied.
std::vector<std::uint8_t> bgra_to_rgba(std::span<const std::uint8_t> bgra, bool has_alpha);

// An 8-bit RGBA PNG, not interlaced, with the encoder's default compression; nothing on failure.
std::optional<std::string> encode_png(int width, int height, std::span<const std::uint8_t> rgba);

// Answers by "id|lower-cased name" (the name as given, not trimmed). The lock
// is held only to look up and to insert; two callers of one key may both do
// the work, and the later insertion wins with the same answer.
class AppIconCache {
  public:
    std::optional<std::optional<std::string>> find(const std::string& key) const;
    void insert(const std::string& key, std::optional<std::string> answer);
    static std::string key(std::string_view id, std::string_view name);

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::optional<std::string>, std::less<>> answers_;
};

// The icon of the application of `id` (when valid and installed), else of the
// first one whose display name is the name or begins with it and a blank
// (both trimmed, case ignored). Blocking.
std::optional<std::string> app_icon_data_url(platform::AppIcons& apps, AppIconCache& cache,
                                             std::string_view id, std::string_view name);

// app_icon {name}: on the blocking pool, by name alone; null when there is none.
std::vector<core::CommandSpec> app_icon_command_rows(platform::AppIcons& apps, AppIconCache& cache,
                                                     core::Runtime& runtime);

}  // namespace tovel::island
