#pragma once
// Media sessions and audio streams that tests set up and drive: each
// session answers what the test put in it and records the requests sent.
#include <map>
#include <mutex>
#include <vector>

#include "platform/audio_sessions.h"
#include "platform/media.h"

namespace tovel::platform::fake {

class FakeMediaSession : public MediaSession {
  public:
    std::expected<std::string, std::string> app = std::string("player");
    std::expected<MediaProperties, std::string> props = MediaProperties{};
    std::expected<MediaPlaybackInfo, std::string> info = MediaPlaybackInfo{};
    std::expected<MediaTimeline, std::string> line = MediaTimeline{};
    bool accept = true;
    bool refuse_subscribe = false;

    std::expected<std::string, std::string> app_id() override { return app; }
    std::expected<MediaProperties, std::string> properties() override { return props; }
    std::expected<MediaPlaybackInfo, std::string> playback_info() override { return info; }
    std::expected<MediaTimeline, std::string> timeline() override { return line; }
    bool try_toggle_play_pause() override { return record("toggle"); }
    bool try_skip_next() override { return record("next"); }
    bool try_skip_previous() override { return record("prev"); }
    bool try_change_shuffle(bool active) override {
        return record(active ? "shuffle on" : "shuffle off");
    }
    bool try_change_repeat(int mode) override { return record("repeat " + std::to_string(mode)); }
    bool try_change_position(std::int64_t ticks) override {
        return record("seek " + std::to_string(ticks));
    }
    std::expected<Token, std::string> subscribe(SessionChange,
                                                std::function<void()> callback) override {
        std::lock_guard lock(mutex_);
        if (refuse_subscribe) return std::unexpected("refused");
        callbacks_[++next_] = std::move(callback);
        return next_;
    }
    void unsubscribe(Token token) override {
        std::lock_guard lock(mutex_);
        callbacks_.erase(token);
        removed_.push_back(token);
    }
    // Calls every registered callback once.
    void fire() {
        std::vector<std::function<void()>> calls;
        {
            std::lock_guard lock(mutex_);
            for (auto& [token, call] : callbacks_) calls.push_back(call);
        }
        for (auto& call : calls) call();
    }
    std::size_t subscriptions() {
        std::lock_guard lock(mutex_);
        return callbacks_.size();
    }
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    bool record(std::string request) {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
        return accept;
    }
    std::mutex mutex_;
    std::map<Token, std::function<void()>> callbacks_;
    std::vector<Token> removed_;
    std::vector<std::string> requests_;
    Token next_ = 0;
};

class FakeMediaManager : public MediaSessionManager {
  public:
    std::shared_ptr<MediaSession> current;
    std::string refuse_subscribe;

    std::expected<std::shared_ptr<MediaSession>, std::string> current_session() override {
        return current;
    }
    std::expected<Token, std::string> subscribe(ManagerChange,
                                                std::function<void()> callback) override {
        std::lock_guard lock(mutex_);
        if (!refuse_subscribe.empty()) return std::unexpected(refuse_subscribe);
        callbacks_[++next_] = std::move(callback);
        return next_;
    }
    void unsubscribe(Token token) override {
        std::lock_guard lock(mutex_);
        callbacks_.erase(token);
    }
    void fire() {
        std::vector<std::function<void()>> calls;
        {
            std::lock_guard lock(mutex_);
            for (auto& [token, call] : callbacks_) calls.push_back(call);
        }
        for (auto& call : calls) call();
    }

  private:
    std::mutex mutex_;
    std::map<Token, std::function<void()>> callbacks_;
    Token next_ = 0;
};

class FakeAudioStream : public AudioStream {
  public:
    FakeAudioStream(std::uint32_t pid, float level) : pid_(pid), level_(level) {}
    std::uint32_t process_id() override { return pid_; }
    std::expected<float, std::string> level() override { return level_; }
    std::expected<void, std::string> set_level(float level) override {
        level_ = level;
        ++sets_;
        return {};
    }
    float value() const { return level_; }
    int sets() const { return sets_; }

  private:
    std::uint32_t pid_;
    float level_;
    int sets_ = 0;
};

// Hands out the same streams on every call; the test keeps them.
class FakeAudioSessions : public AudioSessions {
  public:
    std::vector<std::shared_ptr<FakeAudioStream>> list;

    std::expected<std::vector<std::unique_ptr<AudioStream>>, std::string> streams() override {
        std::vector<std::unique_ptr<AudioStream>> out;
        for (auto& s : list) out.push_back(std::make_unique<Shared>(s));
        return out;
    }

  private:
    struct Shared : AudioStream {
        explicit Shared(std::shared_ptr<FakeAudioStream> s) : s(std::move(s)) {}
        std::uint32_t process_id() override { return s->process_id(); }
        std::expected<float, std::string> level() override { return s->level(); }
        std::expected<void, std::string> set_level(float level) override {
            return s->set_level(level);
        }
        std::shared_ptr<FakeAudioStream> s;
    };
};

}  // namespace tovel::platform::fake
