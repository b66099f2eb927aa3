#pragma once
// One connection to the sound server with its own main loop, run by the
// calling thread; every wait within a deadline.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "platform/linux/pulse_functions.h"

namespace tovel::platform::pulse {

using Clock = std::chrono::steady_clock;
inline constexpr auto kCallLimit = std::chrono::seconds(5);
inline constexpr int kStepMicros = 20'000;

inline std::string error_text(int code) {
    const auto& f = functions();
    const char* text = f ? f->pa_strerror(code) : nullptr;
    return std::string(text ? text : "Unknown error code") + " (" + std::to_string(code) + ")";
}

class Connection {
  public:
    Connection()
        : f_(functions() ? &*functions() : nullptr), loop_(f_ ? f_->pa_mainloop_new() : nullptr) {}
    ~Connection() {
        if (context_) {
            f_->pa_context_disconnect(context_);
            f_->pa_context_unref(context_);
        }
        if (loop_) f_->pa_mainloop_free(loop_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    std::expected<void, std::string> connect(const std::string& server) {
        if (!f_) return std::unexpected(functions().error());
        if (!loop_) return std::unexpected(error_text(PA_ERR_INTERNAL));
        context_ = f_->pa_context_new(f_->pa_mainloop_get_api(loop_), "Tovel");
        if (!context_) return std::unexpected(error_text(PA_ERR_INTERNAL));
        if (f_->pa_context_connect(context_, server.empty() ? nullptr : server.c_str(),
                                   PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return std::unexpected(failure());
        const bool settled = run_until([this] {
            const auto state = f_->pa_context_get_state(context_);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
        if (!settled) return std::unexpected(error_text(PA_ERR_TIMEOUT));
        if (f_->pa_context_get_state(context_) != PA_CONTEXT_READY)
            return std::unexpected(failure());
        return {};
    }

    pa_context* context() const { return context_; }
    // The library's functions: only once connected.
    const Functions& pa() const { return *f_; }

    // Waits for the operation (unreferenced here); the error when it didn't
    // complete, from the connection's own error.
    std::expected<void, std::string> wait(pa_operation* op, const bool& done) {
        if (!op) return std::unexpected(failure());
        const bool ended = run_until(
            [&] { return done || f_->pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
        f_->pa_operation_unref(op);
        if (!ended) return std::unexpected(error_text(PA_ERR_TIMEOUT));
        if (!done) return std::unexpected(failure());
        return {};
    }

    std::string failure() const {
        const int code = context_ ? f_->pa_context_errno(context_) : PA_ERR_INTERNAL;
        return error_text(code == PA_OK ? PA_ERR_UNKNOWN : code);
    }

  private:
    bool run_until(const std::function<bool()>& done) {
        const auto until = Clock::now() + kCallLimit;
        while (!done()) {
            if (Clock::now() >= until) return false;
            if (f_->pa_mainloop_prepare(loop_, kStepMicros) < 0 ||
                f_->pa_mainloop_poll(loop_) < 0 || f_->pa_mainloop_dispatch(loop_) < 0)
                return false;
        }
        return true;
    }

    const Functions* f_;
    pa_mainloop* loop_;
    pa_context* context_ = nullptr;
};

// A volume as one level: its loudest channel against the normal volume.
inline float level_of(const Functions& f, const pa_cvolume& volume) {
    return static_cast<float>(f.pa_cvolume_max(&volume)) / static_cast<float>(PA_VOLUME_NORM);
}

// Scales every channel so the loudest is at `level`: the balance stays.
inline void scale_to(const Functions& f, pa_cvolume& volume, float level) {
    const double raw = std::round(static_cast<double>(level) * PA_VOLUME_NORM);
    f.pa_cvolume_scale(&volume, static_cast<pa_volume_t>(
                                    std::clamp(raw, 0.0, static_cast<double>(PA_VOLUME_MAX))));
}

// A set call's callback: done only when the server says it succeeded.
inline void on_success(pa_context*, int success, void* done) {
    if (success) *static_cast<bool*>(done) = true;
}

// The volume of the one sink or sink input an info query started by `start`
// (given the callback and its data) names.
template <class Info, class Start>
std::expected<pa_cvolume, std::string> read_volume(Connection& connection, Start start) {
    struct Read {
        bool done = false;
        std::optional<pa_cvolume> volume;
    } read;
    auto on_info = [](pa_context*, const Info* info, int eol, void* self) {
        auto* r = static_cast<Read*>(self);
        if (info && !r->volume) r->volume = info->volume;
        if (eol != 0) r->done = true;
    };
    auto waited = connection.wait(start(+on_info, &read), read.done);
    if (!waited) return std::unexpected(std::move(waited.error()));
    if (!read.volume) return std::unexpected(error_text(PA_ERR_NOENTITY));
    return *read.volume;
}

}  // namespace tovel::platform::pulse
