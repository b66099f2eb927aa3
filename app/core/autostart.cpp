#include "core/autostart.h"

#include <exception>
#include <expected>
#include <string>

#include "core/log.h"
#include "core/shared.h"
#include "core/threads.h"
#include "platform/autostart.h"

namespace tovel::core {

AutostartApplier::~AutostartApplier() {
    if (worker_.joinable()) worker_.join();
}

void AutostartApplier::apply(bool enable) {
    std::lock_guard lock(mutex_);
    wish_ = enable;
    if (running_) return;  // the worker takes the newest wish next
    // A worker that ran before has already left its loop.
    if (worker_.joinable()) worker_.join();
    auto thread = start_named_thread("autostart", [this] { work(); });
    if (!thread) {
        wish_.reset();
        return;
    }
    running_ = true;
    worker_ = std::move(*thread);
}

void AutostartApplier::work() {
    for (;;) {
        bool enable;
        {
            std::lock_guard lock(mutex_);
            if (!wish_) {
                running_ = false;
                idle_.notify_all();
                return;
            }
            enable = *wish_;
            wish_.reset();
        }
        std::expected<void, std::string> done;
        try {
            done = enable ? facility_.enable() : facility_.disable();
        } catch (const std::exception& e) {
            done = std::unexpected(std::string(e.what()));
        }
        if (!done) write_log("autostart: " + done.error());
    }
}

bool AutostartApplier::wait_idle(std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, deadline, [this] { return !running_; });
}

void apply_autostart(Shared& shared, bool enable) { shared.autostart.apply(enable); }

}  // namespace tovel::core
