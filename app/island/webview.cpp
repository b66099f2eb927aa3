#include "island/webview.h"

#include <cctype>
#include <fstream>

#include "core/log.h"
#include "island/config.h"

namespace tovel::island {

namespace fs = std::filesystem;

namespace {
// The windows that show other sites' pages; every other window shows the program's own.
constexpr std::string_view kRemoteWindows[] = {"signin", "whatsapp"};
}  // namespace

shell::WindowKind window_kind(std::string_view label) {
    for (auto remote : kRemoteWindows)
        if (label == remote) return shell::WindowKind::remote;
    return shell::WindowKind::own;
}

shell::WindowSpec window_builder(std::string_view label, std::string_view page) {
    shell::WindowSpec spec;
    spec.label = std::string(label);
    spec.kind = window_kind(label);
    spec.url = std::string(page);
    return spec;
}

shell::WindowSpec with_browser_args(shell::WindowSpec spec) {
    spec.browser_args = std::string(kBrowserArgs);
    return spec;
}

fs::path restart_marker_path() { return core::local_dir() / "webview-restart"; }

bool restart_allowed(std::optional<fs::file_time_type> marker_written, fs::file_time_type now) {
    if (!marker_written) return true;
    if (*marker_written > now) return true;  // the clock was set back
    return now - *marker_written >= std::chrono::seconds(60);
}

namespace {

std::optional<fs::file_time_type> marker_time(const fs::path& marker) {
    std::error_code ec;
    auto t = fs::last_write_time(marker, ec);
    if (ec) return std::nullopt;
    return t;
}

void restart_after_browser_loss(shell::Shell& shell) {
    auto marker = restart_marker_path();
    auto now = fs::file_time_type::clock::now();
    if (!restart_allowed(marker_time(marker), now)) {
        core::write_log("webview: browser gone again within a minute, not starting again");
        return;
    }
    std::error_code ec;
    fs::create_directories(marker.parent_path(), ec);
    { std::ofstream(marker, std::ios::binary | std::ios::trunc); }
    fs::last_write_time(marker, now, ec);
    core::write_log("webview: browser gone, starting Tovel again");
    shell.restart();
}

}  // namespace

void on_webview_process_failed(shell::Shell& shell, std::string_view label, shell::ProcessFailure kind,
                               const WebviewHooks& hooks) {
    core::write_log("webview: " + std::string(label) + " lost a process (kind " +
                    std::to_string(static_cast<int>(kind)) + ")");
    if (label == "island" && hooks.hide_glass_windows) hooks.hide_glass_windows();
    switch (kind) {
        case shell::ProcessFailure::render_exited:
        case shell::ProcessFailure::render_unresponsive:
        case shell::ProcessFailure::frame_render_exited:
        case shell::ProcessFailure::gpu_exited:
            if (shell.reload(label)) core::write_log("webview: " + std::string(label) + " page loaded again");
            break;
        case shell::ProcessFailure::browser_exited:
            if (label == "island") restart_after_browser_loss(shell);
            break;
    }
}

void watch_webview_process(shell::Shell& shell, std::string_view label, WebviewHooks hooks) {
    if (!shell.has_window(label)) return;
    auto watched = shell.watch_process_failures(
        label, [&shell, hooks = std::move(hooks)](std::string_view l, shell::ProcessFailure kind) {
            on_webview_process_failed(shell, l, kind, hooks);
        });
    if (!watched) core::write_log("webview: " + std::string(label) + " not watched (" + watched.error() + ")");
}

namespace {

struct Origin {
    std::string scheme, host;
    int port = -1;
    bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(std::string_view url) {
    size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || url.substr(colon + 1, 2) != "//") return std::nullopt;
    Origin o;
    for (char c : url.substr(0, colon)) o.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string_view authority = url.substr(colon + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    if (size_t pc = authority.rfind(':'); pc != std::string_view::npos && authority.find(']', pc) == std::string_view::npos) {
        host = authority.substr(0, pc);
        std::string_view digits = authority.substr(pc + 1);
        if (digits.empty() || digits.size() > 5) return std::nullopt;
        int port = 0;
        for (char c : digits) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
            port = port * 10 + (c - '0');
        }
        o.port = port;
    }
    for (char c : host) o.host += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (o.port < 0) {
        if (o.scheme == "http") o.port = 80;
        if (o.scheme == "https") o.port = 443;
    }
    return o;
}

}  // namespace

bool is_own_page_origin(std::string_view url) {
    auto o = origin_of(url);
    if (!o) return false;
    static const Origin kOwn[] = {
        {std::string(shell::kScheme), "localhost", -1},
        {"http", "localhost", 1420},
    };
    for (const auto& own : kOwn)
        if (*o == own) return true;
    return false;
}

shell::PermissionAnswer on_permission_requested(shell::PermissionKind kind, std::string_view page_url) {
    if (kind == shell::PermissionKind::microphone && is_own_page_origin(page_url))
        return shell::PermissionAnswer::allow;
    return shell::PermissionAnswer::default_handling;
}

void allow_own_microphone(shell::Shell& shell) {
    auto installed = shell.on_permission_request("island", on_permission_requested);
    if (!installed) core::write_log("whatsapp: no microphone handler (" + installed.error() + ")");
}

}  // namespace tovel::island
