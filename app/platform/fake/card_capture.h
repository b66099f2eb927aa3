#pragma once
// A capture system for tests: monitors as boxes, frames the test delivers,
// a screen whose pixels are a function, and failures on request.
#include <array>
#include <deque>
#include <memory>

#include "platform/card_capture.h"

namespace tovel::platform::fake {

class FakeCardSource : public CardSource {
  public:
    std::vector<CardBox> monitors;
    std::optional<std::string> open_error;  // the next opens fail with it
    bool dirty_regions = true;
    // The screen's pixel (B, G, R, A) at a point in screen pixels.
    std::function<std::array<std::uint8_t, 4>(std::int32_t, std::int32_t)> pixel =
        [](std::int32_t, std::int32_t) {
            return std::array<std::uint8_t, 4>{0, 0, 0, 255};
        };
    std::optional<std::string> thumbnail_error, read_error, recreate_error;
    // A frame delivered on open, before the first drain.
    bool frame_on_open = false;

    // What happened.
    int opens = 0, closes = 0, thumbnails = 0, reads = 0;
    std::vector<std::pair<std::int32_t, std::int32_t>> recreated;

    bool is_open() const { return state_->open; }
    CardBox open_monitor() const { return state_->monitor; }
    // A frame arrives: queued for the next drain, the arrival rung.
    void arrive(CardFrame frame) {
        state_->pending.push_back(std::move(frame));
        if (state_->open && state_->frame_arrived) state_->frame_arrived();
    }
    // A frame of the monitor's size changed at (x, y, w, h) in monitor coordinates.
    void change(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
        arrive({state_->width, state_->height, std::vector<CardFrame::Dirty>{{x, y, w, h}}, {}});
    }
    void close_item() {
        if (state_->open && state_->closed) state_->closed();
    }

    std::optional<CardBox> monitor_at(std::int32_t x, std::int32_t y) override {
        for (const CardBox& m : monitors)
            if (x >= m.left && x < m.right && y >= m.top && y < m.bottom) return m;
        return std::nullopt;
    }

    std::expected<std::unique_ptr<CardFeed>, std::string> open(
        const CardBox& monitor, std::function<void()> frame_arrived,
        std::function<void()> closed) override {
        if (open_error) return std::unexpected(*open_error);
        ++opens;
        state_->open = true;
        state_->monitor = monitor;
        state_->width = monitor.right - monitor.left, state_->height = monitor.bottom - monitor.top;
        state_->pending.clear();
        state_->frame_arrived = std::move(frame_arrived);
        state_->closed = std::move(closed);
        if (frame_on_open) state_->pending.push_back({state_->width, state_->height, {}, {}});
        return std::make_unique<Feed>(*this);
    }

  private:
    struct State {
        bool open = false;
        CardBox monitor;
        std::int32_t width = 0, height = 0;
        std::deque<CardFrame> pending;
        std::function<void()> frame_arrived, closed;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();

    class Feed : public CardFeed {
      public:
        explicit Feed(FakeCardSource& source) : source_(source) {}
        ~Feed() override {
            ++source_.closes;
            source_.state_->open = false;
            source_.state_->frame_arrived = nullptr;
            source_.state_->closed = nullptr;
        }
        std::int32_t width() const override { return source_.state_->width; }
        std::int32_t height() const override { return source_.state_->height; }
        bool dirty_regions_on() const override { return source_.dirty_regions; }
        std::vector<CardFrame> drain() override {
            std::vector<CardFrame> out(source_.state_->pending.begin(),
                                       source_.state_->pending.end());
            source_.state_->pending.clear();
            return out;
        }
        std::expected<void, std::string> recreate(std::int32_t w, std::int32_t h) override {
            if (source_.recreate_error) return std::unexpected(*source_.recreate_error);
            source_.recreated.emplace_back(w, h);
            return {};
        }
        std::expected<std::vector<std::uint8_t>, std::string> thumbnail(
            const CardBox& box) override {
            ++source_.thumbnails;
            if (source_.thumbnail_error) return std::unexpected(*source_.thumbnail_error);
            const auto w = static_cast<std::uint32_t>(box.right - box.left);
            const auto h = static_cast<std::uint32_t>(box.bottom - box.top);
            std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4);
            fill(box, pixels);
            return box_thumbnail(pixels, w, h);
        }
        std::expected<void, std::string> read(const CardBox& box,
                                              std::span<std::uint8_t> out) override {
            ++source_.reads;
            if (source_.read_error) return std::unexpected(*source_.read_error);
            fill(box, out);
            return {};
        }

      private:
        void fill(const CardBox& box, std::span<std::uint8_t> out) {
            const CardBox& m = source_.state_->monitor;
            std::size_t at = 0;
            for (std::int32_t y = box.top; y < box.bottom; ++y)
                for (std::int32_t x = box.left; x < box.right; ++x, at += 4) {
                    const auto p = source_.pixel(m.left + x, m.top + y);
                    std::copy(p.begin(), p.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
                }
        }
        FakeCardSource& source_;
    };
};

}  // namespace tovel::platform::fake
