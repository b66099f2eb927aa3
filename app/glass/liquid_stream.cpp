#include "glass/liquid_stream.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <future>
#include <limits>

#include "core/dispatch.h"
#include "core/threads.h"
#include "shell/shell.h"

namespace tovel::liquid {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kCardWait = 250ms;
constexpr auto kDirectSleep = 33ms;
constexpr std::uint32_t kMostInFlight = 2;

void append_number(std::string& out, double v) {
    if (!std::isfinite(v)) v = 0;
    char buf[400];
    auto [end, err] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    out.append(buf, err == std::errc() ? end : buf);
}

// The share of in_flight a frame carries; it falls when the share goes.
std::shared_ptr<void> take_flight(std::shared_ptr<InFlight> flight) {
    flight->count.fetch_add(1);
    return std::shared_ptr<void>(nullptr, [flight](void*) {
        {
            std::lock_guard lock(flight->mutex);
            flight->count.fetch_sub(1);
        }
        flight->fell.notify_all();
    });
}

}  // namespace

double stream_rate(std::uint32_t fps, std::optional<double> refresh,
                   const std::optional<platform::SystemPowerStatus>& power) {
    if (fps != 0) return std::min(fps, kMaxStreamFps);
    double rate = refresh && *refresh >= 2 ? std::clamp(*refresh, 30.0, 240.0) : 60.0;
    if (power && (power->system_status_flag & platform::kBatterySaverOn)) return 30;
    if (power && power->ac_line == platform::kAcOffline) rate = std::min(rate, 60.0);
    return rate;
}

std::optional<double> refresh_near(const std::vector<platform::Monitor>& monitors, std::int64_t x,
                                   std::int64_t y) {
    const platform::Monitor* best = nullptr;
    std::int64_t best_distance = std::numeric_limits<std::int64_t>::max();
    for (const platform::Monitor& m : monitors) {
        const std::int64_t dx = x < m.x ? m.x - x
                                : x >= std::int64_t(m.x) + m.width
                                    ? x - (std::int64_t(m.x) + m.width - 1)
                                    : 0;
        const std::int64_t dy = y < m.y ? m.y - y
                                : y >= std::int64_t(m.y) + m.height
                                    ? y - (std::int64_t(m.y) + m.height - 1)
                                    : 0;
        const std::int64_t d = dx * dx + dy * dy;
        if (d < best_distance) best_distance = d, best = &m;
    }
    if (!best || best->refresh <= 0) return std::nullopt;
    return best->refresh;
}

std::string stream_additional_data(double x, double y, double w, double h) {
    std::string out = R"({"liquid":1,"x":)";
    append_number(out, x);
    out += R"(,"y":)";
    append_number(out, y);
    out += R"(,"w":)";
    append_number(out, w);
    out += R"(,"h":)";
    append_number(out, h);
    out += '}';
    return out;
}

void post_stream_frame(StreamFrame frame,
                       const std::function<std::expected<void, std::string>(
                           std::vector<std::uint8_t>&& bytes, const std::string& additional_data,
                           FrameServed served)>& deliver,
                       const std::function<void(std::string_view)>& log) {
    auto failed = [log](const std::string& why) {
        if (log) log("liquid glass: posting a picture failed (" + why + ")");
    };
    // The share goes with the served step: when it runs, or when it is let go uncalled.
    FrameServed served = [flight = std::move(frame.flight),
                          failed](std::expected<void, std::string> r) mutable {
        flight.reset();
        if (!r) failed(r.error());
    };
    auto posted = deliver(std::move(frame.bytes), frame.additional_data, std::move(served));
    if (!posted) failed(posted.error());
}

StreamPort shell_stream_port(shell::Shell& shell, std::function<void(std::string_view)> log) {
    StreamPort port;
    port.supported = [&shell](std::string_view label) {
        auto answer = std::make_shared<std::promise<bool>>();
        auto once = std::make_shared<std::once_flag>();
        auto got = answer->get_future();
        const bool asked = shell.run_on_main([&shell, label = std::string(label), answer, once] {
            shell.probe_shared_buffers(label, [answer, once](bool ok) {
                std::call_once(*once, [&] { answer->set_value(ok); });
            });
        });
        return asked && got.wait_for(kStreamProbeBound) == std::future_status::ready && got.get();
    };
    port.post = [&shell, log = std::move(log)](std::string_view label, StreamFrame frame) {
        return shell.run_on_main(
            [&shell, log, label = std::string(label), frame = std::move(frame)]() mutable {
                post_stream_frame(
                    std::move(frame),
                    [&](std::vector<std::uint8_t>&& bytes, const std::string& data,
                        FrameServed served) {
                        return shell.post_shared_buffer(label, std::move(bytes), data,
                                                        std::move(served));
                    },
                    log);
            });
    };
    return port;
}

CaptureStream::~CaptureStream() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    requested_.notify_all();
    parts_.card.wake_capture_waiters();
    for (auto& [label, e] : entries_) {
        e.flight->fell.notify_all();
        if (e.thread.joinable()) e.thread.join();
    }
}

bool CaptureStream::shared_buffers_supported(std::string_view label) {
    std::call_once(probe_once_,
                   [&] { supported_ = parts_.port.supported && parts_.port.supported(label); });
    return supported_;
}

bool CaptureStream::request(std::string_view label, std::optional<ScreenRect> rect, double page_x,
                            double page_y, double page_w, double page_h, std::uint32_t fps,
                            bool fresh) {
    if (!shared_buffers_supported(label)) return false;
    std::lock_guard lock(mutex_);
    auto it = entries_.find(label);
    if (it == entries_.end()) it = entries_.emplace(std::string(label), Entry{}).first;
    Entry& e = it->second;
    ++e.generation;
    if (!rect) {
        e.view.state = StreamState::stopped;
        requested_.notify_all();
        return true;
    }
    const bool start = !e.view.thread_alive;
    const bool was_fresh = e.view.state == StreamState::fresh;
    e.view.state = fresh || (e.view.state != StreamState::stopped && was_fresh)
                       ? StreamState::fresh
                       : StreamState::streaming;
    e.view.rect = *rect;
    e.view.page_x = page_x, e.view.page_y = page_y, e.view.page_w = page_w, e.view.page_h = page_h;
    e.view.fps = std::min(fps, kMaxStreamFps);
    requested_.notify_all();
    parts_.card.wake_capture_waiters();
    if (start) {
        // The old thread cleared thread_alive on its way out: it has ended or is about to.
        if (e.thread.joinable()) e.thread.join();
        e.view.thread_alive = true;
        auto thread = core::start_named_thread(
            "liquid-stream",
            [this, name = std::string(label), flight = e.flight] { run(name, flight); });
        if (thread)
            e.thread = std::move(*thread);
        else
            e.view.thread_alive = false;  // the next request tries again
    }
    return true;
}

std::optional<StreamEntry> CaptureStream::entry(std::string_view label) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(label);
    if (it == entries_.end()) return std::nullopt;
    StreamEntry out = it->second.view;
    out.in_flight = it->second.flight->count.load();
    return out;
}

void CaptureStream::rest(const std::string& label, std::uint64_t generation,
                         Clock::time_point until) {
    std::unique_lock lock(mutex_);
    requested_.wait_until(lock, until, [&] {
        auto it = entries_.find(label);
        return ending_ || it == entries_.end() || it->second.generation != generation;
    });
}

void CaptureStream::run(std::string label, std::shared_ptr<InFlight> flight) {
    running_.fetch_add(1);
    struct Leave {
        std::atomic<std::uint32_t>& running;
        ~Leave() { running.fetch_sub(1); }
    } leave{running_};

    Clock::time_point last_frame = Clock::now() - 1s;
    RateCheck check;
    std::uint64_t restarts = parts_.card.capture_restarts();
    Clock::duration interval = 16ms;
    for (;;) {
        // A slow page or a busy main thread holds the stream back, not a queue.
        {
            std::unique_lock lock(flight->mutex);
            while (flight->count.load() >= kMostInFlight) {
                flight->fell.wait_for(lock, 50ms);
                std::lock_guard requests(mutex_);
                if (ending_) break;
            }
        }
        StreamEntry r;
        std::uint64_t generation = 0;
        {
            std::lock_guard lock(mutex_);
            auto it = entries_.find(label);
            if (it == entries_.end()) return;
            if (ending_ || it->second.view.state == StreamState::stopped) {
                it->second.view.thread_alive = false;
                return;
            }
            r = it->second.view;
            it->second.view.state = StreamState::streaming;
            generation = it->second.generation;
        }
        bool fresh = r.state == StreamState::fresh;
        if (const auto now_restarts = parts_.card.capture_restarts(); now_restarts != restarts) {
            restarts = now_restarts;  // the workstation was unlocked: a picture is due
            fresh = true;
        }
        auto now = Clock::now();
        if (check.due(now, r.fps)) {
            std::optional<double> refresh;
            std::optional<platform::SystemPowerStatus> power;
            if (r.fps == 0) {
                if (parts_.monitors)
                    if (auto list = parts_.monitors())
                        refresh = refresh_near(*list, std::int64_t(r.rect.x) + r.rect.w / 2,
                                               std::int64_t(r.rect.y) + r.rect.h / 2);
                if (parts_.power) power = parts_.power();
            }
            const double rate = stream_rate(r.fps, refresh, power);
            interval = std::chrono::round<std::chrono::nanoseconds>(
                std::chrono::duration<double>(1.0 / rate));
            check.done(now, r.fps);
        }
        if (!fresh && now - last_frame < interval) {
            rest(label, generation, last_frame + interval);
            continue;
        }
        const std::uint64_t wakes = parts_.card.capture_wakes();
        const auto start = Clock::now();
        auto bytes =
            parts_.grab.grab_glass_frame(label, r.rect.x, r.rect.y, r.rect.w, r.rect.h, fresh);
        if (!bytes || bytes->size() <= kGlassHeader) {
            if (parts_.grab.way() == "card")
                parts_.card.wait_for_frame(wakes, kCardWait);
            else
                rest(label, generation,
                     Clock::now() + std::max<Clock::duration>(interval, kDirectSleep));
            continue;
        }
        parts_.grab.note_grab_time(Clock::now() - start);
        last_frame = Clock::now();
        StreamFrame frame{std::move(*bytes),
                          stream_additional_data(r.page_x, r.page_y, r.page_w, r.page_h),
                          take_flight(flight)};
        // A frame the shell cannot take is dropped with its share of in_flight.
        if (parts_.port.post) parts_.port.post(label, std::move(frame));
    }
}

namespace {

std::expected<double, std::string> page_number(const core::Invocation& inv, std::string_view key) {
    const core::Json* v = core::detail::find_arg(inv, key);
    if (v && v->is_null()) return std::numeric_limits<double>::quiet_NaN();
    return core::arg<double>(inv, key);
}

}  // namespace

std::vector<core::CommandSpec> stream_command_rows(CaptureStream& stream, shell::Shell& shell) {
    std::vector<core::CommandSpec> rows;
    rows.push_back(
        {"liquid_stream", core::Runs::task,
         [&stream, &shell](const core::Invocation& inv, core::Responder answer) {
             const std::string label = inv.window_label;
             if (label.empty())
                 return answer(std::unexpected(std::string("shell: the caller is not a window")));
             const core::Json* x = core::detail::find_arg(inv, "x");
             const bool stop = !x || x->is_null();
             double v[4] = {0, 0, 0, 0};
             const char* keys[4] = {"x", "y", "w", "h"};
             for (int i = stop ? 4 : 0; i < 4; ++i) {
                 auto n = page_number(inv, keys[i]);
                 if (!n) return answer(std::unexpected(n.error()));
                 v[i] = *n;
             }
             auto fps = core::arg<std::optional<std::int64_t>>(inv, "fps");
             if (!fps) return answer(std::unexpected(fps.error()));
             if (fps->value_or(0) < 0 ||
                 fps->value_or(0) > std::numeric_limits<std::uint32_t>::max())
                 return answer(std::unexpected(
                     std::string("liquid_stream: fps is not an unsigned 32-bit number")));
             auto fresh = core::arg<std::optional<bool>>(inv, "fresh");
             if (!fresh) return answer(std::unexpected(fresh.error()));
             // Asked here, off the main thread, since the probe itself runs there.
             if (!stream.shared_buffers_supported(label)) return answer(false);
             if (stop) return answer(stream.request(label, std::nullopt, 0, 0, 0, 0, 0, false));
             const bool posted =
                 shell.run_on_main([&stream, &shell, answer, label, v0 = v[0], v1 = v[1], v2 = v[2],
                                    v3 = v[3], f = static_cast<std::uint32_t>(fps->value_or(0)),
                                    is_fresh = fresh->value_or(false)] {
                     auto inner = shell.inner_rect(label);
                     auto info = shell.window_info(label);
                     if (!inner || !info)
                         return answer(std::unexpected("shell: no window labelled " + label));
                     const ScreenRect r = page_rect_to_screen(
                         v0, v1, v2, v3, info->scale > 0 ? info->scale : 1, inner->x, inner->y);
                     answer(stream.request(label, r, v0, v1, v2, v3, f, is_fresh));
                 });
             if (!posted) answer(std::unexpected(std::string("shell: the event loop has ended")));
         }});
    return rows;
}

}  // namespace tovel::liquid
