#include "companion/desktop.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <utility>

#include "core/dispatch.h"
#include "core/log.h"
#include "core/threads.h"
#include "island/webview.h"

namespace tovel::companion {

namespace {

using core::Json;
constexpr std::string_view kLabel = island::kCompanionLabel;

// Kept at least at `low` and at most at `high`; the upper limit wins when the
// two cross (a work area too small for the window).
double limit(double v, double low, double high) { return std::min(std::max(v, low), high); }

}  // namespace

std::string_view mode_text(DesktopMode mode) { return mode == DesktopMode::poll ? "poll" : "off"; }

std::string_view grab_text(GrabSource grab) {
    switch (grab) {
        case GrabSource::island:
            return "island";
        case GrabSource::desktop:
            return "desktop";
        case GrabSource::none:
            break;
    }
    return "none";
}

double ease_in_out_cubic(double t) {
    if (t < 0.5) return 4 * t * t * t;
    const double u = 2 - 2 * t;
    return 1 - u * u * u / 2;
}

double ease_out_back(double t) {
    const double u = t - 1;
    return 1 + 2.3 * u * u * u + 1.3 * u * u;
}

int flight_steps(int duration_ms) {
    return std::max(1, duration_ms / static_cast<int>(kStep.count()));
}

std::optional<MonitorRect> monitor_for_point(double px, double py,
                                             const std::vector<MonitorRect>& monitors) {
    for (const MonitorRect& m : monitors)
        if (m.x <= px && px < m.x + m.width && m.y <= py && py < m.y + m.height) return m;
    std::optional<MonitorRect> best;
    double best_d = 0;
    for (const MonitorRect& m : monitors) {
        const double dx = m.work_x + m.work_width / 2 - px;
        const double dy = m.work_y + m.work_height / 2 - py;
        const double d = dx * dx + dy * dy;
        if (!best || d < best_d) best = m, best_d = d;
    }
    return best;
}

int window_coordinate(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::round(v);  // halves away from zero
    if (r <= std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    if (r >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    return static_cast<int>(r);
}

bool on_mascot(double lx, double ly) {
    const double dx = lx - kSide / 2, dy = ly - kSide / 2;
    return dx * dx + dy * dy <= kHitRadius2;
}

Companion::PollMemory::PollMemory()
    : last_x(std::numeric_limits<double>::lowest()),
      last_y(std::numeric_limits<double>::lowest()) {}

Companion::Companion(CompanionApp app) : app_(std::move(app)) {}

CompanionState Companion::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

bool Companion::window_exists() const { return app_.shell.has_window(kLabel); }

std::optional<shell::WindowInfo> Companion::window_info(std::string_view label) {
    shell::Shell& shell = app_.shell;
    auto info = island::call_on_main(shell, [&shell, label] { return shell.window_info(label); });
    if (!info) return std::nullopt;
    return *info;
}

void Companion::pause(std::chrono::milliseconds period) const {
    if (app_.sleep)
        app_.sleep(period);
    else
        std::this_thread::sleep_for(period);
}

void Companion::apply_input(bool ignore, std::uint64_t decision) {
    // Made outside the state lock: the call waits for the main thread, which
    // may itself be waiting for the lock. The number keeps the newest decision.
    auto self = shared_from_this();
    (void)app_.shell.run_on_main([self, ignore, decision] {
        if (self->input_decision_.load() == decision)
            (void)self->app_.shell.set_ignore_cursor_events(kLabel, ignore);
    });
}

void Companion::place() {
    const bool exists = window_exists();
    std::optional<bool> ignore;
    std::uint64_t decision = 0;
    bool open = false;
    {
        std::lock_guard lock(mutex_);
        const CompanionState& s = state_;
        if (!s.visible)
            ignore = true, open = false;
        else if (s.grab == GrabSource::island)
            ignore = true, open = true;
        else if (s.grab == GrabSource::desktop)
            ignore = false, open = true;
        else if (!s.arrived)
            ignore = true, open = false;
        else if (s.asleep)
            ignore = false, open = false;
        else
            open = true;
        if (!exists) return;  // the gate stays as it was
        state_.click_through = !ignore   ? InputMode::unset
                               : *ignore ? InputMode::ignores
                                         : InputMode::takes_input;
        if (ignore) decision = ++input_decision_;
    }
    if (ignore) apply_input(*ignore, decision);
    island::set_poll_gate(gate_, open);
}

void Companion::move(double x, double y) {
    {
        std::lock_guard lock(mutex_);
        state_.x = x;
        state_.y = y;
    }
    if (!window_exists()) return;
    shell::Shell& shell = app_.shell;
    (void)shell.run_on_main([&shell, px = window_coordinate(x), py = window_coordinate(y)] {
        (void)shell.set_position(kLabel, px, py);
    });
}

void Companion::show_at(double x, double y) {
    move(x, y);
    {
        std::lock_guard lock(mutex_);
        state_.visible = true;
    }
    shell::Shell& shell = app_.shell;
    if (window_exists())
        (void)shell.run_on_main([&shell] { (void)shell.set_always_on_top(kLabel, true); });
    place();
    (void)emit_bool_to(shell, kLabel, "desktop-visible", true);
}

void Companion::park() {
    {
        std::lock_guard lock(mutex_);
        state_.visible = state_.arrived = state_.asleep = false;
        state_.grab = GrabSource::none;
    }
    place();
    move(kParked, kParked);
    (void)emit_bool_to(app_.shell, kLabel, "desktop-visible", false);
}

std::optional<HomePoint> Companion::home_point() {
    auto island = window_info(island::kIslandLabel);
    if (!island) return std::nullopt;
    const double s = island->scale > 0 ? island->scale : 1;
    std::string edge = "top";
    double along = 0.5;
    if (app_.settings) {
        std::tie(edge, along) = app_.settings->read([](const settings::Settings& v) {
            return std::pair{v.dockEdge, std::clamp(v.dockPos, 0.0, 1.0)};
        });
    }
    const double x = island->x, y = island->y, w = island->width, h = island->height;
    if (edge == "left") return HomePoint{x, y + along * h, s};
    if (edge == "right") return HomePoint{x + w, y + along * h, s};
    if (edge == "bottom") return HomePoint{x + along * w, y + h, s};
    return HomePoint{x + along * w, y, s};
}

double Companion::size() {
    if (!window_exists()) return kSide;
    auto info = window_info(kLabel);
    return info && info->scale > 0 ? kSide * info->scale : kSide;
}

std::vector<MonitorRect> Companion::monitor_rects() {
    std::vector<MonitorRect> out;
    auto monitors = app_.desktop.monitors();
    if (!monitors) return out;
    for (const platform::Monitor& m : *monitors)
        out.push_back({double(m.x), double(m.y), double(m.width), double(m.height),
                       double(m.work_x), double(m.work_y), double(m.work_width),
                       double(m.work_height), m.scale});
    return out;
}

void Companion::save_spot(double x, double y) {
    if (!app_.settings) return;
    auto change = app_.settings->change([x, y](settings::Settings& s) {
        s.desktopTovel.onDesktop = true;
        s.desktopTovel.spot = settings::DesktopSpot{x, y, "screen"};
    });
    (void)app_.settings->save(change, nullptr);  // logs a failed write; no event
}

void Companion::clear_on_desktop() {
    if (!app_.settings) return;
    auto change =
        app_.settings->change([](settings::Settings& s) { s.desktopTovel.onDesktop = false; });
    (void)app_.settings->save(change, nullptr);
}

void Companion::set_asleep(bool asleep) {
    bool old = false;
    {
        std::lock_guard lock(mutex_);
        old = std::exchange(state_.asleep, asleep);
    }
    if (old != asleep) place();
}

Json Companion::info() {
    const bool on = app_.settings && app_.settings->read([](const settings::Settings& s) {
        return s.desktopTovel.onDesktop;
    });
    Json out = Json::object();
    out["mode"] = mode_text(mode_);
    out["onDesktop"] = on && mode_ != DesktopMode::off;
    return out;
}

void Companion::fly(double x, double y, Easing easing, int duration_ms,
                    std::function<void(bool)> done) {
    const std::uint64_t number = ++generation_;
    double sx = 0, sy = 0;
    {
        std::lock_guard lock(mutex_);
        sx = state_.x;
        sy = state_.y;
    }
    {
        std::lock_guard lock(flights_mutex_);
        if (flights_ended_) return done(false);
        ++flights_;
    }
    auto self = shared_from_this();
    auto body = [self, number, sx, sy, x, y, easing, duration_ms, done] {
        const int steps = flight_steps(duration_ms);
        bool whole = true;
        for (int i = 1; i <= steps && whole; ++i) {
            if (self->generation_.load() != number) {
                whole = false;
                break;
            }
            const double e = easing(double(i) / steps);
            self->move(sx + (x - sx) * e, sy + (y - sy) * e);
            self->pause(kStep);
        }
        done(whole && self->generation_.load() == number);
        std::lock_guard lock(self->flights_mutex_);
        --self->flights_;
        self->flights_done_.notify_all();
    };
    auto thread = core::start_named_thread("desktop-move", std::move(body));
    if (!thread) {
        {
            std::lock_guard lock(flights_mutex_);
            --flights_;
        }
        return done(false);  // logged by the starter
    }
    thread->detach();
}

void Companion::end_flights(std::chrono::milliseconds within) {
    std::unique_lock lock(flights_mutex_);
    flights_ended_ = true;
    ++generation_;
    flights_done_.wait_for(lock, within, [this] { return flights_ == 0; });
}

namespace {
void emit_desktop_flight(shell::Shell& shell, std::string_view text) {
    (void)shell.emit_to(kLabel, "desktop-flight", Json(text));
}
}  // namespace

void Companion::fly_out(std::function<void(bool)> done) {
    if (mode_ == DesktopMode::off || !window_exists()) return done(false);
    const std::vector<MonitorRect> monitors = monitor_rects();
    std::optional<settings::DesktopSpot> spot;
    if (app_.settings)
        spot = app_.settings->read([](const settings::Settings& s) { return s.desktopTovel.spot; });

    std::optional<std::pair<double, double>> target;
    if (spot && spot->space == "screen") {
        for (const MonitorRect& m : monitors) {
            const double cx = spot->x + kSide / 2 * m.scale, cy = spot->y + kSide / 2 * m.scale;
            if (!(m.x <= cx && cx < m.x + m.width && m.y <= cy && cy < m.y + m.height)) continue;
            const double in = kMargin * m.scale, side = kSide * m.scale;
            target = {limit(spot->x, m.work_x + in, m.work_x + m.work_width - side - in),
                      limit(spot->y, m.work_y + in, m.work_y + m.work_height - side - in)};
            break;
        }
    } else if (auto h = home_point()) {
        if (auto m = monitor_for_point(h->x, h->y + 1, monitors)) {
            const double corner = (kSide + kMargin) * m->scale;
            target = {m->work_x + m->work_width - corner, m->work_y + m->work_height - corner};
        }
    }
    if (!target) {
        core::write_log("desktop Tovel: his spot is on a display that is gone — he stays home");
        clear_on_desktop();
        return done(false);
    }
    auto h = home_point();
    if (!h) return done(false);
    {
        std::lock_guard lock(mutex_);
        state_.arrived = state_.asleep = false;
        state_.grab = GrabSource::none;
    }
    show_at(h->x - kSide / 2 * h->scale, h->y);
    emit_desktop_flight(app_.shell, "out");
    auto self = shared_from_this();
    const auto [tx, ty] = *target;
    fly(tx, ty, ease_in_out_cubic, kFlightMs, [self, tx, ty, done](bool ok) {
        if (ok) {
            {
                std::lock_guard lock(self->mutex_);
                self->state_.arrived = true;
            }
            self->place();
            self->save_spot(tx, ty);
        }
        done(ok);
    });
}

void Companion::fly_home(bool forget, std::function<void(bool)> done) {
    bool visible = false;
    {
        std::lock_guard lock(mutex_);
        visible = state_.visible;
    }
    if (!visible) {
        if (forget) clear_on_desktop();
        return done(true);
    }
    {
        std::lock_guard lock(mutex_);
        state_.arrived = state_.asleep = false;
        state_.grab = GrabSource::none;
    }
    place();
    emit_desktop_flight(app_.shell, "home");
    auto self = shared_from_this();
    auto finish = [self, forget, done](bool ok) {
        if (forget) self->clear_on_desktop();
        done(ok);
    };
    auto h = home_point();
    if (!h) {
        park();
        return finish(true);
    }
    fly(h->x - kSide / 2 * h->scale, h->y, ease_in_out_cubic, kFlightMs, [self, finish](bool ok) {
        if (ok) self->park();
        finish(ok);
    });
}

Json Companion::drag_begin() {
    double x = 0, y = 0;
    {
        std::lock_guard lock(mutex_);
        if (!state_.arrived || state_.grab != GrabSource::none) return nullptr;
        x = state_.x;
        y = state_.y;
    }
    ++generation_;  // a settle flight stops here
    if (!window_exists()) return nullptr;
    auto cursor = app_.desktop.cursor_pos();
    auto info = window_info(kLabel);
    if (!cursor || !info) return nullptr;
    {
        std::lock_guard lock(mutex_);
        state_.grab_offset_x = cursor->x - info->x;
        state_.grab_offset_y = cursor->y - info->y;
        state_.grab = GrabSource::desktop;
    }
    place();
    auto number = [](double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); };
    return Json::array({number(x), number(y)});
}

bool Companion::pick_up() {
    if (mode_ == DesktopMode::off || !window_exists()) return false;
    {
        std::lock_guard lock(mutex_);
        if (state_.visible) return false;
    }
    const double s = size();
    auto cursor = app_.desktop.cursor_pos();
    if (!cursor) return false;
    ++generation_;
    {
        std::lock_guard lock(mutex_);
        state_.grab_offset_x = state_.grab_offset_y = s / 2;
        state_.grab = GrabSource::island;
    }
    show_at(cursor->x - s / 2, cursor->y - s / 2);
    return true;
}

void Companion::drop(double x, double y, GrabSource from) {
    const double s = size();
    const double cx = x + s / 2, cy = y + s / 2;
    const auto h = home_point();
    const bool near = h && h->x - 360 * h->scale <= cx && cx < h->x + 360 * h->scale &&
                      h->y <= cy && cy < h->y + 320 * h->scale;
    {
        std::lock_guard lock(mutex_);
        state_.grab = GrabSource::none;
        state_.arrived = !near;
    }
    shell::Shell& shell = app_.shell;
    auto announce = [&shell, from, near] {
        Json payload = Json::object();
        payload["from"] = grab_text(from);
        payload["home"] = near;
        (void)shell.emit_to(island::kIslandLabel, "desktop-tovel-dropped", payload);
    };
    if (near) {
        if (from == GrabSource::island)
            park();
        else
            place();  // stranded beside the island until a fly-home
        return announce();
    }
    double tx = x, ty = y;
    const std::vector<MonitorRect> monitors = monitor_rects();
    if (!monitors.empty()) {
        const double q = kSide / 2 * monitors.front().scale;
        const MonitorRect m = *monitor_for_point(x + q, y + q, monitors);
        const double in = kMargin * m.scale, side = kSide * m.scale;
        tx = limit(x, m.work_x + in, m.work_x + m.work_width - side - in);
        ty = limit(y, m.work_y + in, m.work_y + m.work_height - side - in);
    }
    place();
    auto self = shared_from_this();
    if (!(tx == x && ty == y)) {
        fly(tx, ty, ease_out_back, kSettleMs, [self, tx, ty, announce](bool) {
            self->save_spot(tx, ty);
            announce();
        });
        return;
    }
    save_spot(tx, ty);
    announce();
}

void Companion::poll_tick(PollMemory& memory) {
    if (!window_exists()) return;
    auto cursor = app_.desktop.cursor_pos();
    if (!cursor) return;
    CompanionState s = state();
    if (s.grab == GrabSource::none) {
        if (!s.arrived) return;
        auto info = window_info(kLabel);
        if (!info) return;
        const double scale = info->scale > 0 ? info->scale : 1;
        const double lx = (cursor->x - info->x) / scale, ly = (cursor->y - info->y) / scale;
        const bool outside = !on_mascot(lx, ly);
        std::optional<std::uint64_t> decision;
        {
            std::lock_guard lock(mutex_);
            const InputMode want = outside ? InputMode::ignores : InputMode::takes_input;
            if (state_.click_through != want) {
                state_.click_through = want;
                decision = ++input_decision_;
            }
        }
        if (decision) apply_input(outside, *decision);
        if (std::abs(lx - memory.last_x) >= 1 || std::abs(ly - memory.last_y) >= 1) {
            (void)app_.shell.emit("desktop-cursor", Json{{"x", lx}, {"y", ly}});
            memory.last_x = lx;
            memory.last_y = ly;
        }
        return;
    }
    const double px = cursor->x - s.grab_offset_x, py = cursor->y - s.grab_offset_y;
    if (app_.desktop.left_button_down()) {
        if (px != s.x || py != s.y) move(px, py);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        state_.grab = GrabSource::none;
    }
    auto self = shared_from_this();
    auto task = [self, px, py, from = s.grab] { self->drop(px, py, from); };
    if (app_.post_task)
        app_.post_task(std::move(task));
    else
        task();
}

void Companion::run_poll(island::Pacer& pacer) {
    while (island::wait_poll_gate(gate_, pacer)) {
        PollMemory memory;
        while (island::poll_gate_open(gate_)) {
            if (!pacer.sleep_for(kStep)) return;
            poll_tick(memory);
        }
    }
}

std::expected<void, std::string> emit_bool_to(shell::Shell& shell, std::string_view label,
                                              std::string_view event, bool value) {
    return shell.emit_to(label, event, Json(value));
}

std::expected<void, std::string> emit_bool(shell::Shell& shell, std::string_view event,
                                           bool value) {
    return shell.emit(event, Json(value));
}

std::vector<core::CommandSpec> command_rows(std::shared_ptr<Companion> companion) {
    using core::arg;
    using core::Invocation;
    using core::Responder;
    using core::Runs;
    std::vector<core::CommandSpec> rows;
    rows.push_back({"desktop_tovel_set_asleep", Runs::main,
                    [companion](const Invocation& inv, Responder answer) {
                        auto asleep = arg<bool>(inv, "asleep");
                        if (!asleep) return answer(std::unexpected(asleep.error()));
                        companion->set_asleep(*asleep);
                        answer(nullptr);
                    }});
    rows.push_back(
        {"desktop_tovel_info", Runs::main,
         [companion](const Invocation&, Responder answer) { answer(companion->info()); }});
    rows.push_back(
        {"desktop_tovel_fly_out", Runs::task, [companion](const Invocation&, Responder answer) {
             companion->fly_out([answer](bool ok) { answer(Json(ok)); });
         }});
    rows.push_back({"desktop_tovel_fly_home", Runs::task,
                    [companion](const Invocation& inv, Responder answer) {
                        auto forget = arg<bool>(inv, "forget");
                        if (!forget) return answer(std::unexpected(forget.error()));
                        companion->fly_home(*forget, [answer](bool ok) { answer(Json(ok)); });
                    }});
    rows.push_back(
        {"desktop_tovel_drag_begin", Runs::task,
         [companion](const Invocation&, Responder answer) { answer(companion->drag_begin()); }});
    // The point of a pick-up, like every point of the four that follow, is
    // read and not used: the poll thread follows the cursor itself.
    auto with_point = [](std::string_view name, std::function<Json()> act) {
        return core::CommandSpec{std::string(name), Runs::task,
                                 [name, act](const Invocation& inv, Responder answer) {
                                     auto x = arg<double>(inv, "x");
                                     if (!x) return answer(std::unexpected(x.error()));
                                     auto y = arg<double>(inv, "y");
                                     if (!y) return answer(std::unexpected(y.error()));
                                     answer(act());
                                 }};
    };
    rows.push_back(
        with_point("desktop_tovel_pick_up", [companion] { return Json(companion->pick_up()); }));
    for (std::string_view name : {"desktop_tovel_drag_move", "desktop_tovel_drag_end",
                                  "desktop_tovel_carry", "desktop_tovel_carry_end"})
        rows.push_back(with_point(name, [] { return Json(nullptr); }));
    return rows;
}

shell::WindowSpec window_spec() {
    shell::WindowSpec spec =
        island::with_browser_args(island::window_builder(kLabel, "tovel.html"));
    spec.title = "Tovel";
    spec.width = spec.height = static_cast<int>(kSide);
    spec.x = spec.y = static_cast<int>(kParked);
    spec.visible = true;
    spec.transparent = spec.transparent_page = true;
    spec.decorations = false;
    spec.shadow = false;
    spec.always_on_top = true;
    spec.resizable = false;
    spec.buttons = false;
    spec.focus = false;
    spec.focusable = false;
    spec.all_workspaces = true;
    spec.skip_taskbar = true;
    // The island's web process runs its page too: one of its own would cost
    // as much memory again as the island's for a page that mostly waits.
    spec.share_process_with = std::string(island::kIslandLabel);
    return spec;
}

}  // namespace tovel::companion
