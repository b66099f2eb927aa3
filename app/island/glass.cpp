#include "island/glass.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "core/dispatch.h"
#include "core/log.h"
#include "island/window_state.h"

namespace tovel::island {

namespace {

std::string json_kind(const core::Json& v) {
    if (v.is_null()) return "null";
    if (v.is_boolean()) return "boolean";
    if (v.is_string()) return "string";
    if (v.is_array()) return "sequence";
    if (v.is_object()) return "map";
    return "number";
}

std::expected<double, std::string> number(const core::Json& v) {
    if (!v.is_number()) return std::unexpected("invalid type: " + json_kind(v) + ", expected a number");
    return v.get<double>();
}

template <std::size_t N>
std::expected<std::array<double, N>, std::string> numbers(const core::Json& v) {
    if (!v.is_array()) return std::unexpected("invalid type: " + json_kind(v) + ", expected an array of length " +
                                              std::to_string(N));
    if (v.size() != N)
        return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected an array of length " +
                               std::to_string(N));
    std::array<double, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        auto n = number(v[i]);
        if (!n) return std::unexpected(n.error());
        out[i] = *n;
    }
    return out;
}

std::string hresult_text(platform::HResult status) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", static_cast<unsigned>(status));
    return buf;
}

void name_this_thread(const std::string& name) {
    // The OS keeps 15 characters; "glass-N" fits whole.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace

std::expected<GlassShape, std::string> read_glass_shape(const core::Json& value,
                                                        const core::DuplicateKeySet* duplicates) {
    GlassShape s;
    // The five fields in their order, then the optional two.
    const core::Json* fields[7] = {};
    static constexpr const char* kNames[7] = {"x", "y", "w", "h", "radii", "m", "origin"};
    if (value.is_object()) {
        for (std::size_t i = 0; i < 7; ++i) {
            if (duplicates && duplicates->contains(value, kNames[i]))
                return std::unexpected(std::string("duplicate field `") + kNames[i] + "`");
            auto it = value.find(kNames[i]);
            if (it != value.end()) fields[i] = &*it;
            else if (i < 5) return std::unexpected(std::string("missing field `") + kNames[i] + "`");
        }
    } else if (value.is_array()) {
        if (value.size() < 5 || value.size() > 7)
            return std::unexpected("invalid length " + std::to_string(value.size()) +
                                   ", expected an array of 5 to 7 elements");
        for (std::size_t i = 0; i < value.size(); ++i) fields[i] = &value[i];
    } else {
        return std::unexpected("invalid type: " + json_kind(value) + ", expected a glass shape");
    }
    double* scalars[4] = {&s.x, &s.y, &s.w, &s.h};
    for (std::size_t i = 0; i < 4; ++i) {
        auto n = number(*fields[i]);
        if (!n) return std::unexpected(n.error() + " for `" + kNames[i] + "`");
        *scalars[i] = *n;
    }
    auto radii = numbers<4>(*fields[4]);
    if (!radii) return std::unexpected(radii.error() + " for `radii`");
    s.radii = *radii;
    if (fields[5]) {
        auto m = numbers<6>(*fields[5]);
        if (!m) return std::unexpected(m.error() + " for `m`");
        s.m = *m;
    }
    if (fields[6]) {
        auto origin = numbers<2>(*fields[6]);
        if (!origin) return std::unexpected(origin.error() + " for `origin`");
        s.origin = *origin;
    }
    return s;
}

std::expected<std::vector<GlassShape>, std::string> read_glass_shapes(const core::Json& value,
                                                                      const core::DuplicateKeySet* duplicates) {
    if (!value.is_array()) return std::unexpected("invalid type: " + json_kind(value) + ", expected a sequence");
    std::vector<GlassShape> out;
    out.reserve(value.size());
    for (const auto& item : value) {
        auto shape = read_glass_shape(item, duplicates);
        if (!shape) return std::unexpected(shape.error());
        out.push_back(*shape);
    }
    return out;
}

core::Json to_json(const GlassShape& s) {
    return core::Json{{"x", s.x}, {"y", s.y}, {"w", s.w}, {"h", s.h}, {"radii", s.radii}, {"m", s.m},
                      {"origin", s.origin}};
}

std::optional<std::string> glass_shape_refusal(const GlassShape& s, double span) {
    auto text = [](double v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%g", v);
        return std::string(buf);
    };
    auto check = [&](const char* name, double v, double bound) -> std::optional<std::string> {
        if (!std::isfinite(v)) return "`" + std::string(name) + "` is not a finite number";
        if (std::abs(v) > bound)
            return "`" + std::string(name) + "` " + text(v) + " lies beyond " + text(bound);
        return std::nullopt;
    };
    const std::pair<const char*, double> places[] = {
        {"x", s.x}, {"y", s.y}, {"w", s.w}, {"h", s.h}};
    for (const auto& [name, v] : places)
        if (auto refused = check(name, v, span)) return refused;
    for (double r : s.radii)
        if (auto refused = check("radii", r, span)) return refused;
    for (std::size_t i = 0; i < s.m.size(); ++i)
        if (auto refused = check("m", s.m[i], i < 4 ? kGlassMaxScale : span)) return refused;
    for (double o : s.origin)
        if (auto refused = check("origin", o, span)) return refused;
    return std::nullopt;
}

double glass_span(std::span<const shell::Monitor> monitors) {
    double span = 0;
    for (const auto& m : monitors) {
        const double scale = m.scale > 0 ? m.scale : 1;
        span = std::max(span, std::max(m.width, m.height) / scale);
    }
    return span > 0 ? span : 16384;
}

BlurShape to_blur_shape(const GlassShape& shape, double scale) {
    const auto [tl, tr, br, bl] = shape.radii;
    double w = shape.w, h = shape.h;
    // The geometry has one radius for its four corners.
    double r = std::max({tl, tr, br, bl});
    r = std::min(r, w / 2);
    r = std::min(r, h / 2);
    double dx = 0, dy = 0;
    if (r > 0.5) {
        // A side whose two corners are (nearly) square moves out by R, so its
        // rounding lies beyond the box and the window's edge cuts it off.
        const double half = r / 2;
        if (tl < half && tr < half) h += r, dy = -r;
        if (bl < half && br < half) h += r;
        if (tl < half && bl < half) w += r, dx = -r;
        if (tr < half && br < half) w += r;
    }
    const auto [a, b, c, d, e, f] = shape.m;
    const auto [ox, oy] = shape.origin;
    const double tx = a * (dx - ox) + c * (dy - oy) + shape.x + ox + e;
    const double ty = b * (dx - ox) + d * (dy - oy) + shape.y + oy + f;
    const double s = scale;
    return BlurShape{{float(a * s), float(b * s), float(c * s), float(d * s), float(tx * s), float(ty * s),
                      float(w), float(h), float(r)}};
}

Glass::Glass(platform::Backdrops& backdrops, Options options) : backdrops_(backdrops), options_(options) {
    for (std::size_t i = 0; i < slots_.size(); ++i) slots_[i].number = i;
}

Glass::~Glass() {
    for (Slot& s : slots_) {
        std::shared_ptr<platform::BackdropQueue> queue;
        {
            std::lock_guard lock(s.mutex);
            if (s.starting) {
                // A set-up under way finishes first, so its loop can be ended.
                if (s.starting->wait_for(std::chrono::seconds(30)) == std::future_status::ready) {
                    if (auto started = s.starting->get()) s.queue = started->queue;
                } else {
                    core::write_log("glass: glass-" + std::to_string(s.number) + " never finished starting");
                    s.thread.detach();
                }
                s.starting.reset();
            }
            queue = s.queue;
        }
        if (queue) queue->quit();
        if (s.thread.joinable()) s.thread.join();
    }
}

bool Glass::start_thread(Slot& s) {
    std::promise<std::optional<Started>> started;
    auto future = started.get_future();
    try {
        s.thread = std::thread([this, &s, p = std::move(started)]() mutable { thread_body(s, std::move(p)); });
    } catch (const std::system_error&) {
        return false;  // nothing is logged: the caller hears false
    }
    s.starting = std::move(future);
    return true;
}

void Glass::thread_body(Slot& s, std::promise<std::optional<Started>> started) {
    name_this_thread("glass-" + std::to_string(s.number));
    auto loop = backdrops_.create(s.number, [this, &s] { on_timer(s); });
    if (!loop) {
        core::write_log("glass: blur window unavailable " + hresult_text(loop.error()));
        started.set_value(std::nullopt);
        return;
    }
    s.backdrop = &(*loop)->window();
    s.state = ThreadState{};
    started.set_value(Started{(*loop)->queue(), s.backdrop->handle()});
    (*loop)->run();
    s.backdrop = nullptr;
}

// Under the slot's mutex. A first request waits a bounded time for the thread;
// while it is still starting, requests answer false at once, and once it has
// reported, the next request takes its queue (or, after a failure, tries again).
bool Glass::ensure_thread(Slot& s) {
    if (s.queue) return true;
    auto adopt = [this, &s]() {
        auto started = s.starting->get();
        s.starting.reset();
        if (!started) {
            if (s.thread.joinable()) s.thread.join();
            return false;
        }
        s.queue = started->queue;
        s.window = started->window;
        // A glass window made after the windows went out of captures goes out with them.
        if (excluded_.load()) (void)backdrops_.set_capture_excluded(s.window, true);
        return true;
    };
    if (s.starting) {
        if (s.starting->wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
        if (adopt()) return true;
    }
    if (!start_thread(s)) return false;
    if (s.starting->wait_for(options_.start_bound) != std::future_status::ready) {
        core::write_log("glass: glass-" + std::to_string(s.number) + " did not start within " +
                        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(options_.start_bound).count()) +
                        " ms");
        return false;
    }
    return adopt();
}

bool Glass::apply_glass_shapes(std::size_t slot, const GlassOwner& owner, std::span<const GlassShape> shapes) {
    if (owner.handle == 0 || slot >= slots_.size()) return false;
    Slot& s = slots_[slot];
    std::shared_ptr<platform::BackdropQueue> queue;
    {
        std::lock_guard lock(s.mutex);
        if (!ensure_thread(s)) return false;
        queue = s.queue;
    }
    s.owner.store(owner.handle);
    std::vector<BlurShape> converted;
    converted.reserve(shapes.size());
    for (const GlassShape& shape : shapes) converted.push_back(to_blur_shape(shape, owner.scale));
    {
        std::lock_guard lock(s.pending_mutex);
        s.pending = Pending{std::move(converted), owner.x, owner.y, owner.width, owner.height, owner.handle};
    }
    // Requests between two jobs make one job, which takes the latest list.
    if (!s.job.exchange(true)) {
        if (!queue->try_enqueue([this, &s] { run_job(s); })) {
            s.job.store(false);
            return false;
        }
    }
    return true;
}

void Glass::run_job(Slot& s) {
    s.job.store(false);  // first, so a request arriving now queues a job of its own
    Pending p;
    {
        std::lock_guard lock(s.pending_mutex);
        p = s.pending;
    }
    if (!p.shapes || !s.backdrop) return;
    ThreadState& st = s.state;
    platform::BackdropWindow& w = *s.backdrop;
    const std::vector<BlurShape>& shapes = *p.shapes;
    const bool same_place = p.owner == st.owner && p.x == st.x && p.y == st.y && p.width == st.width &&
                            p.height == st.height;
    if (same_place && shapes == st.last) return;
    if (shapes.empty()) {
        w.stop_timer();
        w.hide();
        st.last.clear();
        st.x = p.x, st.y = p.y, st.width = p.width, st.height = p.height, st.owner = p.owner;
        return;
    }
    // The pool grows to the list and never shrinks; a failed call ends the job
    // with what was made so far kept and the last list as it was.
    while (st.pool < shapes.size()) {
        if (!w.add_visual()) return;
        ++st.pool;
    }
    for (std::size_t i = 0; i < st.pool; ++i) {
        platform::SpriteVisual v;
        if (i < shapes.size()) {
            const auto& b = shapes[i].v;
            v.visible = true;
            v.width = b[6], v.height = b[7];
            v.transform = platform::kIdentity4x4;
            v.transform[0] = b[0], v.transform[1] = b[1];
            v.transform[4] = b[2], v.transform[5] = b[3];
            v.transform[12] = b[4], v.transform[13] = b[5];
            v.clip_width = b[6], v.clip_height = b[7];
            v.clip_radius = b[8];
        }
        if (!w.update_visual(i, v)) return;
    }
    if (!same_place || st.last.empty()) {
        (void)w.show_below(p.owner, p.x, p.y, p.width, p.height);
        w.start_timer(kGlassOwnerCheck);
    }
    st.last = shapes;
    st.x = p.x, st.y = p.y, st.width = p.width, st.height = p.height, st.owner = p.owner;
}

void Glass::forget(Slot& s) {
    s.state.last.clear();
    s.state.x = s.state.y = 0;
    s.state.width = s.state.height = 0;
    s.state.owner = 0;
}

void Glass::on_timer(Slot& s) {
    if (!s.backdrop) return;
    const platform::WindowHandle owner = s.owner.load();
    if (owner != 0 && s.backdrop->owner_shown(owner)) return;
    s.backdrop->stop_timer();
    s.backdrop->hide();
    forget(s);  // so the next request shows the window again
}

void Glass::hide_glass_windows() {
    for (Slot& s : slots_) {
        std::unique_lock lock(s.mutex, std::try_to_lock);
        if (!lock.owns_lock() || !s.queue) continue;
        {
            std::lock_guard pending(s.pending_mutex);
            s.pending = Pending{std::vector<BlurShape>{}, 0, 0, 0, 0, 0};
        }
        // Not a job: the window only hides. It also forgets what it showed, or
        // the same list sent again would find nothing changed and stay hidden.
        (void)s.queue->try_enqueue([this, &s] {
            if (!s.backdrop) return;
            s.backdrop->stop_timer();
            s.backdrop->hide();
            forget(s);
        });
    }
}

void Glass::set_capture_excluded(std::optional<platform::WindowHandle> window, bool on) {
    excluded_ = on;
    if (window && *window != 0) (void)backdrops_.set_capture_excluded(*window, on);
    for (Slot& s : slots_) {
        std::unique_lock lock(s.mutex, std::try_to_lock);
        if (!lock.owns_lock() || !s.queue || s.window == 0) continue;
        (void)backdrops_.set_capture_excluded(s.window, on);
    }
}

GlassStackSlot Glass::stack_slot(std::size_t slot) {
    Slot& s = slots_.at(slot);
    return GlassStackSlot{&s.owner, &s.mutex, [&s] { return s.queue ? s.window : platform::WindowHandle{0}; }};
}

std::optional<GlassOwner> glass_owner(shell::Shell& shell, std::string_view label) {
    auto handle = window_hwnd(shell, label);
    if (!handle) return std::nullopt;
    GlassOwner owner;
    owner.handle = *handle;
    if (auto inner = shell.inner_rect(label)) {
        owner.x = inner->x, owner.y = inner->y;
        owner.width = static_cast<std::uint32_t>(std::max(0, inner->width));
        owner.height = static_cast<std::uint32_t>(std::max(0, inner->height));
    }
    if (auto info = shell.window_info(label); info && info->scale > 0) owner.scale = info->scale;
    return owner;
}

std::vector<core::CommandSpec> glass_command_rows(Glass& glass, shell::Shell& shell) {
    std::vector<core::CommandSpec> rows;
    rows.push_back({"set_glass_under", core::Runs::main, [&glass, &shell](const core::Invocation& inv,
                                                                             core::Responder answer) {
                        auto arg = core::arg<core::Json>(inv, "shapes");
                        if (!arg) return answer(std::unexpected(arg.error()));
                        auto shapes = read_glass_shapes(*arg);
                        if (!shapes) return answer(std::unexpected(core::invalid_arg_error(inv.command, "shapes", shapes.error())));
                        // A shape far beyond the monitors would keep the glass thread busy.
                        const double span = glass_span(shell.monitors());
                        for (std::size_t i = 0; i < shapes->size(); ++i) {
                            if (auto refused = glass_shape_refusal((*shapes)[i], span))
                                return answer(std::unexpected(core::invalid_arg_error(
                                    inv.command, "shapes",
                                    "shape " + std::to_string(i) + ": " + *refused)));
                        }
                        if (!shell.has_window(kIslandLabel)) return answer(false);
                        // The settings window holds the island's backdrop; it is put back on closing.
                        if (auto settings = shell.window_info("settings"); settings && settings->visible)
                            return answer(true);
                        auto owner = glass_owner(shell, kIslandLabel);
                        answer(owner && glass.apply_glass_shapes(kIslandGlassSlot, *owner, *shapes));
                    }});
    return rows;
}

}  // namespace tovel::island
