#include "island/settings_window.h"

#include <asio/steady_timer.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "core/dispatch.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/text.h"
#include "island/webview.h"
#include "island/window_state.h"
#include "settings/store.h"

namespace tovel::island {

namespace {

constexpr double kSettingsWidth = 920, kSettingsHeight = 660;
constexpr double kCornerRadius = 14;

std::expected<double, std::string> box_number(const core::Json& v, const char* key) {
    if (!v.is_number()) return std::unexpected(std::string("invalid type, expected a number for `") + key + "`");
    return v.get<double>();
}

int clamp_to_int(double v) {
    const double r = std::round(v);
    if (std::isnan(r)) return 0;
    return static_cast<int>(std::clamp(r, double(std::numeric_limits<std::int32_t>::min()),
                                       double(std::numeric_limits<std::int32_t>::max())));
}

// Sizes are unsigned on the native side; the shell takes ints, so the top end is its.
int clamp_to_size(double v) {
    const double r = std::round(v);
    if (std::isnan(r)) return 0;
    return static_cast<int>(std::clamp(r, 0.0, double(std::numeric_limits<std::int32_t>::max())));
}

std::optional<shell::Monitor> monitor_of(shell::Shell& shell, const shell::WindowInfo& w) {
    std::optional<shell::Monitor> best;
    long long best_area = 0;
    for (const shell::Monitor& m : shell.monitors()) {
        long long iw = std::min<long long>(w.x + w.width, (long long)m.x + m.width) - std::max<long long>(w.x, m.x);
        long long ih = std::min<long long>(w.y + w.height, (long long)m.y + m.height) - std::max<long long>(w.y, m.y);
        if (iw > 0 && ih > 0 && iw * ih > best_area) best_area = iw * ih, best = m;
    }
    return best;
}

}  // namespace

std::expected<std::optional<IslandBox>, std::string> read_island_box(const core::Json& value,
                                                                     const core::DuplicateKeySet* duplicates) {
    if (value.is_null()) return std::nullopt;
    static constexpr const char* kNames[6] = {"x", "y", "w", "h", "glass", "clear"};
    const core::Json* fields[6] = {};
    if (value.is_object()) {
        for (std::size_t i = 0; i < 6; ++i) {
            if (duplicates && duplicates->contains(value, kNames[i]))
                return std::unexpected(std::string("duplicate field `") + kNames[i] + "`");
            auto it = value.find(kNames[i]);
            if (it != value.end()) fields[i] = &*it;
            else if (i < 4) return std::unexpected(std::string("missing field `") + kNames[i] + "`");
        }
    } else if (value.is_array()) {
        if (value.size() < 4 || value.size() > 6)
            return std::unexpected("invalid length " + std::to_string(value.size()) +
                                   ", expected an array of 4 to 6 elements");
        for (std::size_t i = 0; i < value.size(); ++i) fields[i] = &value[i];
    } else {
        return std::unexpected(std::string("invalid type, expected an island box"));
    }
    IslandBox box;
    double* numbers[4] = {&box.x, &box.y, &box.w, &box.h};
    for (std::size_t i = 0; i < 4; ++i) {
        auto n = box_number(*fields[i], kNames[i]);
        if (!n) return std::unexpected(n.error());
        *numbers[i] = *n;
    }
    if (fields[4] && !fields[4]->is_null()) {
        auto shape = read_glass_shape(*fields[4], duplicates);
        if (!shape) return std::unexpected(shape.error() + " in `glass`");
        box.glass = *shape;
    }
    if (fields[5] && !fields[5]->is_null()) {
        if (!fields[5]->is_boolean()) return std::unexpected(std::string("invalid type, expected a boolean for `clear`"));
        box.clear = fields[5]->get<bool>();
    }
    return box;
}

std::optional<std::uint32_t> parse_hex_colour(std::string_view text) {
    auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    if (text.size() != 7 || text.front() != '#') return std::nullopt;
    std::uint32_t rgb = 0;
    for (char c : text.substr(1)) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        rgb = rgb * 16 + static_cast<std::uint32_t>(std::isdigit(static_cast<unsigned char>(c))
                                                        ? c - '0'
                                                        : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    }
    const std::uint32_t r = rgb >> 16, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    return (b << 16) | (g << 8) | r;
}

SettingsLook settings_look(const settings::Settings& s) {
    if (s.theme == "light") return {0xF5F3F2, 0x1B1716, false};
    if (s.theme == "dark") return {0x151515, 0xF2F2F2, true};
    const std::uint32_t caption = parse_hex_colour(s.customTheme.base).value_or(*parse_hex_colour("#E77550"));
    const std::uint32_t text = parse_hex_colour(s.customTheme.ink).value_or(*parse_hex_colour("#2A130B"));
    const double r = caption & 0xFF, g = (caption >> 8) & 0xFF, b = (caption >> 16) & 0xFF;
    const double luminance = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    return {caption, text, luminance < 90};
}

void RuntimeDelays::after(std::chrono::milliseconds delay, std::function<void()> step) {
    auto timer = std::make_shared<asio::steady_timer>(runtime_.io(), delay);
    timer->async_wait([timer, step = std::move(step), &host = host_](const std::error_code& ec) {
        if (!ec) (void)host.run_on_main(step);
    });
}

shell::WindowSpec SettingsWindow::window_spec(bool english) {
    shell::WindowSpec spec = with_browser_args(window_builder(kSettingsLabel, "settings.html"));
    spec.width = static_cast<int>(kSettingsWidth);
    spec.height = static_cast<int>(kSettingsHeight);
    spec.min_size = std::pair{660, 460};
    spec.title = english ? "Settings \u2014 Tovel" : "Configura\u00e7\u00f5es \u2014 Tovel";
    spec.visible = false;
    // The page draws its frame on a transparent window, over the glass backdrop.
    spec.transparent = true;
    spec.transparent_page = true;
    // Its frame turns see-through under the liquid glass's first picture.
    spec.composited_page = true;
    spec.on_event = [this](const shell::WindowEvent& e) { on_window_event(e); };
    return spec;
}

bool SettingsWindow::visible(std::string_view label) {
    auto info = p_.shell.window_info(label);
    return info && info->visible;
}

bool SettingsWindow::asks_native_glass(const settings::Settings& s) const {
    return s.uiStyle == "glass" || (s.uiStyle == "liquid" && p_.native_glass_fallback && p_.native_glass_fallback());
}

void SettingsWindow::open_settings_window(const std::optional<IslandBox>& from) {
    shell::Shell& shell = p_.shell;
    if (p_.locked && p_.locked()) {
        core::write_log("settings refused: Tovel is locked");
        return;
    }
    if (!shell.has_window(kSettingsLabel) && !make_window()) {
        core::write_log("settings window missing");
        return;
    }
    if (visible(kSettingsLabel)) {
        // A second request only brings it forward.
        (void)shell.unminimize(kSettingsLabel);
        (void)shell.focus(kSettingsLabel);
        return;
    }
    double s = 1.0;
    std::optional<std::pair<int, int>> island_at;
    std::optional<shell::Monitor> monitor;
    if (auto island = shell.window_info(kIslandLabel)) {
        if (island->scale > 0) s = island->scale;
        island_at = std::pair{island->x, island->y};
        monitor = monitor_of(shell, *island);
    }
    if (p_.island_placed_at)
        if (auto placed = p_.island_placed_at()) island_at = *placed;
    double x = 0, y = 0, w = 0, h = 0;
    if (from) {
        std::pair<double, double> base{0, 0};
        if (island_at) base = *island_at;
        else if (monitor) base = {monitor->x, monitor->y};
        x = base.first + s * from->x;
        y = base.second + s * from->y;
        w = s * from->w;
        h = s * from->h;
    } else {
        const shell::Monitor m = monitor.value_or(shell::Monitor{"", 0, 0, 1920, 1080});
        w = std::min(kSettingsWidth * s, m.width - 32 * s);
        h = std::min(kSettingsHeight * s, m.height - 64 * s);
        x = m.x + (m.width - w) / 2;
        y = m.y + 8 * s;
    }
    auto settings_info = shell.window_info(kSettingsLabel);
    if (!(settings_info && settings_info->maximized)) {
        (void)shell.set_size(kSettingsLabel, clamp_to_size(w), clamp_to_size(h));
        (void)shell.set_position(kSettingsLabel, clamp_to_int(x), clamp_to_int(y));
    }
    double ax = x, ay = y;
    if (auto placed = shell.window_info(kSettingsLabel)) ax = placed->x, ay = placed->y;
    const bool clear = from && from->glass ? from->clear : false;
    {
        std::lock_guard lock(handover_mutex_);
        handover_ = from ? from->glass : std::nullopt;
    }
    (void)shell.set_always_on_top(kSettingsLabel, true);
    (void)shell.set_skip_taskbar(kSettingsLabel, true);
    glass_held_ = true;
    shown_ = false;
    const core::Json payload{{"x", (x - ax) / s}, {"y", (y - ay) / s}, {"w", w / s}, {"h", h / s}, {"clear", clear}};
    if (!page_loading_) return enter(payload);
    // A page still loading would not hear it: it is said once the page has loaded.
    pending_enter_ = payload;
    const std::uint64_t generation = generation_.load();
    p_.delays.after(kSettingsLoadBound, [this, generation] {
        if (!pending_enter_ || generation_.load() != generation) return;
        core::write_log("settings: the page didn't load in time; opening without it");
        page_loading_ = false;
        enter(*std::exchange(pending_enter_, std::nullopt));
    });
}

bool SettingsWindow::make_window() {
    if (!p_.made_on_use) return false;
    // Set first: a shell whose pages load at once reports it inside create_window.
    page_loading_ = true;
    if (auto made = p_.shell.create_window(window_spec(core::english_ui())); !made) {
        page_loading_ = false;
        core::write_log("settings window: " + made.error());
        return false;
    }
    style_settings_window(p_.settings.snapshot());
    if (p_.made) p_.made();
    return true;
}

void SettingsWindow::enter(const core::Json& payload) {
    (void)p_.host.emit("settings-enter", payload);
    // The show fallback belongs to this opening: a later step (going back
    // before the page asked to be shown) moves the counter on and cancels it.
    const std::uint64_t generation = generation_.load();
    p_.delays.after(kSettingsFallback, [this, generation] {
        if (shown_.load() || generation_.load() != generation) return;
        core::write_log("settings: the page didn't ask to be shown; showing it");
        glass_held_ = false;
        show_settings_window();
    });
}

void SettingsWindow::show_settings_window() {
    shown_ = true;
    shell::Shell& shell = p_.shell;
    if (!shell.has_window(kSettingsLabel)) return;
    const settings::Settings copy = p_.settings.snapshot();
    (void)shell.unminimize(kSettingsLabel);
    // Mapped unseen: the page draws its first frames first, and says so
    // (settings_painted); an empty frame would show until then.
    (void)shell.veil(kSettingsLabel);
    (void)shell.show(kSettingsLabel);
    (void)p_.host.emit("settings-visibility", true);
    glass_held_ = false;
    style_settings_window(copy);
    (void)shell.focus(kSettingsLabel);
    if (shell.has_window(kIslandLabel)) (void)p_.host.emit("settings-opened", nullptr);
    const std::uint64_t generation = ++generation_;
    p_.delays.after(kSettingsFallback, [this, generation] {
        if (generation_.load() != generation) return;
        (void)p_.shell.unveil(kSettingsLabel);
        hide_island_if_settings_visible();
    });
}

void SettingsWindow::hide_island_if_settings_visible() {
    if (p_.shell.has_window(kSettingsLabel) && visible(kSettingsLabel) && p_.shell.has_window(kIslandLabel))
        (void)p_.shell.hide(kIslandLabel);
}

void SettingsWindow::hide_settings_window() {
    shell::Shell& shell = p_.shell;
    if (!shell.has_window(kSettingsLabel)) return;
    (void)shell.unmaximize(kSettingsLabel);
    (void)shell.hide(kSettingsLabel);
    (void)p_.host.emit("settings-visibility", false);
    glass_under_settings(false);
}

void SettingsWindow::close_settings() {
    shell::Shell& shell = p_.shell;
    pending_enter_.reset();  // an opening still waiting for its page ends here
    std::optional<GlassShape> shape;
    if (p_.settings.read([](const settings::Settings& s) { return s.uiStyle == "glass" || s.uiStyle == "liquid"; })) {
        std::lock_guard lock(handover_mutex_);
        shape = std::exchange(handover_, std::nullopt);
    }
    const bool was_visible = shell.has_window(kSettingsLabel) && visible(kSettingsLabel);
    std::uint64_t generation = 0;
    if (shell.has_window(kIslandLabel)) {
        (void)shell.show(kIslandLabel);
        bool put_back = false;
        if (shape && was_visible) {
            auto owner = glass_owner(shell, kIslandLabel);
            put_back = owner && p_.glass.apply_glass_shapes(kIslandGlassSlot, *owner, std::span(&*shape, 1));
        }
        glass_held_ = false;
        generation = ++generation_;
        (void)p_.host.emit("settings-closed", put_back);
    } else {
        glass_held_ = false;
        generation = ++generation_;
    }
    if (was_visible) {
        p_.delays.after(kSettingsFallback, [this, generation] {
            if (generation_.load() == generation) hide_settings_window();
        });
    } else {
        hide_settings_window();
    }
}

void SettingsWindow::settings_painted() {
    ++generation_;
    (void)p_.shell.unveil(kSettingsLabel);
    hide_island_if_settings_visible();
}

void SettingsWindow::page_booted() {
    page_loading_ = false;
    if (auto payload = std::exchange(pending_enter_, std::nullopt)) enter(*payload);
}

void SettingsWindow::settings_hide() {
    ++generation_;
    hide_settings_window();
}

void SettingsWindow::settings_glass(bool on) {
    glass_held_ = !on;
    if (on) style_settings_window(p_.settings.snapshot());
    else glass_under_settings(false);
}

void SettingsWindow::glass_under_settings(bool on) {
    shell::Shell& shell = p_.shell;
    auto owner = glass_owner(shell, kSettingsLabel);
    if (!on) {
        if (owner) (void)p_.glass.apply_glass_shapes(kSettingsGlassSlot, *owner, {});
        return;
    }
    double w = 0, h = 0, s = 1.0;
    if (auto inner = shell.inner_rect(kSettingsLabel)) w = inner->width, h = inner->height;
    auto info = shell.window_info(kSettingsLabel);
    if (info && info->scale > 0) s = info->scale;
    const double r = info && info->maximized ? 0 : kCornerRadius;
    // The corners facing away from the island's edge are round.
    const std::string edge = p_.settings.read([](const settings::Settings& st) { return st.dockEdge; });
    std::array<double, 4> radii{0, 0, r, r};
    if (edge == "left") radii = {0, r, r, 0};
    else if (edge == "right") radii = {r, 0, 0, r};
    else if (edge == "bottom") radii = {r, r, 0, 0};
    const GlassShape shape{0, 0, w / s, h / s, radii};
    if (!owner || !p_.glass.apply_glass_shapes(kSettingsGlassSlot, *owner, std::span(&shape, 1)))
        core::write_log("settings window: blur refused");
}

void SettingsWindow::style_settings_window(const settings::Settings& s) {
    shell::Shell& shell = p_.shell;
    if (!shell.has_window(kSettingsLabel)) return;
    const SettingsLook look = settings_look(s);
    if (auto handle = window_hwnd(shell, kSettingsLabel)) {
        using platform::WindowAttribute;
        platform::WindowLook& l = p_.look;
        (void)l.set_attribute(*handle, WindowAttribute::dark_mode, look.dark ? 1 : 0);
        (void)l.set_attribute(*handle, WindowAttribute::caption_colour, look.caption);
        (void)l.set_attribute(*handle, WindowAttribute::text_colour, look.text);
        (void)l.set_attribute(*handle, WindowAttribute::border_colour, look.caption);
        (void)l.set_attribute(*handle, WindowAttribute::corner_preference, platform::kCornerRound);
        // No border line in any style.
        (void)l.set_attribute(*handle, WindowAttribute::border_colour, platform::kColourNone);
    }
    (void)shell.set_shadow(kSettingsLabel, false);
    if (!visible(kSettingsLabel) || glass_held_.load()) return;
    if (auto handle = window_hwnd(shell, kSettingsLabel))
        (void)p_.look.set_accent(*handle, platform::AccentPolicy{0, 0, 0x01000000, 0});
    glass_under_settings(asks_native_glass(s));
}

void SettingsWindow::on_window_event(const shell::WindowEvent& event) {
    switch (event.kind) {
        case shell::WindowEventKind::moved:
        case shell::WindowEventKind::resized:
            // The backdrop follows the window, unless its glass is held.
            if (visible(kSettingsLabel) && !glass_held_.load() && asks_native_glass(p_.settings.snapshot()))
                glass_under_settings(true);
            break;
        case shell::WindowEventKind::close_requested:
            // Alt+F4 and the like: the window stays and the settings close.
            close_settings();
            break;
        case shell::WindowEventKind::loaded:
            // Loaded is not listening yet: the page's script can still be
            // starting, and an opening said before it listens is lost. It
            // waits for page_booted (or the load bound).
            break;
        default:
            break;
    }
}

std::vector<core::CommandSpec> command_rows(SettingsWindow& window) {
    using core::Invocation, core::Responder, core::Runs;
    std::vector<core::CommandSpec> rows;
    rows.push_back({"open_settings_window", Runs::main, [&window](const Invocation& inv, Responder answer) {
                        auto from = core::arg<core::Json>(inv, "from");
                        if (!from) return answer(std::unexpected(from.error()));
                        auto box = read_island_box(*from);
                        if (!box) return answer(std::unexpected(core::invalid_arg_error(inv.command, "from", box.error())));
                        window.open_settings_window(*box);
                        answer(nullptr);
                    }});
    auto plain = [&rows, &window](const char* name, void (SettingsWindow::*step)()) {
        rows.push_back({name, Runs::main, [&window, step](const Invocation&, Responder answer) {
                            (window.*step)();
                            answer(nullptr);
                        }});
    };
    plain("settings_show", &SettingsWindow::show_settings_window);
    plain("settings_painted", &SettingsWindow::settings_painted);
    plain("settings_hide", &SettingsWindow::settings_hide);
    plain("settings_back", &SettingsWindow::close_settings);
    rows.push_back({"settings_glass", Runs::main, [&window](const Invocation& inv, Responder answer) {
                        auto on = core::arg<bool>(inv, "on");
                        if (!on) return answer(std::unexpected(on.error()));
                        window.settings_glass(*on);
                        answer(nullptr);
                    }});
    return rows;
}

}  // namespace tovel::island
