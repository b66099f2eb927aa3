#include "glass/liquid.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "core/dispatch.h"
#include "core/text.h"
#include "island/settings_window.h"
#include "platform/capture.h"
#include "settings/store.h"
#include "shell/shell.h"

namespace tovel::liquid {

namespace {

// A switch to the direct read is logged again for a new reason only after this long.
constexpr auto kFallbackLogQuiet = std::chrono::seconds(60);

std::unexpected<std::string> unreadable() {
    return std::unexpected(core::tr(platform::kScreenUnreadable));
}

void put32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// round(v), half away from zero, saturated into 32 signed bits; NaN is 0.
std::int32_t saturate(double v) {
    if (std::isnan(v)) return 0;
    v = std::round(v);
    if (v <= std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    if (v >= std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

std::uint32_t extent(double v) {
    if (std::isnan(v)) return 1;
    v = std::round(v);
    if (v < 1) return 1;
    if (v >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(v);
}

std::int32_t wrapping_add(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// A rectangle value from the page: a number, or null for a value that was not
// one (the page's JSON turns NaN into null).
std::expected<double, std::string> page_number(const core::Invocation& inv, std::string_view key) {
    const core::Json* v = core::detail::find_arg(inv, key);
    if (v && v->is_null()) return std::numeric_limits<double>::quiet_NaN();
    return core::arg<double>(inv, key);
}

}  // namespace

std::atomic<bool>& settings_glass_fallback() {
    static std::atomic<bool> flag{false};
    return flag;
}

std::atomic<bool>& screenshot_under_way() {
    static std::atomic<bool> flag{false};
    return flag;
}

std::vector<core::CommandSpec> command_rows(island::SettingsWindow& window, settings::SettingsStore& settings) {
    std::vector<core::CommandSpec> rows;
    rows.push_back({"liquid_settings_fallback", core::Runs::main,
                    [&window, &settings](const core::Invocation& inv, core::Responder answer) {
                        auto on = core::arg<bool>(inv, "on");
                        if (!on) return answer(std::unexpected(on.error()));
                        settings_glass_fallback() = *on;
                        window.style_settings_window(settings.snapshot());
                        answer(nullptr);
                    }});
    return rows;
}

std::vector<std::uint8_t> glass_frame(std::uint32_t w, std::uint32_t h, std::int32_t x,
                                      std::int32_t y, std::uint32_t flags,
                                      std::span<const std::uint8_t> pixels) {
    std::vector<std::uint8_t> out(kGlassHeader + pixels.size());
    put32(out.data(), w);
    put32(out.data() + 4, h);
    put32(out.data() + 8, static_cast<std::uint32_t>(x));
    put32(out.data() + 12, static_cast<std::uint32_t>(y));
    put32(out.data() + 16, flags);
    if (!pixels.empty()) std::memcpy(out.data() + kGlassHeader, pixels.data(), pixels.size());
    return out;
}

ScreenRect page_rect_to_screen(double x, double y, double w, double h, double scale,
                               std::int32_t origin_x, std::int32_t origin_y) {
    return {wrapping_add(saturate(x * scale), origin_x),
            wrapping_add(saturate(y * scale), origin_y), extent(w * scale), extent(h * scale)};
}

std::expected<std::vector<std::uint8_t>, std::string> FrameGrab::grab_glass_frame(
    std::string_view label, std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h,
    bool fresh) {
    if (parts_.screenshot && parts_.screenshot->load()) return std::vector<std::uint8_t>{1};
    // The size comes from the page: nothing larger than the whole screen is
    // read or allocated.
    auto screen = parts_.screen.virtual_screen();
    if (!screen) return unreadable();
    const std::uint64_t area =
        static_cast<std::uint64_t>(std::max(0LL, 0LL + screen->right - screen->left)) *
        static_cast<std::uint64_t>(std::max(0LL, 0LL + screen->bottom - screen->top));
    if (static_cast<std::uint64_t>(w) * h > area) return unreadable();

    CardReply card = parts_.card.capture_card_frame(label, x, y, w, h, fresh);
    if (card) {
        {
            std::lock_guard lock(way_mutex_);
            way_ = "card";
            reason_.clear();
        }
        if (!*card) return std::vector<std::uint8_t>{1};
        if (same_as_last_reply(label, **card, fresh)) return std::vector<std::uint8_t>{};
        return std::move(**card);
    }

    const std::string& why = card.error();
    {
        std::lock_guard way_lock(way_mutex_);
        std::lock_guard log_lock(log_mutex_);
        const auto now = parts_.now();
        const bool log = why != kNoFrameYet &&
                         (way_ != "bitblt" ||
                          (why != reason_ &&
                           (!last_fallback_log_ || now - *last_fallback_log_ > kFallbackLogQuiet)));
        if (log) {
            if (parts_.log)
                parts_.log("liquid glass: BitBlt instead of the graphics card (" + why + ")");
            last_fallback_log_ = now;
        }
        way_ = "bitblt";
        reason_ = why;
    }
    // w and h fit: their product is at most the screen's area.
    auto pixels = parts_.screen.grab_screen_rect(x, y, static_cast<int>(w), static_cast<int>(h));
    if (!pixels) return std::unexpected(core::tr(pixels.error()));
    if (pixels->rgba.size() != static_cast<std::size_t>(w) * h * 4) return unreadable();
    std::vector<std::uint8_t> frame = glass_frame(w, h, x, y, 0, pixels->rgba);
    if (same_as_last_reply(label, frame, fresh)) return std::vector<std::uint8_t>{};
    return frame;
}

bool FrameGrab::same_as_last_reply(std::string_view label, std::span<const std::uint8_t> bytes,
                                   bool fresh) {
    std::lock_guard lock(replies_mutex_);
    auto it = last_replies_.find(label);
    if (!fresh && it != last_replies_.end() && std::ranges::equal(it->second, bytes)) return true;
    if (it == last_replies_.end())
        last_replies_.emplace(std::string(label),
                              std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    else
        it->second.assign(bytes.begin(), bytes.end());
    return false;
}

void FrameGrab::note_grab_time(std::chrono::nanoseconds taken) {
    std::lock_guard lock(stats_mutex_);
    const double t = std::chrono::duration<double>(taken).count();
    avg_ms_ = avg_ms_ == 0 ? t * 1000 : t * 200 + avg_ms_ * 0.8;
}

std::string FrameGrab::way() const {
    std::lock_guard lock(way_mutex_);
    return way_;
}

core::Json FrameGrab::capture_way() const {
    std::lock_guard way_lock(way_mutex_);
    const std::uint64_t frames = parts_.card.frames_taken();
    core::Json out = core::Json::array({way_, reason_});
    std::lock_guard stats_lock(stats_mutex_);
    // Shortest form: a whole number of milliseconds (the 0 before any grab) has no fraction.
    if (std::isfinite(avg_ms_) && avg_ms_ == std::trunc(avg_ms_) &&
        std::abs(avg_ms_) < 9007199254740992.0)
        out.push_back(static_cast<std::int64_t>(avg_ms_));
    else if (std::isfinite(avg_ms_))
        out.push_back(avg_ms_);
    else
        out.push_back(nullptr);
    out.push_back(frames);
    return out;
}

std::vector<core::CommandSpec> grab_command_rows(FrameGrab& grab, shell::Shell& shell,
                                                 Blocking blocking) {
    std::vector<core::CommandSpec> rows;
    rows.push_back(
        {"liquid_grab", core::Runs::task,
         [&grab, &shell, blocking](const core::Invocation& inv, core::Responder answer) {
             double v[4];
             const char* keys[4] = {"x", "y", "w", "h"};
             for (int i = 0; i < 4; ++i) {
                 auto n = page_number(inv, keys[i]);
                 if (!n) return answer(std::unexpected(n.error()));
                 v[i] = *n;
             }
             auto fresh = core::arg<std::optional<bool>>(inv, "fresh");
             if (!fresh) return answer(std::unexpected(fresh.error()));
             const bool is_fresh = fresh->value_or(false);
             std::string label = inv.window_label;
             // The window's place and scale belong to the main thread; the read to the blocking
             // pool.
             const bool posted =
                 shell.run_on_main([&grab, &shell, blocking, answer, label, is_fresh, x = v[0],
                                    y = v[1], w = v[2], h = v[3]]() mutable {
                     auto inner = shell.inner_rect(label);
                     auto info = shell.window_info(label);
                     if (!inner || !info)
                         return answer(std::unexpected("shell: no window labelled " + label));
                     const ScreenRect r = page_rect_to_screen(
                         x, y, w, h, info->scale > 0 ? info->scale : 1, inner->x, inner->y);
                     blocking([&grab, answer, label, r, is_fresh] {
                         const auto start = std::chrono::steady_clock::now();
                         auto bytes = grab.grab_glass_frame(label, r.x, r.y, r.w, r.h, is_fresh);
                         if (!bytes) return answer(std::unexpected(std::move(bytes.error())));
                         if (bytes->size() > kGlassHeader)
                             grab.note_grab_time(std::chrono::steady_clock::now() - start);
                         answer(core::Json::binary(std::move(*bytes)));
                     });
                 });
             if (!posted) answer(std::unexpected(std::string("shell: the event loop has ended")));
         }});
    rows.push_back(
        {"liquid_capture_way", core::Runs::main,
         [&grab](const core::Invocation&, core::Responder answer) { answer(grab.capture_way()); }});
    return rows;
}

}  // namespace tovel::liquid
