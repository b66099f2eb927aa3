#include "platform/fake/capture.h"

#include <algorithm>

namespace tovel::platform::fake {

namespace {

bool inside(const Rect& r, int x, int y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

}  // namespace

FakeCapture::FakeCapture(Rect screen, Rgba background) : screen_(screen), background_(background) {}

void FakeCapture::set_screen(Rect screen) {
    std::lock_guard lock(mutex_);
    screen_ = screen;
}

void FakeCapture::set_window(WindowHandle handle, Rect rect, Rgba colour) {
    std::lock_guard lock(mutex_);
    bool excluded = false;
    std::erase_if(windows_, [&](const Painted& p) {
        if (p.handle != handle) return false;
        excluded = p.excluded;
        return true;
    });
    windows_.push_back({handle, rect, colour, excluded});
}

void FakeCapture::set_pixel(int x, int y, Rgba colour) {
    std::lock_guard lock(mutex_);
    pixels_.push_back({{x, y}, colour});
}

void FakeCapture::set_capture_excluded(WindowHandle handle, bool on) {
    std::lock_guard lock(mutex_);
    for (Painted& p : windows_)
        if (p.handle == handle) p.excluded = on;
}

void FakeCapture::fail_grabs(int count) {
    std::lock_guard lock(mutex_);
    fail_ = count;
}

int FakeCapture::grabs() const {
    std::lock_guard lock(mutex_);
    return grabs_;
}

std::expected<Frame, std::string> FakeCapture::grab_screen_rect(int x, int y, int width,
                                                                int height) {
    std::lock_guard lock(mutex_);
    ++grabs_;
    if (width <= 0 || height <= 0) return std::unexpected(std::string(kScreenUnreadable));
    if (fail_ > 0) {
        --fail_;
        return std::unexpected(std::string(kScreenUnreadable));
    }
    Frame frame{width, height, {}};
    frame.rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (int row = 0; row < height; ++row) {
        for (int col = 0; col < width; ++col) {
            const int sx = x + col, sy = y + row;
            Rgba c = inside(screen_, sx, sy) ? background_ : Rgba{0, 0, 0, 255};
            for (const Painted& p : windows_)
                if (!p.excluded && inside(p.rect, sx, sy)) c = p.colour;
            std::copy(c.begin(), c.end(),
                      frame.rgba.begin() + (static_cast<std::ptrdiff_t>(row) * width + col) * 4);
        }
    }
    for (const auto& [at, c] : pixels_) {
        const int col = at.first - x, row = at.second - y;
        if (col < 0 || row < 0 || col >= width || row >= height) continue;
        std::copy(c.begin(), c.end(),
                  frame.rgba.begin() + (static_cast<std::ptrdiff_t>(row) * width + col) * 4);
    }
    return frame;
}

std::expected<Rect, std::string> FakeCapture::virtual_screen() {
    std::lock_guard lock(mutex_);
    return screen_;
}

}  // namespace tovel::platform::fake
