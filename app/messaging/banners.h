#pragma once
// The banner restore: `hidden-banners.json` in the local data folder lists,
// per application, the notification-banner values that are to be put back
// into the registry; the first call of the process puts them back and empties
// the list. Every call also publishes the notification settings to the
// listener and starts it once, the first time notifications are on.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "messaging/notify.h"
#include "platform/registry.h"

namespace tovel::messaging {

struct BannerOriginal {
    std::optional<std::uint32_t> show_banner;  // none: the value is to be deleted
    std::optional<std::string> sound_file;
};

struct BannerRecord {
    std::map<std::string, std::string> known;  // display names, for the log
    std::map<std::string, BannerOriginal> hidden;
};

// Objects or arrays of the values in order; nothing when the text is not a record.
std::optional<BannerRecord> parse_banner_record(std::string_view text);
// Pretty, two spaces, `known` before `hidden`, ids in byte order.
std::string banner_record_text(const BannerRecord& record);
std::string banner_settings_key(std::string_view app_id);

struct BannerStore {
    std::mutex mutex;
    std::optional<BannerRecord> record;  // loaded by the first call
};
BannerStore& banner_store();

struct BannerParts {
    platform::Registry& registry;
    std::filesystem::path file;
    std::function<std::optional<std::string>(const std::filesystem::path&)> read;
    std::function<std::error_code(const std::filesystem::path&, std::string_view)> write;
    std::function<void(std::string_view line)> log;
    // Runs the listener on a thread of its own; called at most once.
    std::function<void()> start_listener;
};

// Never fails towards its caller.
void apply_banner_hiding(NotifySwitches& switches, BannerStore& store, const BannerParts& parts,
                         bool notifications, const std::vector<std::string>& apps);

}  // namespace tovel::messaging
