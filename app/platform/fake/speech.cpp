#include "platform/fake/speech.h"

namespace tovel::platform::fake {

class ScriptedSession : public SpeechSession {
  public:
    ScriptedSession(ScriptedRecogniser& owner, SpeechHandlers handlers)
        : owner_(owner), handlers_(std::move(handlers)), pending_(owner.script_.results) {}

    void feed(std::span<const std::int16_t> samples) override {
        {
            std::lock_guard lock(owner_.m_);
            owner_.fed_ += samples.size();
        }
        fed_ += samples.size();
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (it->after_samples && fed_ >= *it->after_samples) {
                handlers_.on_result(it->result);
                it = pending_.erase(it);
            } else {
                ++it;
            }
        }
    }

    void stop() override {
        if (stopped_) return;
        stopped_ = true;
        const auto now = owner_.clock_->now_ms();
        for (const auto& r : pending_) {
            if (r.after_samples) continue;
            owner_.clock_->at(now + r.after_stop,
                              [h = handlers_, result = r.result] { h.on_result(result); });
        }
        pending_.clear();
        const auto done = owner_.script_.completed_after_stop;
        if (done.count() == 0)
            handlers_.on_completed();
        else
            owner_.clock_->at(now + done, [h = handlers_] { h.on_completed(); });
    }

  private:
    ScriptedRecogniser& owner_;
    SpeechHandlers handlers_;
    std::vector<ScriptedResult> pending_;
    std::uint64_t fed_ = 0;
    bool stopped_ = false;
};

std::expected<std::unique_ptr<SpeechSession>, std::uint32_t> ScriptedRecogniser::start(
    std::string_view language, std::span<const std::string> phrases, SpeechHandlers handlers) {
    {
        std::lock_guard lock(m_);
        starts_.push_back(
            {std::string(language), std::vector<std::string>(phrases.begin(), phrases.end())});
    }
    if (script_.start_error) return std::unexpected(*script_.start_error);
    return std::make_unique<ScriptedSession>(*this, std::move(handlers));
}

std::vector<ScriptedRecogniser::Start> ScriptedRecogniser::starts() const {
    std::lock_guard lock(m_);
    return starts_;
}

std::uint64_t ScriptedRecogniser::fed() const {
    std::lock_guard lock(m_);
    return fed_;
}

}  // namespace tovel::platform::fake
