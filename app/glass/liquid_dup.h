#pragma once
// The graphics-card capture as the frame grab asks it: one request for the
// pixels of a screen rectangle on behalf of one window label, answered with a
// frame, with nothing new, or with the reason the card path cannot serve now
// (the grab then reads the screen directly).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel::liquid {

// The first request of a new session, before any frame arrived. Not logged.
inline constexpr std::string_view kNoFrameYet = "no frame yet";

// Frame bytes (pixels B, G, R, A: flags 1), none for nothing new, or an error text.
using CardReply = std::expected<std::optional<std::vector<std::uint8_t>>, std::string>;

class CardCapture {
  public:
    virtual ~CardCapture() = default;
    // The rectangle in screen physical pixels; `fresh` asks for a readback
    // even when nothing changed. Any thread; requests run one at a time.
    virtual CardReply capture_card_frame(std::string_view label, std::int32_t x, std::int32_t y,
                                         std::uint32_t w, std::uint32_t h, bool fresh) = 0;
    // Frames taken from the capture since the start.
    virtual std::uint64_t frames_taken() const = 0;
    // Ends a rest the card path took after an error, so the next request tries it.
    virtual void end_rest() {}
};

// Where no card capture session exists: every request fails with `reason`.
class NoCardCapture : public CardCapture {
  public:
    explicit NoCardCapture(std::string reason) : reason_(std::move(reason)) {}
    CardReply capture_card_frame(std::string_view, std::int32_t, std::int32_t, std::uint32_t,
                                 std::uint32_t, bool) override {
        return std::unexpected(reason_);
    }
    std::uint64_t frames_taken() const override { return 0; }

  private:
    std::string reason_;
};

}  // namespace tovel::liquid
