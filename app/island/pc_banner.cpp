#include "island/pc_banner.h"

#include <cmath>
#include <utility>

#include "core/dispatch.h"
#include "core/host.h"
#include "core/log.h"
#include "island/glass.h"
#include "island/webview.h"
#include "island/window_state.h"

namespace tovel::island {

namespace {

constexpr int kBannerWidth = 420;
constexpr int kBannerHeight = 52;

// The monitor of the window in front; the primary (or first) one when that cannot be told.
std::optional<platform::Monitor> foreground_monitor(platform::Desktop& desktop) {
    auto monitors = desktop.monitors();
    if (!monitors || monitors->empty()) return std::nullopt;
    if (auto window = desktop.foreground_window()) {
        if (auto rect = desktop.window_rect(window))
            if (auto m = platform::monitor_overlapping(*monitors, *rect)) return m;
    }
    for (const auto& m : *monitors)
        if (m.primary) return m;
    return monitors->front();
}

}  // namespace

std::atomic<bool>& pc_capture_flag() {
    static std::atomic<bool> flag{false};
    return flag;
}

BannerPlace banner_place(int left, int top, int right, double scale) {
    BannerPlace p;
    p.width = static_cast<int>(std::lround(kBannerWidth * scale));
    p.height = static_cast<int>(std::lround(kBannerHeight * scale));
    p.x = left + (right - left - p.width) / 2;
    p.y = top + static_cast<int>(6 * scale);
    return p;
}

double scale_at(const std::vector<shell::Monitor>& monitors, int left, int top) {
    for (const auto& m : monitors)
        if (m.x == left && m.y == top) return m.scale;
    return 1;
}

shell::WindowSpec banner_spec(std::string_view query) {
    auto spec =
        with_browser_args(window_builder(kBannerLabel, "banner.html?" + std::string(query)));
    spec.title = "Tovel";
    spec.width = kBannerWidth;
    spec.height = kBannerHeight;
    spec.visible = false;
    spec.decorations = false;
    spec.shadow = false;
    spec.transparent = true;
    spec.transparent_page = true;
    spec.resizable = false;
    spec.buttons = false;
    spec.always_on_top = true;
    spec.focus = false;
    spec.focusable = false;
    spec.skip_taskbar = true;
    spec.all_workspaces = true;
    spec.webview_focus = false;
    spec.drag_drop = false;
    return spec;
}

void show_banner(BannerParts& parts, bool on, std::string_view query) {
    auto& shell = parts.shell;
    if (!on) {
        if (shell.has_window(kBannerLabel)) (void)shell.hide(kBannerLabel);
        return;
    }
    int left = 0, top = 0, right = 1920;
    if (auto m = foreground_monitor(parts.desktop))
        left = m->x, top = m->y, right = m->x + m->width;
    const double scale = scale_at(shell.monitors(), left, top);
    const BannerPlace place = banner_place(left, top, right, scale);
    if (!shell.has_window(kBannerLabel)) {
        // The colours of the first build stay: the query is read only here.
        if (auto built = shell.create_window(banner_spec(query)); !built) {
            core::write_log("pc banner window failed: " + built.error());
            return;
        }
    }
    (void)shell.set_size(kBannerLabel, place.width, place.height);
    (void)shell.set_position(kBannerLabel, place.x, place.y);
    (void)shell.set_ignore_cursor_events(kBannerLabel, true);
    (void)shell.show(kBannerLabel);
    // After showing: a window built hidden has no native handle before its first show.
    if (auto info = shell.window_info(kBannerLabel); info && info->native_handle && parts.exclude)
        parts.exclude(info->native_handle, true);
}

void hide_from_capture(shell::Shell& shell, Glass& glass, bool on) {
    pc_capture_flag().store(on);
    std::optional<platform::WindowHandle> island;
    if (auto info = shell.window_info(kIslandLabel); info && info->native_handle)
        island = info->native_handle;
    glass.set_capture_excluded(island, on);
}

std::vector<core::CommandSpec> banner_command_rows(std::shared_ptr<BannerParts> parts, Glass& glass,
                                                   core::Host& host) {
    std::vector<core::CommandSpec> rows;
    rows.push_back({"pc_hide_from_capture", core::Runs::main,
                    [parts, &glass](const core::Invocation& inv, core::Responder respond) {
                        auto on = core::arg<bool>(inv, "on");
                        if (!on) return respond(std::unexpected(on.error()));
                        if (parts->apply_exclusion) {
                            pc_capture_flag().store(*on);
                            parts->apply_exclusion();
                        } else {
                            hide_from_capture(parts->shell, glass, *on);
                        }
                        respond(nullptr);
                    }});
    rows.push_back({"pc_banner", core::Runs::task,
                    [parts, &host](const core::Invocation& inv, core::Responder respond) {
                        auto on = core::arg<bool>(inv, "on");
                        if (!on) return respond(std::unexpected(on.error()));
                        auto query = core::arg<std::optional<std::string>>(inv, "query");
                        if (!query) return respond(std::unexpected(query.error()));
                        // Windows are the main thread's; the page does not wait for the banner.
                        (void)host.run_on_main([parts, on = *on, q = query->value_or("")] {
                            show_banner(*parts, on, q);
                        });
                        respond(nullptr);
                    }});
    return rows;
}

}  // namespace tovel::island
