#pragma once
// Opening things as a user would from the menu or by double-clicking: the
// installed apps (read once every 600 s), an app by its spoken name (brought
// forward when it runs already), a file or folder with its default program, a
// web address in the browser. Each in front, or behind the user's window,
// which then stays in front for a few seconds.
#include <array>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"
#include "pc/input_state.h"
#include "pc/pc.h"
#include "pc/windows.h"
#include "platform/app_icons.h"
#include "platform/launch.h"

namespace tovel::pc {

struct StartApp {
    std::string name;
    std::string id;  // the desktop-file id
    bool operator==(const StartApp&) const = default;
};

inline constexpr std::chrono::seconds kAppListLife{600};

// The last app list and when it was read (a monotonic clock); locked only for
// the look and for the store, never while a list is read.
class AppCache {
  public:
    using Now = std::function<std::chrono::steady_clock::time_point()>;
    explicit AppCache(Now now = [] { return std::chrono::steady_clock::now(); })
        : now_(std::move(now)) {}
    // The list while it is younger than kAppListLife.
    std::optional<std::vector<StartApp>> fresh() const;
    void store(std::vector<StartApp> apps);

  private:
    Now now_;
    mutable std::mutex mutex_;
    std::optional<std::vector<StartApp>> apps_;
    std::chrono::steady_clock::time_point read_at_{};
};

// Folded names and lower-case ids of the system's security tools, which the
// assistant doesn't open.
inline constexpr std::array<std::string_view, 15> kSecurityAppWords = {
    "seguranca do windows",
    "windows security",
    "editor do registro",
    "registry editor",
    "regedit",
    "gpedit",
    "politica de grupo",
    "group policy",
    "firewall",
    "bitlocker",
    "controle de conta",
    "user account control",
    "credential",
    "credenciais",
    "gerenciador de credenciais"};
inline constexpr std::array<std::string_view, 7> kSecurityAppIds = {
    "securityhealth", "windowsdefender",    "regedit", "gpedit",
    "secpol",         "useraccountcontrol", "credwiz"};

// How long the user's window is held in front after a background open.
inline constexpr std::uint32_t kPathHoldMs = 4000;
inline constexpr std::uint32_t kWebHoldMs = 5000;

struct AppDesk {
    InputDesk& input;
    platform::AppIcons& apps;
    platform::Launcher& launcher;
    std::shared_ptr<AppCache> cache = std::make_shared<AppCache>();
};

// The apps a menu shows, with their names, in the menu's order.
std::expected<std::vector<StartApp>, std::string> installed_apps(platform::AppIcons& apps,
                                                                 AppCache& cache);

// The app the folded request names: the same name, else the shortest name
// starting with it, else the shortest holding it (bytes; the first on a tie).
std::optional<StartApp> choose_app(const std::vector<StartApp>& apps, std::string_view folded);

// The first listed window whose title or program holds the app's name.
std::optional<WindowInfo> find_app_window(InputDesk& desk, std::string_view app_name);

// The app's name once it is open (or its window doesn't come within 8 s).
std::expected<std::string, std::string> pc_open_app(AppDesk& desk, std::string_view name,
                                                    bool front);
std::expected<void, std::string> pc_open_path(AppDesk& desk, std::string_view path, bool front,
                                              const settings::TextList& folders);
std::expected<void, std::string> pc_open_web(AppDesk& desk, std::string_view url, bool front);

// The address as a browser writes it: http and https only.
std::expected<std::string, std::string> web_address(std::string_view text);

// pc_apps, pc_open_app, pc_open_path and pc_open_web on the blocking pool.
std::vector<core::CommandSpec> app_command_rows(std::shared_ptr<AppDesk> desk,
                                                std::shared_ptr<const PcServices> services,
                                                asio::thread_pool& blocking);

}  // namespace tovel::pc
