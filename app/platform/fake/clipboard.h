#pragma once
// A clipboard that tests fill: a text, something without a text form, or
// nothing; an owner that does not answer; a setting that fails. It logs every
// text set, and a hook sees each one (a paste reading the clipboard then).
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/clipboard.h"

namespace tovel::platform::fake {

class FakeClipboard : public Clipboard {
  public:
    std::expected<void, std::string> set_text(std::string_view text) override {
        std::function<void(std::string_view)> hook;
        {
            std::lock_guard lock(mutex_);
            if (set_error_) return std::unexpected(*set_error_);
            content_ = ClipboardContent{ClipboardContent::Kind::text, std::string(text)};
            secret_ = false;
            sets_.emplace_back(text);
            hook = on_set_;
        }
        if (hook) hook(text);
        return {};
    }
    std::expected<void, std::string> set_secret_text(std::string_view text) override {
        auto set = set_text(text);
        std::lock_guard lock(mutex_);
        if (set) secret_ = true;
        return set;
    }
    // Whether the last text set was marked secret.
    bool secret() {
        std::lock_guard lock(mutex_);
        return secret_;
    }
    std::expected<ClipboardContent, std::string> read() override {
        std::lock_guard lock(mutex_);
        ++reads_;
        if (busy_) return std::unexpected(std::string(kClipboardBusy));
        return content_;
    }

    void hold(ClipboardContent content) {
        std::lock_guard lock(mutex_);
        content_ = std::move(content);
    }
    void hold_text(std::string text) { hold({ClipboardContent::Kind::text, std::move(text)}); }
    void hold_other() { hold({ClipboardContent::Kind::other, {}}); }
    void set_busy(bool busy) {
        std::lock_guard lock(mutex_);
        busy_ = busy;
    }
    void fail_sets(std::optional<std::string> error) {
        std::lock_guard lock(mutex_);
        set_error_ = std::move(error);
    }
    void on_set(std::function<void(std::string_view)> hook) {
        std::lock_guard lock(mutex_);
        on_set_ = std::move(hook);
    }
    ClipboardContent content() {
        std::lock_guard lock(mutex_);
        return content_;
    }
    std::vector<std::string> sets() {
        std::lock_guard lock(mutex_);
        return sets_;
    }
    int reads() {
        std::lock_guard lock(mutex_);
        return reads_;
    }

  private:
    bool secret_ = false;
    std::mutex mutex_;
    ClipboardContent content_;
    bool busy_ = false;
    std::optional<std::string> set_error_;
    std::vector<std::string> sets_;
    int reads_ = 0;
    std::function<void(std::string_view)> on_set_;
};

}  // namespace tovel::platform::fake
