#pragma once
// A sound server's default output that tests set up: the channels' levels, the
// mute, and any call made to fail with a text of the server's shape.
#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "platform/volume.h"

namespace tovel::platform::fake {

enum class VolumeCall { connect, level, set_level, set_mute };

struct VolumeState {
    std::vector<float> channels{0.5f, 0.5f};
    bool muted = false;
    std::map<VolumeCall, std::string> failures;
    std::vector<VolumeCall> calls;  // in order; a failed one too
};

class FakeVolume : public Volume {
  public:
    std::expected<std::unique_ptr<VolumeOutput>, std::string> default_output() override {
        std::lock_guard lock(mutex_);
        if (auto error = failed(VolumeCall::connect)) return std::unexpected(*error);
        return std::make_unique<Output>(*this);
    }

    void set(std::vector<float> channels, bool muted) {
        std::lock_guard lock(mutex_);
        state_.channels = std::move(channels);
        state_.muted = muted;
    }
    // The call fails with `text` from now on; an empty text makes it work again.
    void fail(VolumeCall call, std::string text) {
        std::lock_guard lock(mutex_);
        if (text.empty())
            state_.failures.erase(call);
        else
            state_.failures[call] = std::move(text);
    }
    VolumeState state() const {
        std::lock_guard lock(mutex_);
        return state_;
    }

  private:
    class Output : public VolumeOutput {
      public:
        explicit Output(FakeVolume& owner) : owner_(owner) {}
        std::expected<float, std::string> level() override {
            std::lock_guard lock(owner_.mutex_);
            if (auto error = owner_.failed(VolumeCall::level)) return std::unexpected(*error);
            const auto& c = owner_.state_.channels;
            return c.empty() ? 0.0f : *std::max_element(c.begin(), c.end());
        }
        std::expected<void, std::string> set_level(float level) override {
            std::lock_guard lock(owner_.mutex_);
            if (auto error = owner_.failed(VolumeCall::set_level)) return std::unexpected(*error);
            auto& c = owner_.state_.channels;
            const float top = c.empty() ? 0.0f : *std::max_element(c.begin(), c.end());
            for (float& v : c) v = top > 0 ? v * level / top : level;
            return {};
        }
        std::expected<void, std::string> set_mute(bool mute) override {
            std::lock_guard lock(owner_.mutex_);
            if (auto error = owner_.failed(VolumeCall::set_mute)) return std::unexpected(*error);
            owner_.state_.muted = mute;
            return {};
        }

      private:
        FakeVolume& owner_;
    };

    // Under the lock: records the call and gives its failure, if any.
    std::optional<std::string> failed(VolumeCall call) {
        state_.calls.push_back(call);
        auto it = state_.failures.find(call);
        return it == state_.failures.end() ? std::nullopt : std::optional<std::string>(it->second);
    }

    mutable std::mutex mutex_;
    VolumeState state_;
};

}  // namespace tovel::platform::fake
