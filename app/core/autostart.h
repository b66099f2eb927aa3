#pragma once
// Bringing start at login in line with the user's wish. One worker thread,
// "tovel-autostart", applies the latest wish; calls in quick succession
// therefore end in the state of the last call.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace tovel::platform {
class Autostart;
}

namespace tovel::core {

struct Shared;

class AutostartApplier {
  public:
    explicit AutostartApplier(platform::Autostart& facility) : facility_(facility) {}
    ~AutostartApplier();  // lets the worker finish its wishes
    AutostartApplier(const AutostartApplier&) = delete;
    AutostartApplier& operator=(const AutostartApplier&) = delete;

    // Does not wait. A failure is logged as "autostart: <error>", nothing on success.
    void apply(bool enable);
    // True once no wish is left to apply.
    bool wait_idle(std::chrono::milliseconds deadline);

  private:
    void work();

    platform::Autostart& facility_;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::optional<bool> wish_;  // the latest wish not yet taken by the worker
    bool running_ = false;
    std::thread worker_;
};

void apply_autostart(Shared& shared, bool enable);

}  // namespace tovel::core
