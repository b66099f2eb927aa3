#include "pc/screen.h"

#include <asio/post.hpp>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

#include "chat/common.h"
#include "core/base64.h"
#include "core/text.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace tovel::pc {

namespace {

namespace fs = std::filesystem;
namespace files = platform::files;
using platform::Rect;

// How many taken names a screenshot tries past its own before giving up.
constexpr int kScreenshotNameTries = 100;

std::unexpected<std::string> screen_error(const std::string& error) {
    return std::unexpected(core::tr(error));
}

std::uint32_t rounded_side(double side) {
    const double r = std::round(side);
    if (!(r > 0)) return 0;
    if (r >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(r);
}

std::string screenshot_stem(const platform::LocalTime& t) {
    char name[64];
    std::snprintf(name, sizeof name, "Tovel %04d-%02d-%02d %02d.%02d.%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return name;
}

std::string path_error(const fs::path& path, const std::error_code& ec) {
    return path.string() + ": " + files::os_error_text(ec);
}

template <class T, class Make>
void post_screen_work(asio::thread_pool& blocking, std::string command, core::Responder respond,
                      std::function<std::expected<T, std::string>()> work, Make make_reply) {
    asio::post(blocking, [command = std::move(command), respond = std::move(respond),
                          work = std::move(work), make_reply = std::move(make_reply)] {
        std::expected<T, std::string> result;
        try {
            result = work();
        } catch (...) {
            return chat::answer_task_failure(command, std::current_exception(), respond);
        }
        if (!result) return respond(std::unexpected(std::move(result.error())));
        respond(make_reply(std::move(*result)));
    });
}

}  // namespace

Rect foreground_monitor(
    platform::Desktop& desktop,
    const std::function<std::optional<platform::WindowHandle>()>& marked_window) {
    platform::WindowHandle window = desktop.foreground_window();
    const bool own =
        window != 0 && desktop.window_process_id(window) == desktop.current_process_id();
    if (window == 0 || own)
        if (auto marked = marked_window ? marked_window() : std::nullopt) window = *marked;
    std::optional<platform::Monitor> monitor =
        window != 0 ? desktop.monitor_of_window(window) : std::nullopt;
    if (!monitor) {
        auto monitors = desktop.monitors();
        if (!monitors || monitors->empty()) return {};
        monitor = monitors->front();
        for (const platform::Monitor& m : *monitors)
            if (m.primary) {
                monitor = m;
                break;
            }
    }
    return {monitor->x, monitor->y, monitor->x + monitor->width, monitor->y + monitor->height};
}

ShotSize shot_size(int width, int height) {
    const double scale = width > kShotMaxWidth ? static_cast<double>(kShotMaxWidth) / width : 1.0;
    return {rounded_side(width * scale), rounded_side(height * scale), scale};
}

std::vector<std::uint8_t> shrink_box(std::span<const std::uint8_t> rgba, int width, int height,
                                     std::uint32_t to_width, std::uint32_t to_height) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(to_width) * to_height * 4);
    // The source span of picture index i along a side of `from` pixels shrunk to `to`.
    auto span_of = [](std::uint64_t i, std::uint64_t from, std::uint64_t to) {
        const std::uint64_t start = i * from / to;
        std::uint64_t end = std::max((i + 1) * from / to, start + 1);
        return std::pair{start, std::min(end, from)};
    };
    std::vector<std::pair<std::uint64_t, std::uint64_t>> cols(to_width);
    for (std::uint32_t c = 0; c < to_width; ++c) cols[c] = span_of(c, width, to_width);
    for (std::uint32_t r = 0; r < to_height; ++r) {
        const auto [top, bottom] = span_of(r, height, to_height);
        for (std::uint32_t c = 0; c < to_width; ++c) {
            const auto [left, right] = cols[c];
            std::uint32_t sum[4] = {0, 0, 0, 0};
            for (std::uint64_t y = top; y < bottom; ++y) {
                const std::uint8_t* p =
                    rgba.data() + (y * static_cast<std::uint64_t>(width) + left) * 4;
                for (std::uint64_t x = left; x < right; ++x, p += 4)
                    sum[0] += p[0], sum[1] += p[1], sum[2] += p[2], sum[3] += p[3];
            }
            const std::uint32_t count = std::max<std::uint32_t>(
                static_cast<std::uint32_t>((bottom - top) * (right - left)), 1);
            std::uint8_t* o = out.data() + (static_cast<std::size_t>(r) * to_width + c) * 4;
            for (int k = 0; k < 4; ++k) o[k] = static_cast<std::uint8_t>(sum[k] / count);
        }
    }
    return out;
}

core::Json shot_json(const Shot& shot) {
    core::Json reply = core::Json::object();
    reply["png"] = shot.png;
    reply["w"] = shot.w;
    reply["h"] = shot.h;
    reply["x"] = shot.x;
    reply["y"] = shot.y;
    reply["scale"] = shot.scale;
    return reply;
}

std::expected<Shot, std::string> take_shot(const ScreenDesk& desk) {
    const Rect monitor = foreground_monitor(desk.desktop, desk.marked_window);
    const int width = monitor.right - monitor.left, height = monitor.bottom - monitor.top;
    std::expected<platform::Frame, std::string> frame;
    for (int attempt = 1; attempt <= kShotAttempts; ++attempt) {
        frame = desk.capture.grab_screen_rect(monitor.left, monitor.top, width, height);
        if (frame || attempt == kShotAttempts) break;
        desk.sleep(kShotRetryWait);
    }
    if (!frame) return screen_error(frame.error());
    const ShotSize size = shot_size(width, height);
    std::vector<std::uint8_t> shrunk;
    if (size.scale < 1) shrunk = shrink_box(frame->rgba, width, height, size.width, size.height);
    const std::vector<std::uint8_t>& pixels = size.scale < 1 ? shrunk : frame->rgba;
    auto png = desk.encode(static_cast<int>(size.width), static_cast<int>(size.height), pixels);
    if (!png) return std::unexpected(std::move(png.error()));
    return Shot{
        core::encode_base64(*png), size.width, size.height, monitor.left, monitor.top, size.scale};
}

std::expected<std::string, std::string> save_screenshot(const ScreenDesk& desk) {
    auto screen = desk.capture.virtual_screen();
    if (!screen) return screen_error(screen.error());
    auto frame = desk.capture.grab_screen_rect(
        screen->left, screen->top, screen->right - screen->left, screen->bottom - screen->top);
    if (!frame) return screen_error(frame.error());
    auto pictures = platform::user_folder(platform::UserFolder::pictures);
    if (!pictures) return std::unexpected(core::tr("Your Pictures folder wasn't found."));
    const fs::path dir = *pictures / "Screenshots";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(path_error(dir, ec));
    const std::string stem = screenshot_stem(platform::local_now());
    auto png = desk.encode(frame->width, frame->height, frame->rgba);
    if (!png) return std::unexpected(std::move(png.error()));
    // Written whole under a name of its own first, so a failed write never
    // leaves a broken picture under the real name, and moved only onto a name
    // nothing holds, so two screenshots in one second keep both.
    auto temp = files::write_temp(dir, *png, ec);
    if (!temp) return std::unexpected(path_error(dir, ec));
    for (int n = 1; n <= kScreenshotNameTries + 1; ++n) {
        const fs::path target =
            dir / (n == 1 ? stem + ".png" : stem + " (" + std::to_string(n) + ").png");
        ec = files::rename_new(*temp, target);
        if (!ec) return target.string();
        if (ec != std::errc::file_exists) break;
    }
    (void)files::remove(*temp);
    return std::unexpected(path_error(dir / (stem + ".png"), ec));
}

std::vector<core::CommandSpec> screen_command_rows(std::shared_ptr<const PcServices> services,
                                                   std::function<ScreenDesk()> desk,
                                                   asio::thread_pool& blocking) {
    std::vector<core::CommandSpec> rows;
    rows.push_back(command_row("pc_shot", [services, desk, &blocking](const core::Invocation& inv,
                                                                      core::Responder respond) {
        if (auto gate = pass_gate(*services, inv.command); !gate)
            return respond(std::unexpected(std::move(gate.error())));
        post_screen_work<Shot>(
            blocking, inv.command, std::move(respond), [desk] { return take_shot(desk()); },
            [](Shot shot) -> core::Reply { return shot_json(shot); });
    }));
    rows.push_back(command_row("pc_screenshot", [services, desk, &blocking](
                                                    const core::Invocation& inv,
                                                    core::Responder respond) {
        if (auto gate = pass_gate(*services, inv.command); !gate)
            return respond(std::unexpected(std::move(gate.error())));
        post_screen_work<std::string>(
            blocking, inv.command, std::move(respond), [desk] { return save_screenshot(desk()); },
            [](std::string path) -> core::Reply { return core::Json(std::move(path)); });
    }));
    return rows;
}

}  // namespace tovel::pc
