// The microphone through the desktop's sound server (PulseAudio's protocol;
// PipeWire serves it too): the default source at its own rate and channels,
// recorded in 32-bit float. Everything runs on the calling thread's own
// main loop, so that the capture thread owns its connection outright.
#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "platform/audio.h"
#include "platform/linux/pulse_functions.h"

namespace tovel::platform {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kConnectLimit = std::chrono::seconds(3);
constexpr int kStepMicros = 20'000;
// Bounds one pump; far more than a second of fragments.
constexpr int kMaxPumps = 1024;

struct Loop {
    explicit Loop(const pulse::Functions& functions) : f(functions) {}
    const pulse::Functions& f;
    pa_mainloop* loop = f.pa_mainloop_new();
    pa_context* context = nullptr;
    ~Loop() {
        if (context) {
            f.pa_context_disconnect(context);
            f.pa_context_unref(context);
        }
        if (loop) f.pa_mainloop_free(loop);
    }
    // Runs the loop until `done` holds or the deadline passes.
    bool run_until(const std::function<bool()>& done, Clock::duration limit = kConnectLimit) {
        const auto until = Clock::now() + limit;
        while (!done()) {
            if (Clock::now() >= until) return false;
            if (f.pa_mainloop_prepare(loop, kStepMicros) < 0 || f.pa_mainloop_poll(loop) < 0 ||
                f.pa_mainloop_dispatch(loop) < 0)
                return false;
        }
        return true;
    }
    // Dispatches everything that is waiting, without blocking: one iteration
    // reads only a piece of what the server sent, and a capture that reads
    // less than real time loses what overflows the server's buffer.
    bool pump() {
        for (int n = 0; n < kMaxPumps; ++n) {
            const int dispatched = f.pa_mainloop_iterate(loop, 0, nullptr);
            if (dispatched < 0) return false;
            if (dispatched == 0) return true;
        }
        return true;
    }
};

class PulseStream : public CaptureStream {
  public:
    PulseStream(std::shared_ptr<Loop> loop, pa_stream* stream, unsigned frame_bytes)
        : loop_(std::move(loop)), stream_(stream), frame_bytes_(frame_bytes) {}
    ~PulseStream() override {
        stop();
        loop_->f.pa_stream_unref(stream_);
    }

    std::expected<std::uint32_t, std::uint32_t> next_packet_size() override {
        if (!peeked_) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            // What has arrived is handed out first; the connection is read
            // again only once that is used up.
            if (loop_->f.pa_stream_readable_size(stream_) == 0 &&
                (!loop_->pump() || loop_->f.pa_stream_get_state(stream_) != PA_STREAM_READY))
                return std::unexpected(kAudioDeviceInvalidated);
            if (loop_->f.pa_stream_peek(stream_, &data, &bytes) < 0)
                return std::unexpected(kAudioDeviceInvalidated);
            if (bytes == 0) return 0u;
            data_ = static_cast<const std::byte*>(data);
            frames_ = static_cast<std::uint32_t>(bytes / frame_bytes_);
            peeked_ = true;
            if (frames_ == 0) {  // less than a frame: nothing to hand out
                (void)loop_->f.pa_stream_drop(stream_);
                peeked_ = false;
                return 0u;
            }
        }
        return frames_;
    }

    std::expected<Packet, std::uint32_t> get_buffer() override {
        auto size = next_packet_size();
        if (!size) return std::unexpected(size.error());
        Packet p;
        p.frames = *size;
        p.data = data_;
        // A hole in the stream: the server had nothing for this span.
        if (data_ == nullptr) p.flags = kBufferFlagSilent;
        return p;
    }

    std::expected<void, std::uint32_t> release_buffer(std::uint32_t) override {
        if (peeked_ && loop_->f.pa_stream_drop(stream_) < 0)
            return std::unexpected(kAudioDeviceInvalidated);
        peeked_ = false;
        return {};
    }

    void stop() override {
        if (stopped_) return;
        stopped_ = true;
        loop_->f.pa_stream_disconnect(stream_);
    }

  private:
    std::shared_ptr<Loop> loop_;
    pa_stream* stream_;
    unsigned frame_bytes_;
    const std::byte* data_ = nullptr;
    std::uint32_t frames_ = 0;
    bool peeked_ = false;
    bool stopped_ = false;
};

class PulseDevice : public CaptureDevice {
  public:
    PulseDevice(std::shared_ptr<Loop> loop, std::string source, pa_sample_spec spec)
        : loop_(std::move(loop)), source_(std::move(source)), spec_(spec) {}

    std::expected<MixFormat, std::uint32_t> mix_format() override {
        return MixFormat{kWaveFormatIeeeFloat, spec_.channels, spec_.rate, 32};
    }

    std::expected<std::unique_ptr<CaptureStream>, std::uint32_t> start(
        const MixFormat& format) override {
        pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, format.rate,
                            static_cast<std::uint8_t>(format.channels)};
        if (!loop_->f.pa_sample_spec_valid(&spec)) return std::unexpected(kAudioUnsupportedFormat);
        pa_stream* stream = loop_->f.pa_stream_new(loop_->context, "Tovel voice", &spec, nullptr);
        if (stream == nullptr) return std::unexpected(kAudioFail);
        const unsigned frame = 4u * format.channels;
        pa_buffer_attr attr;
        std::memset(&attr, 0xff, sizeof attr);  // the server's choice for the rest
        attr.maxlength = format.rate * frame;   // one second
        attr.fragsize = format.rate * frame / 100;
        if (loop_->f.pa_stream_connect_record(stream, source_.c_str(), &attr,
                                              PA_STREAM_ADJUST_LATENCY) < 0) {
            loop_->f.pa_stream_unref(stream);
            return std::unexpected(kAudioFail);
        }
        const bool ready = loop_->run_until([&f = loop_->f, stream] {
            const auto state = f.pa_stream_get_state(stream);
            return state == PA_STREAM_READY || state == PA_STREAM_FAILED ||
                   state == PA_STREAM_TERMINATED;
        });
        if (!ready || loop_->f.pa_stream_get_state(stream) != PA_STREAM_READY) {
            loop_->f.pa_stream_disconnect(stream);
            loop_->f.pa_stream_unref(stream);
            return std::unexpected(kAudioDeviceInvalidated);
        }
        return std::make_unique<PulseStream>(loop_, stream, frame);
    }

  private:
    std::shared_ptr<Loop> loop_;
    std::string source_;
    pa_sample_spec spec_;
};

class PulseMicrophone : public Microphone {
  public:
    std::expected<std::unique_ptr<CaptureDevice>, std::uint32_t> default_device() override {
        // Without the sound server's client library no server can be reached.
        const auto& functions = pulse::functions();
        if (!functions) return std::unexpected(kAudioServiceNotRunning);
        auto loop = std::make_shared<Loop>(*functions);
        if (loop->loop == nullptr) return std::unexpected(kAudioFail);
        loop->context = loop->f.pa_context_new(loop->f.pa_mainloop_get_api(loop->loop), "Tovel");
        if (loop->context == nullptr) return std::unexpected(kAudioFail);
        if (loop->f.pa_context_connect(loop->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return std::unexpected(kAudioServiceNotRunning);
        pa_context* ctx = loop->context;
        const bool settled = loop->run_until([&f = loop->f, ctx] {
            const auto state = f.pa_context_get_state(ctx);
            return state == PA_CONTEXT_READY || state == PA_CONTEXT_FAILED ||
                   state == PA_CONTEXT_TERMINATED;
        });
        if (!settled || loop->f.pa_context_get_state(ctx) != PA_CONTEXT_READY)
            return std::unexpected(kAudioServiceNotRunning);

        struct Found {
            bool done = false;
            std::string name;
            std::optional<pa_sample_spec> spec;
        } found;
        auto on_server = [](pa_context*, const pa_server_info* info, void* self) {
            auto* f = static_cast<Found*>(self);
            if (info && info->default_source_name) f->name = info->default_source_name;
            f->done = true;
        };
        if (pa_operation* op = loop->f.pa_context_get_server_info(ctx, on_server, &found))
            loop->f.pa_operation_unref(op);
        if (!loop->run_until([&] { return found.done; }) || found.name.empty())
            return std::unexpected(kAudioNotFound);

        found.done = false;
        auto on_source = [](pa_context*, const pa_source_info* info, int eol, void* self) {
            auto* f = static_cast<Found*>(self);
            if (info) f->spec = info->sample_spec;
            if (eol != 0 || info) f->done = true;
        };
        if (pa_operation* op = loop->f.pa_context_get_source_info_by_name(ctx, found.name.c_str(),
                                                                          on_source, &found))
            loop->f.pa_operation_unref(op);
        if (!loop->run_until([&] { return found.done; }) || !found.spec)
            return std::unexpected(kAudioNotFound);
        return std::make_unique<PulseDevice>(loop, found.name, *found.spec);
    }
};

}  // namespace

std::unique_ptr<Microphone> pulse_microphone() { return std::make_unique<PulseMicrophone>(); }

}  // namespace tovel::platform
