#include "processes.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "platform/env.h"

namespace tovel::package {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> program_of(pid_t pid) {
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    std::string path(4096, '\0');
    const ssize_t n = ::readlink(link.c_str(), path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return std::nullopt;
    path.resize(static_cast<std::size_t>(n));
    // A program whose file was replaced or removed while it runs.
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
    return fs::path(path);
}

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Whether signals are really sent: a test build can have the package meet
// processes that it cannot end.
bool may_signal() {
#ifdef TOVEL_TEST_BUILD
    return platform::raw_env_var("TOVEL_TEST_PACKAGE_UNENDING") != "1";
#else
    return true;
#endif
}

}  // namespace

std::vector<Running> running_programs() {
    std::vector<Running> out;
    DIR* dir = ::opendir("/proc");
    if (!dir) return out;
    const pid_t self = ::getpid();
    while (const dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || pid <= 0 || pid == self) continue;
        if (auto program = program_of(static_cast<pid_t>(pid)))
            out.push_back({static_cast<pid_t>(pid), *program});
    }
    ::closedir(dir);
    return out;
}

std::vector<pid_t> signal_programs(const std::function<bool(const fs::path&)>& match, int sig) {
    std::vector<pid_t> hit;
    for (const auto& r : running_programs()) {
        if (!match(r.program)) continue;
        if (!may_signal() || ::kill(r.pid, sig) == 0) hit.push_back(r.pid);
    }
    return hit;
}

bool wait_ended(const std::vector<pid_t>& pids, std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    std::vector<pollfd> fds;
    std::vector<pid_t> unwatched;
    for (pid_t pid : pids) {
        const int fd = pidfd_open(pid);
        if (fd >= 0)
            fds.push_back({fd, POLLIN, 0});
        else if (errno != ESRCH)
            unwatched.push_back(pid);
    }
    std::size_t left = fds.size();
    while (left > 0) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) break;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
        const int r = ::poll(fds.data(), fds.size(), static_cast<int>(ms) + 1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) break;
        for (auto& p : fds) {
            if (p.fd >= 0 && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
                ::close(p.fd);
                p.fd = -1;  // poll skips it from now on
                --left;
            }
        }
    }
    for (auto& p : fds)
        if (p.fd >= 0) ::close(p.fd);
    if (left > 0) return false;
    // Those without a descriptor to wait on get one look.
    for (pid_t pid : unwatched)
        if (program_of(pid)) return false;
    return true;
}

bool end_program(const fs::path& program, std::chrono::milliseconds grace) {
    auto same = [&program](const fs::path& p) { return p == program; };
    const auto termed = signal_programs(same, SIGTERM);
    if (termed.empty()) return true;
    if (wait_ended(termed, grace)) return true;
    const auto killed = signal_programs(same, SIGKILL);
    if (!killed.empty() && !wait_ended(killed, std::chrono::seconds(2))) return false;
    // Whatever runs it now could not be ended.
    for (const auto& r : running_programs())
        if (same(r.program)) return false;
    return true;
}

}  // namespace tovel::package
