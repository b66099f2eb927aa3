#pragma once
// A launcher that records what it was asked to start, as the program name and
// its arguments the real one would run.
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/launch.h"

namespace tovel::platform::fake {

struct Launch {
    std::string program;
    std::vector<std::string> args;
    bool operator==(const Launch&) const = default;
};

class RecordingLauncher : public Launcher {
  public:
    bool open_in_browser(std::string_view url) override {
        {
            std::lock_guard lock(mutex_);
            if (refuse_starts_) return false;
        }
        record({"xdg-open", {std::string(url)}});
        return true;
    }
    void open_with_explorer(const std::filesystem::path& path) override {
        std::lock_guard lock(mutex_);
        opened_.push_back(path);
        launches_.push_back({"xdg-open", {path.string()}});
    }
    void open_url(const std::string& url) override {
        std::lock_guard lock(mutex_);
        urls_.push_back(url);
    }
    bool start(const std::filesystem::path& program,
               const std::vector<std::string>& args) override {
        std::lock_guard lock(mutex_);
        if (refuse_starts_) return false;
        launches_.push_back({program.string(), args});
        return true;
    }
    bool start_app(std::string_view app_id) override {
        std::lock_guard lock(mutex_);
        if (refuse_starts_ || !apps_.contains(std::string(app_id))) return false;
        launches_.push_back({"gio", {"launch", std::string(app_id)}});
        return true;
    }

    // Records "gio launch {id}" for an app and "xdg-open {target}" for the rest.
    std::expected<void, std::string> shell_launch(ShellStart how,
                                                  std::string_view target) override {
        std::lock_guard lock(mutex_);
        if (refuse_starts_) return std::unexpected(std::string("No such file or directory"));
        if (how == ShellStart::app)
            launches_.push_back({"gio", {"launch", std::string(target)}});
        else
            launches_.push_back({"xdg-open", {std::string(target)}});
        if (on_launch_) on_launch_();
        return {};
    }
    // Records "quiet {target}"; without a quiet handler, the opener's launch.
    std::expected<void, std::string> shell_open_quiet(std::string_view target) override {
        {
            std::lock_guard lock(mutex_);
            if (!refuse_quiet_) {
                launches_.push_back({"quiet", {std::string(target)}});
                if (on_launch_) on_launch_();
                return {};
            }
        }
        return shell_launch(ShellStart::open, target);
    }

    // Every start from now on fails, as a program that cannot be run does.
    void refuse_starts(bool refuse) {
        std::lock_guard lock(mutex_);
        refuse_starts_ = refuse;
    }
    // The quiet open finds no handler from now on.
    void refuse_quiet(bool refuse) {
        std::lock_guard lock(mutex_);
        refuse_quiet_ = refuse;
    }
    // Called after each shell start, under the fake's lock: what the start brings about.
    void on_launch(std::function<void()> call) {
        std::lock_guard lock(mutex_);
        on_launch_ = std::move(call);
    }
    // An application id with a desktop entry.
    void install_app(std::string app_id) {
        std::lock_guard lock(mutex_);
        apps_.insert(std::move(app_id));
    }
    // What was handed to the file manager.
    std::vector<std::filesystem::path> opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }
    std::vector<std::string> urls() const {
        std::lock_guard lock(mutex_);
        return urls_;
    }
    // Everything started, in order.
    std::vector<Launch> launches() const {
        std::lock_guard lock(mutex_);
        return launches_;
    }

  private:
    void record(Launch launch) {
        std::lock_guard lock(mutex_);
        launches_.push_back(std::move(launch));
    }

    mutable std::mutex mutex_;
    std::vector<std::filesystem::path> opened_;
    std::vector<Launch> launches_;
    std::vector<std::string> urls_;
    std::set<std::string> apps_;
    bool refuse_starts_ = false;
    bool refuse_quiet_ = false;
    std::function<void()> on_launch_;
};

}  // namespace tovel::platform::fake
