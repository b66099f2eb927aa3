#pragma once
// The capture system behind the glass look's fast path: one capture of one
// monitor that says when the screen changed and where (frames with their
// dirty rectangles), and reads a region or a thumbnail of it at 1/8 of each
// side. Pixels come as B, G, R, A.
#include <algorithm>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tovel::platform {

// Left, top, right, bottom.
struct CardBox {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const CardBox&) const = default;
};

// A change of the picture: its content size, and where it changed in
// monitor coordinates (x, y, width, height); no list when it could not be
// read (the whole monitor then), or the error that broke the frame.
struct CardFrame {
    struct Dirty {
        std::int32_t x = 0, y = 0, width = 0, height = 0;
    };
    std::int32_t width = 0, height = 0;
    std::optional<std::vector<Dirty>> dirty;
    std::optional<std::string> error;
};

// One open capture of a monitor; closed when destroyed. Used by one thread
// at a time; its callbacks run on the capture's own thread.
class CardFeed {
  public:
    virtual ~CardFeed() = default;
    // The picture's size when the capture opened.
    virtual std::int32_t width() const = 0;
    virtual std::int32_t height() const = 0;
    // False when the capture cannot tell where the screen changed.
    virtual bool dirty_regions_on() const = 0;
    // The frames that arrived since the last call, oldest first.
    virtual std::vector<CardFrame> drain() = 0;
    // Follows a new picture size.
    virtual std::expected<void, std::string> recreate(std::int32_t width, std::int32_t height) = 0;
    // The region `box` (monitor coordinates) at 1/8 of each side: tw × th
    // pixels, tw = max(w >> 3, 1), th likewise.
    virtual std::expected<std::vector<std::uint8_t>, std::string> thumbnail(const CardBox& box) = 0;
    // The region `box` into `out` (w × h × 4 bytes), rows top to bottom.
    virtual std::expected<void, std::string> read(const CardBox& box,
                                                  std::span<std::uint8_t> out) = 0;
};

class CardSource {
  public:
    virtual ~CardSource() = default;
    // The monitor (screen pixels) holding the point; none off every monitor.
    virtual std::optional<CardBox> monitor_at(std::int32_t x, std::int32_t y) = 0;
    // Starts a capture of that monitor. `frame_arrived` rings for every frame
    // and `closed` when the monitor went away or the capture cannot go on.
    virtual std::expected<std::unique_ptr<CardFeed>, std::string> open(
        const CardBox& monitor, std::function<void()> frame_arrived,
        std::function<void()> closed) = 0;
};

class ScreenCapture;

// The capture system of the X display named by `display` (empty: DISPLAY):
// the damage the server reports, thumbnails made on the server, and the
// regions read through `screen` (which leaves the program's marked windows
// out). It needs a compositing manager.
std::unique_ptr<CardSource> system_card_source(std::string display, ScreenCapture& screen);

inline std::uint32_t thumb_side(std::uint32_t side) {
    return std::max<std::uint32_t>(side >> 3, 1);
}

// The 1/8 thumbnail of w × h pixels computed on the CPU: each thumbnail pixel
// the mean of its 8 × 8 block (of what lies inside where a side is short).
inline std::vector<std::uint8_t> box_thumbnail(std::span<const std::uint8_t> pixels,
                                               std::uint32_t w, std::uint32_t h) {
    const std::uint32_t tw = thumb_side(w), th = thumb_side(h);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(tw) * th * 4);
    for (std::uint32_t ty = 0; ty < th; ++ty)
        for (std::uint32_t tx = 0; tx < tw; ++tx) {
            std::uint32_t sum[4] = {0, 0, 0, 0}, n = 0;
            for (std::uint32_t y = ty * 8; y < std::min(h, ty * 8 + 8); ++y)
                for (std::uint32_t x = tx * 8; x < std::min(w, tx * 8 + 8); ++x, ++n)
                    for (int c = 0; c < 4; ++c)
                        sum[c] += pixels[(static_cast<std::size_t>(y) * w + x) * 4 + c];
            for (int c = 0; c < 4; ++c)
                out[(static_cast<std::size_t>(ty) * tw + tx) * 4 + c] =
                    static_cast<std::uint8_t>(n ? (sum[c] + n / 2) / n : 0);
        }
    return out;
}

}  // namespace tovel::platform
