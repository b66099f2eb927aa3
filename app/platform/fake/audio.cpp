#include "platform/fake/audio.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tovel::platform::fake {

using namespace std::chrono;

nanoseconds VirtualClock::now() {
    std::lock_guard lock(m_);
    return now_;
}

milliseconds VirtualClock::now_ms() { return duration_cast<milliseconds>(now()); }

void VirtualClock::sleep(milliseconds duration) {
    std::unique_lock lock(m_);
    const std::uint64_t id = next_id_++;
    sleepers_.emplace(now_ + duration_cast<nanoseconds>(duration), id);
    --awake_;
    advance(lock);
    cv_.wait(lock, [&] { return std::find(woken_.begin(), woken_.end(), id) != woken_.end(); });
    woken_.erase(std::find(woken_.begin(), woken_.end(), id));
}

void VirtualClock::enter() {
    std::lock_guard lock(m_);
    ++awake_;
}

void VirtualClock::leave() {
    std::unique_lock lock(m_);
    --awake_;
    advance(lock);
}

void VirtualClock::at(milliseconds at, std::function<void()> action) {
    std::lock_guard lock(m_);
    actions_.emplace(duration_cast<nanoseconds>(at), std::move(action));
}

void VirtualClock::advance(std::unique_lock<std::mutex>& lock) {
    // Bounded by the scheduled actions: each pass runs one or wakes sleepers.
    while (awake_ == 0) {
        const bool has_sleeper = !sleepers_.empty();
        const bool has_action = !actions_.empty();
        if (!has_sleeper && !has_action) return;
        if (has_action && (!has_sleeper || actions_.begin()->first <= sleepers_.begin()->first)) {
            // Every other thread sleeps while the action runs; one that is to
            // go on beside it calls enter() before the action returns.
            auto node = actions_.extract(actions_.begin());
            now_ = std::max(now_, node.key());
            lock.unlock();
            node.mapped()();
            lock.lock();
            continue;
        }
        now_ = std::max(now_, sleepers_.begin()->first);
        while (!sleepers_.empty() && sleepers_.begin()->first <= now_) {
            woken_.push_back(sleepers_.begin()->second);
            sleepers_.erase(sleepers_.begin());
            ++awake_;
        }
        cv_.notify_all();
        return;
    }
}

class FakeStream : public CaptureStream {
  public:
    FakeStream(FakeMicrophone& mic, MicScript script, nanoseconds started)
        : mic_(mic), script_(std::move(script)), started_(started) {}
    ~FakeStream() override { stop(); }

    std::expected<std::uint32_t, std::uint32_t> next_packet_size() override {
        const nanoseconds elapsed = mic_.clock_->now() - started_;
        if (script_.read_error && elapsed >= script_.read_error->first)
            return std::unexpected(script_.read_error->second);
        const auto due =
            static_cast<std::uint64_t>(elapsed.count()) * script_.format.rate / 1'000'000'000ull;
        if (due <= delivered_) return 0u;
        if (script_.whole_packets && due - delivered_ < script_.packet_frames) return 0u;
        std::uint64_t size = std::min<std::uint64_t>(due - delivered_, script_.packet_frames);
        // A packet lies wholly inside or outside a hole.
        for (const auto& [first, last] : script_.holes) {
            if (delivered_ < first)
                size = std::min(size, first - delivered_);
            else if (delivered_ < last)
                size = std::min(size, last - delivered_);
        }
        return static_cast<std::uint32_t>(size);
    }

    std::expected<Packet, std::uint32_t> get_buffer() override {
        auto size = next_packet_size();
        if (!size) return std::unexpected(size.error());
        const MixFormat& f = script_.format;
        const unsigned channels = std::max<unsigned>(1, f.channels);
        const unsigned width = f.bits / 8;
        bytes_.assign(static_cast<std::size_t>(*size) * channels * std::max(1u, width),
                      std::byte{0});
        Packet p;
        p.frames = *size;
        p.data = bytes_.data();
        for (const auto& [first, last] : script_.holes)
            if (delivered_ >= first && delivered_ < last) p.flags |= kBufferFlagSilent;
        for (std::uint32_t i = 0; i < *size; ++i) {
            for (unsigned c = 0; c < channels; ++c) {
                const std::uint64_t at = (delivered_ + i) * channels + c;
                const float v = at < script_.frames.size() ? script_.frames[at] : 0.0f;
                std::byte* out =
                    bytes_.data() + (static_cast<std::size_t>(i) * channels + c) * width;
                if (f.bits == 32) {
                    std::memcpy(out, &v, 4);
                } else if (f.bits == 16) {
                    const auto s = static_cast<std::int16_t>(std::clamp(v, -1.0f, 1.0f) * 32767.0f);
                    std::memcpy(out, &s, 2);
                } else if (f.bits == 24) {
                    const auto s =
                        static_cast<std::int32_t>(std::clamp(v, -1.0f, 1.0f) * 8388607.0f);
                    for (int b = 0; b < 3; ++b)
                        out[b] = static_cast<std::byte>((s >> (8 * b)) & 0xff);
                }
            }
        }
        return p;
    }

    std::expected<void, std::uint32_t> release_buffer(std::uint32_t frames) override {
        delivered_ += frames;
        return {};
    }

    void stop() override {
        if (stopped_) return;
        stopped_ = true;
        std::lock_guard lock(mic_.m_);
        --mic_.running_;
    }

  private:
    FakeMicrophone& mic_;
    MicScript script_;
    nanoseconds started_;
    std::uint64_t delivered_ = 0;
    std::vector<std::byte> bytes_;
    bool stopped_ = false;
};

class FakeDevice : public CaptureDevice {
  public:
    FakeDevice(FakeMicrophone& mic, MicScript script) : mic_(mic), script_(std::move(script)) {}

    std::expected<MixFormat, std::uint32_t> mix_format() override {
        if (script_.format_error) return std::unexpected(*script_.format_error);
        return script_.format;
    }

    std::expected<std::unique_ptr<CaptureStream>, std::uint32_t> start(const MixFormat&) override {
        if (script_.start_delay.count() > 0) mic_.clock_->sleep(script_.start_delay);
        if (script_.start_error) return std::unexpected(*script_.start_error);
        {
            std::lock_guard lock(mic_.m_);
            ++mic_.streams_;
            ++mic_.running_;
        }
        return std::make_unique<FakeStream>(mic_, script_, mic_.clock_->now());
    }

  private:
    FakeMicrophone& mic_;
    MicScript script_;
};

std::expected<std::unique_ptr<CaptureDevice>, std::uint32_t> FakeMicrophone::default_device() {
    std::lock_guard lock(m_);
    ++opened_;
    if (script_.open_error) return std::unexpected(*script_.open_error);
    return std::make_unique<FakeDevice>(*this, script_);
}

void FakeMicrophone::set_script(MicScript script) {
    std::lock_guard lock(m_);
    script_ = std::move(script);
}

int FakeMicrophone::opened() const {
    std::lock_guard lock(m_);
    return opened_;
}
int FakeMicrophone::streams() const {
    std::lock_guard lock(m_);
    return streams_;
}
int FakeMicrophone::running() const {
    std::lock_guard lock(m_);
    return running_;
}

}  // namespace tovel::platform::fake
