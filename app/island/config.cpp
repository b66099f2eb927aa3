#include "island/config.h"

#include <algorithm>
#include <charconv>

#include "core/text.h"

namespace tovel::island {

#ifndef TOVEL_UPDATER_ENDPOINTS
#define TOVEL_UPDATER_ENDPOINTS ""
#endif
#ifndef TOVEL_UPDATER_PUBKEY
#define TOVEL_UPDATER_PUBKEY ""
#endif

namespace {

std::vector<std::string> with_namespace(std::string_view ns, std::initializer_list<std::string_view> names) {
    std::vector<std::string> out;
    for (auto n : names) out.push_back(std::string(ns) + ":" + std::string(n));
    return out;
}

// The shell's default permissions for its built-in plugins plus those of the
// start-at-login plugin.
std::vector<std::string> default_commands() {
    std::vector<std::string> all;
    auto add = [&](std::vector<std::string> part) { all.insert(all.end(), part.begin(), part.end()); };
    add(with_namespace("app", {"name", "version", "identifier", "bundle_type", "shell_version",
                               "register_listener", "remove_listener", "supports_multiple_windows"}));
    add(with_namespace("autostart", {"enable", "disable", "is_enabled"}));
    add(with_namespace("event", {"emit", "emit_to", "listen", "unlisten"}));
    add(with_namespace("image", {"from_bytes", "from_path", "new", "rgba", "size"}));
    add(with_namespace("menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items",
                                "new", "popup", "prepend", "remove", "remove_at", "set_accelerator",
                                "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
                                "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                                "set_text", "text"}));
    add(with_namespace("path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                                "resolve_directory"}));
    add(with_namespace("resources", {"close"}));
    add(with_namespace("tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                                "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                                "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}));
    add(with_namespace("webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position",
                                   "webview_size"}));
    add(with_namespace("window", {"activity_name", "available_monitors", "current_monitor", "cursor_position",
                                  "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
                                  "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
                                  "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
                                  "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
                                  "outer_position", "outer_size", "primary_monitor", "scale_factor",
                                  "scene_identifier", "theme", "title"}));
    return all;
}

std::vector<std::string> split(std::string_view text, char sep) {
    std::vector<std::string> out;
    while (!text.empty()) {
        size_t at = text.find(sep);
        auto part = text.substr(0, at);
        if (!part.empty()) out.emplace_back(part);
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
    return out;
}

shell::WindowSpec island_window() {
    shell::WindowSpec w;
    w.label = "island";
    w.kind = shell::WindowKind::own;
    w.title = std::string(kProductName);
    w.url = "index.html";
    w.width = 240;
    w.height = 6;
    w.visible = true;
    w.veiled = true;  // seen once the page has drawn the island
    w.transparent = true;
    w.transparent_page = true;
    w.always_on_top = true;
    w.skip_taskbar = true;
    w.focusable = true;
    w.drag_drop = true;
    w.focus = false;
    w.decorations = false;
    w.resizable = false;
    w.buttons = false;
    w.shadow = false;
    w.center = false;
    w.all_workspaces = false;
    w.browser_args = std::string(kBrowserArgs);
    return w;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    int* parts[] = {&v.major, &v.minor, &v.patch};
    for (size_t i = 0; i < 3; ++i) {
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *parts[i]);
        if (ec != std::errc() || end == text.data() || *parts[i] < 0) return std::nullopt;
        text.remove_prefix(static_cast<size_t>(end - text.data()));
        if (i < 2) {
            if (!text.starts_with('.')) return std::nullopt;
            text.remove_prefix(1);
        }
    }
    if (!text.empty()) return std::nullopt;
    return v;
}

bool label_matches(std::string_view pattern, std::string_view label) {
    if (pattern.empty()) return label.empty();
    if (pattern.front() == '*') {
        for (size_t i = 0; i <= label.size(); ++i)
            if (label_matches(pattern.substr(1), label.substr(i))) return true;
        return false;
    }
    if (label.empty()) return false;
    if (pattern.front() != '?' && pattern.front() != label.front()) return false;
    return label_matches(pattern.substr(1), label.substr(1));
}

bool AppContext::allows(std::string_view window_label, std::string_view ns, std::string_view command) const {
    std::string name = std::string(ns) + ":" + std::string(command);
    for (const auto& g : grants) {
        bool window = std::any_of(g.windows.begin(), g.windows.end(),
                                  [&](const std::string& p) { return label_matches(p, window_label); });
        if (window && std::find(g.commands.begin(), g.commands.end(), name) != g.commands.end()) return true;
    }
    return false;
}

bool AppContext::allows_page_event(std::string_view from, std::string_view to, std::string_view event) const {
    return std::any_of(page_events.begin(), page_events.end(), [&](const PageEventGrant& g) {
        return g.from == from && g.to == to && g.event == event;
    });
}

shell::PageServer AppContext::page_server() const {
    const AssetTable* table = assets;
    std::string policy = csp;
    return [table, policy](std::string_view path) {
        static const AssetTable kEmpty{};
        return serve_asset(table ? *table : kEmpty, path, policy);
    };
}

std::string AppContext::page_address(std::string_view page) const {
    if (build == Build::development && page.find(':') == std::string_view::npos) {
        while (page.starts_with('/')) page.remove_prefix(1);
        return dev_url + std::string(page);
    }
    return shell::resolve_url(page);
}

shell::WindowSpec signin_window() {
    shell::WindowSpec w;
    w.label = "signin";
    w.kind = shell::WindowKind::remote;
    w.url = "about:blank";
    w.title = core::tr("Sign in — Tovel");
    w.width = 500;
    w.height = 700;
    w.min_size = std::pair{380, 520};
    w.visible = false;
    w.decorations = true;
    w.shadow = true;
    w.transparent = false;
    w.transparent_page = false;
    w.resizable = true;
    w.buttons = true;
    w.always_on_top = false;
    w.focus = true;
    w.focusable = true;
    w.skip_taskbar = false;
    w.center = true;
    w.all_workspaces = false;
    w.webview_focus = true;
    w.drag_drop = true;
    w.browser_args = std::string(kBrowserArgs);
    return w;
}

AppContext build_app_context(const AssetTable& assets, Build build) {
    AppContext c;
    c.product_name = std::string(kProductName);
    c.version = *parse_semver(kVersion);
    c.identifier = std::string(kIdentifier);
    c.package = PackageInfo{std::string(kProductName), c.version, "tovel",
                            "Tovel for Windows and Linux \u2014 Tovel lives at the top of your screen",
                            "Haldenvoss"};
    c.windows.push_back(island_window());
    c.build = build;
    c.csp = std::string(build == Build::development ? kDevCsp : kCsp);
    c.dev_url = std::string(kDevServer);
    c.grants.push_back(Grant{{"island", "settings", "tovel", "liquidproto"}, default_commands()});
    c.grants.push_back(Grant{{"settings"}, with_namespace("window", {"close", "minimize", "start_dragging",
                                                                     "toggle_maximize"})});
    // The island names the settings page to show before it opens the window.
    c.page_events.push_back(PageEventGrant{"island", "settings", "settings-focus"});
    // The teach page has the island test a recipe or redo a step, and hears how a redo went.
    c.page_events.push_back(PageEventGrant{"settings", "island", "teach-test"});
    c.page_events.push_back(PageEventGrant{"settings", "island", "teach-redo"});
    c.page_events.push_back(PageEventGrant{"island", "settings", "teach-redo-done"});
    // The companion's page tells the island it is ready and asks to go home.
    c.page_events.push_back(PageEventGrant{"tovel", "island", "desktop-tovel-ready"});
    c.page_events.push_back(PageEventGrant{"tovel", "island", "desktop-tovel-home"});
    c.updater.endpoints = split(TOVEL_UPDATER_ENDPOINTS, ';');
    c.updater.pubkey = TOVEL_UPDATER_PUBKEY;
    c.assets = &assets;
    return c;
}

}  // namespace tovel::island
