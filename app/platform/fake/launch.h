#pragma once
// A launcher that records what it was asked to open.
#include <mutex>
#include <vector>

#include "platform/launch.h"

namespace tovel::platform::fake {

class RecordingLauncher : public Launcher {
  public:
    void open_with_explorer(const std::filesystem::path& path) override {
        std::lock_guard lock(mutex_);
        opened_.push_back(path);
    }
    void open_url(const std::string& url) override {
        std::lock_guard lock(mutex_);
        urls_.push_back(url);
    }
    std::vector<std::filesystem::path> opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }
    std::vector<std::string> urls() const {
        std::lock_guard lock(mutex_);
        return urls_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::filesystem::path> opened_;
    std::vector<std::string> urls_;
};

}  // namespace tovel::platform::fake
