#pragma once
// One running copy per user. The first copy holds a lock and listens on a Unix
// socket in the user's runtime folder; a later copy hands its command line and
// working folder over that socket and ends.
#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/host.h"

namespace tovel::shell {

class SingleInstance {
public:
    using Callback = std::function<void(std::vector<std::string> argv, std::string cwd)>;

    enum class Outcome {
        first,        // this launch is the running copy now
        handed_over,  // the running copy took the command line: this launch ends
        unanswered,   // a copy runs but took nothing within the bound: this launch ends too
    };
    struct Claim {
        Outcome outcome = Outcome::first;
        std::unique_ptr<SingleInstance> instance;  // with `first` only
    };

    // How long a later copy keeps trying to hand over: the running copy may
    // still be starting, busy, stopped or on its way out.
    static constexpr std::chrono::seconds kHandOverBound{10};

    // Takes the instance, or hands `argv` and `cwd` to the copy that holds
    // it, retrying until `bound`. A copy that is ending lets go of the
    // instance, and this launch then takes it. An error means the facility
    // cannot work here, so nothing is known of other copies.
    static std::expected<Claim, std::string> claim(const std::filesystem::path& dir,
                                                   const std::vector<std::string>& argv, const std::string& cwd,
                                                   std::chrono::milliseconds bound = kHandOverBound);

    // /run/user/<uid>/br.haldenvoss.tovel, or a private folder in /tmp (the hook
    // pipe's rule).
    static std::filesystem::path default_dir();

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Starts answering later copies; each hand-over runs `callback` on the
    // host's main thread.
    void listen(core::Host& host, Callback callback);
    // Stops listening and frees the lock, so a new copy can take over.
    void release();

    // The largest hand-over a later copy may send.
    static constexpr size_t kMaxMessage = 1 << 20;

private:
    SingleInstance() = default;
    void serve(core::Host* host, Callback callback);

    int lock_fd_ = -1;
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    std::filesystem::path socket_path_;
    std::thread thread_;
};

}  // namespace tovel::shell
