#pragma once
// Start at login: the per-user list of programs the desktop starts when the
// user logs in. On Linux an XDG autostart entry.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tovel::platform {

class Autostart {
  public:
    virtual ~Autostart() = default;
    virtual std::expected<void, std::string> enable() = 0;
    // Removing an entry that is not there is no error.
    virtual std::expected<void, std::string> disable() = 0;
    virtual std::expected<bool, std::string> is_enabled() = 0;
};

// Replaces a file's whole content at once (the program's atomic write).
using WriteFile = std::function<std::error_code(const std::filesystem::path&, std::string_view)>;

struct AutostartEntry {
    std::string name;               // the entry's file name without ".desktop"
    std::filesystem::path program;  // the executable to start
    std::vector<std::string> args;  // extra command-line arguments
};

// The entry "<config>/autostart/<name>.desktop", <config> being
// $XDG_CONFIG_HOME (an absolute path) or ~/.config.
std::unique_ptr<Autostart> login_autostart(AutostartEntry entry, WriteFile write);

// Where the entry of that name lives, or nothing without a home folder.
std::optional<std::filesystem::path> autostart_entry_path(std::string_view name);

// This process's own executable.
std::filesystem::path current_executable();

}  // namespace tovel::platform
