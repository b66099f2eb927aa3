#include "glass/liquid_proto.h"

#include <cmath>
#include <limits>
#include <thread>

#include "core/dispatch.h"
#include "core/log.h"
#include "core/text.h"
#include "core/threads.h"
#include "glass/liquid_shot.h"
#include "island/glass.h"
#include "island/webview.h"
#include "island/window_state.h"
#include "platform/backdrop.h"
#include "platform/capture.h"

namespace tovel::liquid {

namespace {

constexpr int kDupTries = 10;
constexpr auto kDupRetry = std::chrono::milliseconds(50);
constexpr auto kShotDuring = std::chrono::milliseconds(300);
constexpr auto kShotAfter = std::chrono::milliseconds(3500);
constexpr double kStripWidth = 360;

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::string failed_to_post() { return "shell: the event loop has ended"; }

void nap(const ProbeParts& parts, std::chrono::milliseconds d) {
    if (parts.sleep)
        parts.sleep(d);
    else
        std::this_thread::sleep_for(d);
}

// The prototype window is gone: the island's exclusion follows the rule without it.
void proto_destroyed(ProbeParts& parts) {
    parts.shots.flags().prototype_open = false;
    parts.shots.apply_capture_exclusion();
}

void close_proto(const std::shared_ptr<ProbeParts>& parts) {
    if (!parts || !parts->shell.has_window(kProtoLabel)) return;
    (void)parts->shell.close(kProtoLabel);
    proto_destroyed(*parts);
}

shell::WindowSpec proto_spec(std::shared_ptr<ProbeParts> parts, const shell::Monitor& m) {
    auto spec = island::with_browser_args(island::window_builder(kProtoLabel, kProtoPage));
    spec.title = std::string(kProtoTitle);
    spec.visible = false;
    spec.decorations = false;
    spec.shadow = false;
    spec.transparent = true;
    spec.transparent_page = true;
    spec.always_on_top = true;
    spec.x = m.x;
    spec.y = m.y;
    // The user closing it destroys it as liquid_proto_close does.
    // The window is not closed inside its own event: the handler goes with it.
    spec.on_event = [weak = std::weak_ptr<ProbeParts>(parts)](const shell::WindowEvent& e) {
        if (e.kind != shell::WindowEventKind::close_requested) return;
        if (auto p = weak.lock()) (void)p->shell.run_on_main([weak] { close_proto(weak.lock()); });
    };
    return spec;
}

// On the thread "liquid-proto": the build on the main thread, then its place,
// the flag and the exclusion.
void build_proto(const std::shared_ptr<ProbeParts>& parts, shell::Monitor m) {
    shell::Shell& shell = parts->shell;
    auto built =
        island::call_on_main(shell, [&] { return shell.create_window(proto_spec(parts, m)); });
    if (!built || !*built) {
        core::write_log("liquid prototype window failed: " +
                        (built ? built->error() : failed_to_post()));
        return;
    }
    (void)island::call_on_main(shell, [&] {
        (void)shell.set_position(kProtoLabel, m.x, m.y);
        (void)shell.set_size(kProtoLabel, m.width, m.height);
        return true;
    });
    parts->shots.flags().prototype_open = true;
    parts->shots.apply_capture_exclusion();
    (void)shell.run_on_main([parts] {
        shell::Shell& s = parts->shell;
        if (!s.has_window(kProtoLabel)) return;
        (void)s.show(kProtoLabel);
        // A window has its native handle once shown.
        parts->glass.set_capture_excluded(island::window_hwnd(s, kProtoLabel), true);
        (void)s.focus(kProtoLabel);
    });
}

void open_proto(const std::shared_ptr<ProbeParts>& parts) {
    shell::Shell& shell = parts->shell;
    if (shell.has_window(kProtoLabel)) {
        (void)shell.show(kProtoLabel);
        (void)shell.focus(kProtoLabel);
        return;
    }
    if (!shell.has_window(island::kIslandLabel)) return;
    std::optional<shell::Monitor> m = window_monitor(shell, island::kIslandLabel);
    if (!m)
        for (const auto& each : shell.monitors())
            if (each.primary) m = each;
    if (!m) return;
    // The preview page is a developer's: a table without it has no window to show.
    if (!parts->page_exists || !parts->page_exists(kProtoPage)) {
        core::write_log("liquid prototype window failed: the page " + std::string(kProtoPage) +
                        " is not among the assets");
        return;
    }
    if (auto thread =
            core::start_named_thread("liquid-proto", [parts, m = *m] { build_proto(parts, m); }))
        thread->detach();
}

std::string dup_probe(ProbeParts& parts, std::int32_t x, std::int32_t y) {
    parts.card.end_rest();
    std::string text;
    for (int i = 0; i < kDupTries; ++i) {
        CardReply reply = parts.card.capture_card_frame("probe", x + 10, y + 10, 64, 64, true);
        if (reply && !*reply) return "card ok: same";
        if (reply) return "card ok: " + std::to_string((*reply)->size()) + " bytes";
        text = "card failed: " + reply.error();
        if (i + 1 < kDupTries) nap(parts, kDupRetry);
    }
    return text;
}

std::string shot_probe(ProbeParts& parts) {
    shell::Shell& shell = parts.shell;
    auto found =
        island::call_on_main(shell, [&]() -> std::optional<std::optional<platform::WindowHandle>> {
            if (!shell.has_window(island::kIslandLabel)) return std::nullopt;
            return island::window_hwnd(shell, island::kIslandLabel);
        });
    if (!found || !*found) return "no island";
    if (!**found) return "no hwnd";
    const platform::WindowHandle island = ***found;
    auto word = [&] { return std::string(affinity_word(parts.affinity.display_affinity(island))); };
    const std::string before = word();
    parts.shots.begin_screenshot(kReasonProbe, true);
    nap(parts, kShotDuring);
    const std::string during = word();
    nap(parts, kShotAfter);
    const std::string after = word();
    return "before: " + before + "; during the screenshot: " + during + "; after: " + after;
}

}  // namespace

std::vector<std::uint8_t> dev_capture_image(const platform::Frame& frame, std::uint32_t scale) {
    const std::uint32_t n = scale == 0 ? 1 : scale;
    const auto w = static_cast<std::uint32_t>(std::max(0, frame.width));
    const auto h = static_cast<std::uint32_t>(std::max(0, frame.height));
    const std::uint32_t ow = w / n, oh = h / n;
    std::vector<std::uint8_t> out;
    out.reserve(8 + static_cast<std::size_t>(ow) * oh * 4);
    put32(out, ow);
    put32(out, oh);
    if (n == 1) {
        out.insert(out.end(), frame.rgba.begin(), frame.rgba.end());
        return out;
    }
    const std::uint64_t block = static_cast<std::uint64_t>(n) * n;
    for (std::uint32_t row = 0; row < oh; ++row)
        for (std::uint32_t col = 0; col < ow; ++col)
            for (int byte = 0; byte < 4; ++byte) {
                std::uint64_t sum = 0;
                for (std::uint32_t dy = 0; dy < n; ++dy) {
                    const std::size_t line = (static_cast<std::size_t>(row) * n + dy) * w;
                    for (std::uint32_t dx = 0; dx < n; ++dx)
                        sum +=
                            frame.rgba[(line + static_cast<std::size_t>(col) * n + dx) * 4 + byte];
                }
                out.push_back(static_cast<std::uint8_t>(sum / block));
            }
    return out;
}

std::string_view affinity_word(std::uint32_t affinity) {
    if (affinity == platform::WDA_NONE) return "in captures";
    if (affinity == platform::WDA_EXCLUDEFROMCAPTURE) return "out of captures";
    return "other";
}

std::optional<shell::Monitor> window_monitor(shell::Shell& shell, std::string_view label) {
    auto info = shell.window_info(label);
    if (!info) return std::nullopt;
    std::optional<shell::Monitor> best;
    long long best_area = 0;
    for (const shell::Monitor& m : shell.monitors()) {
        const long long w = std::min<long long>(0LL + info->x + info->width, 0LL + m.x + m.width) -
                            std::max<long long>(info->x, m.x);
        const long long h =
            std::min<long long>(0LL + info->y + info->height, 0LL + m.y + m.height) -
            std::max<long long>(info->y, m.y);
        if (w > 0 && h > 0 && w * h > best_area) best_area = w * h, best = m;
    }
    return best;
}

Place proto_place(const shell::Monitor& m, bool compact) {
    if (!compact) return {m.x, m.y, m.width, m.height};
    const double strip = std::clamp(std::round(kStripWidth * m.scale), 0.0,
                                    static_cast<double>(std::numeric_limits<int>::max()));
    const int w = static_cast<int>(strip);
    return {static_cast<int>(0LL + m.x + m.width - w), m.y, w, m.height};
}

std::vector<core::CommandSpec> probe_command_rows(std::shared_ptr<ProbeParts> parts) {
    std::vector<core::CommandSpec> rows;
    rows.push_back(
        {"liquid_capture", core::Runs::task,
         [parts](const core::Invocation& inv, core::Responder answer) {
             auto scale = core::arg<std::optional<std::int64_t>>(inv, "scale");
             if (!scale) return answer(std::unexpected(scale.error()));
             if (*scale && (**scale < 0 || **scale > std::numeric_limits<std::uint32_t>::max()))
                 return answer(std::unexpected(core::invalid_arg_error(
                     inv.command, "scale",
                     "invalid value: integer `" + std::to_string(**scale) + "`, expected u32")));
             const auto n = static_cast<std::uint32_t>(scale->value_or(1));
             const bool posted = parts->shell.run_on_main([parts, n, answer] {
                 shell::Shell& shell = parts->shell;
                 const std::string_view label =
                     shell.has_window(kProtoLabel) ? kProtoLabel : island::kIslandLabel;
                 auto m = window_monitor(shell, label);
                 if (!m) return answer(std::unexpected(core::tr(kNoScreen)));
                 parts->blocking([parts, n, answer, m = *m] {
                     auto frame = parts->screen.grab_screen_rect(m.x, m.y, m.width, m.height);
                     if (!frame) return answer(std::unexpected(core::tr(frame.error())));
                     answer(core::Json::binary(dev_capture_image(*frame, n)));
                 });
             });
             if (!posted) answer(std::unexpected(failed_to_post()));
         }});
    rows.push_back({"liquid_dup_probe", core::Runs::task,
                    [parts](const core::Invocation& inv, core::Responder answer) {
                        const bool posted =
                            parts->shell.run_on_main([parts, label = inv.window_label, answer] {
                                std::int32_t x = 0, y = 0;
                                if (auto inner = parts->shell.inner_rect(label))
                                    x = inner->x, y = inner->y;
                                parts->blocking(
                                    [parts, x, y, answer] { answer(dup_probe(*parts, x, y)); });
                            });
                        if (!posted) answer(std::unexpected(failed_to_post()));
                    }});
    rows.push_back({"liquid_shot_probe", core::Runs::task,
                    [parts](const core::Invocation&, core::Responder answer) {
                        parts->blocking([parts, answer] { answer(shot_probe(*parts)); });
                    }});
    rows.push_back({"liquid_proto_open", core::Runs::task,
                    [parts](const core::Invocation&, core::Responder answer) {
                        (void)parts->shell.run_on_main([parts] { open_proto(parts); });
                        answer(nullptr);
                    }});
    rows.push_back({"liquid_proto_close", core::Runs::task,
                    [parts](const core::Invocation&, core::Responder answer) {
                        (void)parts->shell.run_on_main([parts] { close_proto(parts); });
                        answer(nullptr);
                    }});
    rows.push_back({"liquid_proto_compact", core::Runs::task,
                    [parts](const core::Invocation& inv, core::Responder answer) {
                        auto on = core::arg<bool>(inv, "on");
                        if (!on) return answer(std::unexpected(on.error()));
                        (void)parts->shell.run_on_main([parts, compact = *on] {
                            shell::Shell& shell = parts->shell;
                            if (!shell.has_window(kProtoLabel)) return;
                            auto m = window_monitor(shell, kProtoLabel);
                            if (!m) return;
                            const Place p = proto_place(*m, compact);
                            if (compact) {
                                (void)shell.set_size(kProtoLabel, p.width, p.height);
                                (void)shell.set_position(kProtoLabel, p.x, p.y);
                            } else {
                                (void)shell.set_position(kProtoLabel, p.x, p.y);
                                (void)shell.set_size(kProtoLabel, p.width, p.height);
                            }
                        });
                        answer(nullptr);
                    }});
    return rows;
}

}  // namespace tovel::liquid
