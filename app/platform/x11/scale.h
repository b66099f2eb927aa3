#pragma once
// The scale factor of a monitor as the X server tells it, the same for the
// desktop seam and the shell's windows: what the pages see as a logical pixel.
//
// X has one scale for the whole screen where the desktop set one: the resource
// database's Xft.dpi, which desktops write for their own scale (and users in
// their X resources). Without it, each monitor's own density from the
// physical size RandR reports for it, down to the quarter steps Windows offers
// and never below 1, when that size is believable (TVs and projectors often report
// none, or a made-up one). Without either, the toolkit's own integer scale.
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>
#include <utility>

struct _XDisplay;

namespace tovel::platform::x11 {

inline constexpr double kBaseDpi = 96;

// Xft.dpi from the text of the root window's RESOURCE_MANAGER property.
inline std::optional<double> xft_dpi(std::string_view resources) {
    constexpr std::string_view kKey = "Xft.dpi:";
    for (size_t at = 0; at < resources.size();) {
        size_t end = resources.find('\n', at);
        if (end == std::string_view::npos) end = resources.size();
        std::string_view line = resources.substr(at, end - at);
        at = end + 1;
        if (!line.starts_with(kKey)) continue;
        line.remove_prefix(kKey.size());
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        double dpi = 0;
        auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), dpi);
        if (ec != std::errc() || !(dpi > 0) || !std::isfinite(dpi)) return std::nullopt;
        return dpi;
    }
    return std::nullopt;
}

// The monitor's density from its size in pixels and millimetres, when believable.
inline std::optional<double> physical_dpi(int width_px, int height_px, int width_mm,
                                          int height_mm) {
    if (width_px <= 0 || height_px <= 0 || width_mm <= 0 || height_mm <= 0) return std::nullopt;
    const double x = width_px * 25.4 / width_mm, y = height_px * 25.4 / height_mm;
    if (x < 60 || x > 600 || std::abs(x - y) > 0.1 * std::max(x, y)) return std::nullopt;
    return (x + y) / 2;
}

inline double monitor_scale(int width_px, int height_px, int width_mm, int height_mm,
                            std::optional<double> xft, double fallback) {
    if (xft) return std::max(1.0, *xft / kBaseDpi);
    // Sizes come in whole millimetres: a tenth of a step makes up for the rounding.
    if (auto dpi = physical_dpi(width_px, height_px, width_mm, height_mm))
        return std::max(1.0, std::floor(*dpi / kBaseDpi * 4 + 0.1) / 4);
    return fallback >= 1 ? fallback : 1;
}

// Xft.dpi of the display's resource database, read now.
std::optional<double> xft_dpi(_XDisplay* display);

// The scale of the RandR monitor that holds the physical point (with no point,
// or none holding it: the primary one, else the first); `fallback` without RandR.
double scale_at(_XDisplay* display, std::optional<std::pair<int, int>> point, double fallback);

}  // namespace tovel::platform::x11
