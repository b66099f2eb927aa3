#include "startup/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "core/threads.h"

namespace tovel::startup {

namespace {

// The write end of the watch's pipe, for the handler; -1 without a watch.
std::atomic<int> g_write_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

// Async-signal-safe: one byte, the signal's number, into the pipe. A full pipe
// drops it; the watcher has enough to act on already.
extern "C" void on_ending_signal(int sig) {
    const int saved = errno;
    const int fd = g_write_fd.load();
    if (fd >= 0) {
        const unsigned char b = static_cast<unsigned char>(sig);
        (void)!::write(fd, &b, 1);
    }
    errno = saved;
}

constexpr unsigned char kStop = 0;  // no signal has the number 0

}  // namespace

std::expected<std::unique_ptr<EndingSignals>, std::string> EndingSignals::watch(std::function<void(int)> on_signal) {
    std::unique_ptr<EndingSignals> self(new EndingSignals());
    if (::pipe2(self->pipe_, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
    ::fcntl(self->pipe_[1], F_SETFL, O_NONBLOCK);
    int expected = -1;
    if (!g_write_fd.compare_exchange_strong(expected, self->pipe_[1]))
        return std::unexpected(std::string("the ending signals are watched already"));

    auto thread = core::start_named_thread("signals", [fd = self->pipe_[0], on_signal = std::move(on_signal)] {
        for (;;) {
            unsigned char b = kStop;
            const ssize_t n = ::read(fd, &b, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || b == kStop) return;
            on_signal(b);
        }
    });
    if (!thread) return std::unexpected(thread.error());
    self->thread_ = std::move(*thread);

    for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
        struct sigaction before {};
        ::sigaction(kEndingSignals[i], nullptr, &before);
        if (before.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = on_ending_signal;
        sigfillset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        self->caught_[i] = ::sigaction(kEndingSignals[i], &action, &self->previous_[i]) == 0;
    }
    return self;
}

EndingSignals::~EndingSignals() {
    for (size_t i = 0; i < std::size(kEndingSignals); ++i)
        if (caught_[i]) ::sigaction(kEndingSignals[i], &previous_[i], nullptr);
    int mine = pipe_[1];
    (void)g_write_fd.compare_exchange_strong(mine, -1);
    if (thread_.joinable()) {
        // Blocking, unlike the handler's end: the stop must arrive.
        ::fcntl(pipe_[1], F_SETFL, 0);
        (void)!::write(pipe_[1], &kStop, 1);
        thread_.join();
    }
    for (int fd : pipe_)
        if (fd >= 0) ::close(fd);
}

}  // namespace tovel::startup
