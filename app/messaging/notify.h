#pragma once
// The notification listener: one thread, `notify`, reads the notification
// centre every 3 s, forwards each notification that appeared since the last
// read to the island ("notification") and sends the per-app message counts
// whenever they change ("message-counts"). It only reads; it never asks for
// access and never closes a notification.
#include <asio/thread_pool.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/command.h"
#include "core/json.h"
#include "platform/app_icons.h"
#include "platform/launch.h"
#include "platform/notifications.h"

namespace tovel::island {
class AppIconCache;
}

namespace tovel::messaging {

// The notification settings as the listener sees them; written only by the
// banner step, which publishes them before it starts the thread.
struct NotifySwitches {
    std::atomic<bool> on{false};
    std::atomic<bool> apps_changed{false};
    std::atomic<bool> applied{false};
    std::atomic<bool> started{false};
    std::mutex apps_mutex;
    std::vector<std::string> apps;
};
NotifySwitches& notify_switches();

inline constexpr std::chrono::milliseconds kReadPeriod{3000};
inline constexpr std::chrono::milliseconds kIdlePause{5000};
inline constexpr std::size_t kMaxSenders = 8;

// Full Unicode lower-casing.
std::string lower_text(std::string_view text);
// Names ordered by their lower-cased bytes, shorter first on a common prefix.
bool by_app_name(std::string_view a, std::string_view b);

bool is_own_app(std::string_view app_id, std::string_view name);
bool is_messaging_app(std::string_view app_id, std::string_view name);
// Whitespace runs made one space, then at most n characters plus "…".
std::string clip_text(std::string_view text, std::size_t n);

// The toast's text lines, trimmed, empty ones dropped; none when unreadable.
std::vector<std::string> toast_texts(const platform::Toast& toast);
std::optional<std::string> count_sender(const platform::Toast& toast);

struct NotificationItem {
    std::string app;
    std::string app_id;
    std::string sender;
    std::string text;
    std::optional<std::string> icon;
    std::uint32_t id = 0;
};
core::Json notification_json(const NotificationItem& item);
std::optional<NotificationItem> build_notification_item(const platform::Toast& toast,
                                                        std::uint32_t id, std::string app,
                                                        std::string app_id,
                                                        std::optional<std::string> icon);

struct AppMessageCount {
    std::string app;
    std::string app_id;
    std::vector<std::string> senders;
    std::optional<std::string> icon;
    std::uint32_t count = 0;
    bool operator==(const AppMessageCount&) const = default;
};
core::Json message_counts_json(const std::vector<AppMessageCount>& rows);

struct NotifyHooks {
    std::function<void(std::string_view event, const core::Json& payload)> emit;
    std::function<void(std::string_view line)> log;
    // An app's icon, not cached: the toast's own picture, else the installed app's.
    std::function<std::optional<std::string>(const platform::Toast&, const std::string& app_id,
                                             const std::string& name)>
        icon;
};

// The program's icon lookup over the installed applications.
std::function<std::optional<std::string>(const platform::Toast&, const std::string&,
                                         const std::string&)>
toast_icon(platform::AppIcons& apps, island::AppIconCache& cache);

// The listener's state between reads, driven by the thread or by a test.
class NotifyWatch {
  public:
    NotifyWatch(std::shared_ptr<platform::NotificationListener> listener,
                platform::ListenerRequest request, NotifySwitches& switches, NotifyHooks hooks);
    // One turn of the loop; the pause before the next.
    std::chrono::milliseconds step();

  private:
    std::optional<std::string> icon_for(const platform::Toast& toast, const std::string& app_id,
                                        const std::string& name);
    void read(std::vector<platform::Toast> toasts);

    std::shared_ptr<platform::NotificationListener> listener_;
    platform::ListenerRequest request_;
    NotifySwitches& switches_;
    NotifyHooks hooks_;
    std::optional<std::unordered_set<std::uint32_t>> seen_;
    std::vector<AppMessageCount> previous_;
    std::map<std::string, std::optional<std::string>> icons_;
    bool refusal_logged_ = false;
};

// The thread body: ends only when no listener can be had at start (logged) or
// when `stop` says so (never, in the program).
void notification_listener(platform::ListenerRequest request, NotifySwitches& switches,
                           NotifyHooks hooks, std::function<void(std::chrono::milliseconds)> sleep,
                           std::function<bool()> stop = {});

// Runs `body` on a detached thread named "notify"; a thread that cannot
// start is given up silently.
void start_notify_thread(std::function<void()> body);

// The display names of the apps in the centre now, once each ignoring ASCII
// case, sorted; empty on any failure.
std::vector<std::string> notify_known_apps(const platform::ListenerRequest& request);
// Starts the app of a valid id; false for an invalid one or a failed start.
bool notify_open(platform::Launcher& launcher, std::string_view app_id);

struct NotifyServices {
    platform::ListenerRequest request;
    platform::Launcher& launcher;
    asio::thread_pool& blocking;
};
std::vector<core::CommandSpec> notify_command_rows(NotifyServices services);

}  // namespace tovel::messaging
