#include "support/other_user.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

namespace tovel::test {

bool can_play_other_user() { return ::geteuid() == 0; }

OtherUser::OtherUser(std::function<int(int report)> body) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(fds[0]);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const gid_t gid = kOtherUid;
        if (::setgroups(1, &gid) != 0 || ::setgid(kOtherUid) != 0 || ::setuid(kOtherUid) != 0) ::_exit(125);
        ::_exit(body(fds[1]));
    }
    ::close(fds[1]);
    read_ = fds[0];
}

OtherUser::~OtherUser() {
    (void)rest();
    if (read_ >= 0) ::close(read_);
}

std::optional<std::string> OtherUser::line(std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (auto end = buffer_.find('\n'); end != std::string::npos) {
            std::string out = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return out;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (read_ < 0 || left.count() <= 0) return std::nullopt;
        pollfd p{read_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[4096];
        const ssize_t n = ::read(read_, chunk, sizeof chunk);
        if (n <= 0) return std::nullopt;
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

std::string OtherUser::rest() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    if (read_ >= 0) {
        char chunk[4096];
        for (ssize_t n; (n = ::read(read_, chunk, sizeof chunk)) > 0;) buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    return std::exchange(buffer_, {});
}

}  // namespace tovel::test
