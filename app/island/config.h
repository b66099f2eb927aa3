#pragma once
// The application context: the read-only record the shell starts with. It
// holds the program's identity, the one window declared in configuration (the
// island), the content-security policy, the permission table of the shell's
// own commands, the updater settings and the embedded asset table.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "island/assets.h"
#include "shell/shell.h"

namespace tovel::island {

inline constexpr std::string_view kProductName = "Tovel";
inline constexpr std::string_view kVersion = "1.0.33";
inline constexpr std::string_view kIdentifier = "br.haldenvoss.tovel";

inline constexpr std::string_view kCsp =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob: https:; media-src 'self' blob:; frame-src 'self' blob:; "
    "connect-src 'self' ipc: http://ipc.localhost";
inline constexpr std::string_view kDevCsp =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob: https:; media-src 'self' blob:; frame-src 'self' blob:; "
    "connect-src 'self' ipc: http://ipc.localhost ws://localhost:1420 http://localhost:1420";
// The extra browser arguments of every web-view window.
inline constexpr std::string_view kBrowserArgs =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required";
inline constexpr std::string_view kDevServer = "http://localhost:1420/";

struct SemVer {
    int major = 0, minor = 0, patch = 0;
    bool operator==(const SemVer&) const = default;
};
std::optional<SemVer> parse_semver(std::string_view text);

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string package_name;
    std::string description;
    std::string authors;
};

// Windows (label globs) and the shell commands ("namespace:command") allowed there.
struct Grant {
    std::vector<std::string> windows;
    std::vector<std::string> commands;
};

// An event one page sends another's window; "to" empty is every window.
struct PageEventGrant {
    std::string from, to, event;
};

struct UpdaterConfig {
    std::vector<std::string> endpoints;  // tried in this order
    std::string pubkey;                  // empty: the update check reports "notReady"
    std::string install_mode = "passive";
};

enum class Build { production, development };

struct AppContext {
    std::string product_name;
    SemVer version;
    std::string identifier;
    PackageInfo package;
    std::vector<shell::WindowSpec> windows;  // created at start-up, in this order
    Build build = Build::production;
    std::string csp;
    std::string dev_url;
    std::vector<Grant> grants;
    std::vector<PageEventGrant> page_events;
    UpdaterConfig updater;
    const AssetTable* assets = nullptr;

    bool allows(std::string_view window_label, std::string_view ns, std::string_view command) const;
    bool allows_page_event(std::string_view from, std::string_view to, std::string_view event) const;
    // Serves the program's own origin from the asset table with the policy.
    shell::PageServer page_server() const;
    // Where a window's page comes from: the asset table, or the development server.
    std::string page_address(std::string_view page) const;
};

AppContext build_app_context(const AssetTable& assets, Build build = Build::production);

// The hidden window the OAuth sign-ins show the provider's page in: framed,
// 500 × 700 and centred, blank between sign-ins, titled in the interface
// language. It shows other sites' pages, so it is a remote window: nothing in
// it reaches the program. Its window events are the set-up step's to add.
shell::WindowSpec signin_window();

// Glob match of a window label: "*" any run, "?" one character.
bool label_matches(std::string_view pattern, std::string_view label);

}  // namespace tovel::island
