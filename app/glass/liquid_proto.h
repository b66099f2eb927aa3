#pragma once
// Commands for the developers of the glass look, which no page calls: a
// whole-monitor capture with box downscaling, probes of the card capture and
// of the screenshot put-back, and a prototype window ("liquidproto") showing a
// glass preview page across the island's monitor, kept out of captures with
// the island while it is open.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"
#include "glass/liquid.h"
#include "shell/shell.h"

namespace tovel::island {
class Glass;
}
namespace tovel::platform {
class Backdrops;
class ScreenCapture;
struct Frame;
}  // namespace tovel::platform

namespace tovel::liquid {

class ScreenshotWatch;

inline constexpr std::string_view kProtoLabel = "liquidproto";
inline constexpr std::string_view kProtoPage = "dev/liquid-preview.html";
inline constexpr std::string_view kProtoTitle = "Tovel — Vidro Líquido";
inline constexpr std::string_view kNoScreen = "No screen to read.";

// The capture's answer: width and height (32 bits, little-endian), then the
// pixels R, G, B, A. Above 1 each output pixel is the per-byte integer mean of
// an n × n block; the rows and columns left over are dropped.
std::vector<std::uint8_t> dev_capture_image(const platform::Frame& frame, std::uint32_t scale);

// "in captures" (0), "out of captures" (0x11) or "other".
std::string_view affinity_word(std::uint32_t affinity);

// The monitor the window overlaps most; nothing without the window or a
// monitor under it. Main thread.
std::optional<shell::Monitor> window_monitor(shell::Shell& shell, std::string_view label);

struct Place {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Place&) const = default;
};
// The prototype compact (a strip 360 logical pixels wide along the right edge)
// or across the whole monitor.
Place proto_place(const shell::Monitor& monitor, bool compact);

struct ProbeParts {
    shell::Shell& shell;
    platform::ScreenCapture& screen;
    CardCapture& card;
    ScreenshotWatch& shots;
    platform::Backdrops& affinity;
    island::Glass& glass;
    Blocking blocking;
    // Whether the program's assets hold the page.
    std::function<bool(std::string_view page)> page_exists;
    // Empty: the thread sleeps.
    std::function<void(std::chrono::milliseconds)> sleep = {};
};

// liquid_capture, liquid_dup_probe, liquid_shot_probe, liquid_proto_open,
// liquid_proto_close and liquid_proto_compact.
std::vector<core::CommandSpec> probe_command_rows(std::shared_ptr<ProbeParts> parts);

}  // namespace tovel::liquid
