#pragma once
// Other programs' notifications as the notification centre holds them. On
// this platform: the org.freedesktop.Notifications traffic on the session
// bus, watched by a monitor connection from the moment the listener first
// gets access (what was shown before is unknown to it). The listener only
// reads: it never shows, closes or changes a notification.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/media.h"

namespace tovel::platform {

enum class NotificationAccess { allowed, denied, unspecified };

// One notification in the centre. Every part is read on its own, so one
// that cannot be read leaves the others.
struct Toast {
    std::expected<std::uint32_t, std::string> id = std::unexpected(std::string("no id"));
    std::expected<std::string, std::string> app_id = std::string();
    std::expected<std::string, std::string> app_name = std::string();
    // The text lines in order, as sent (not trimmed).
    std::expected<std::vector<std::string>, std::string> lines = std::vector<std::string>();
    // The picture the sender gave for it, opened on demand.
    std::optional<ImageSource> logo;
};

class NotificationListener {
  public:
    virtual ~NotificationListener() = default;
    // Whether this program may read the notifications; never asks the user.
    virtual std::expected<NotificationAccess, std::string> access() = 0;
    // The notifications in the centre now, oldest first.
    virtual std::expected<std::vector<Toast>, std::string> toasts() = 0;
};

// The platform's current listener; the same one for every caller while it lives.
using ListenerRequest =
    std::function<std::expected<std::shared_ptr<NotificationListener>, std::string>()>;

// Notifications kept per application and in all; the oldest goes first.
inline constexpr std::size_t kToastsPerApp = 100;
inline constexpr std::size_t kToastsKept = 2000;

// The session bus's: one monitor connection for the process, made on the
// first access query and made again once the bus has closed it.
std::expected<std::shared_ptr<NotificationListener>, std::string> session_bus_notifications();

}  // namespace tovel::platform
