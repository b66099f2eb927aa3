#include "support/programs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace tovel::test {

using Clock = std::chrono::steady_clock;

namespace {

int remaining_ms(Clock::time_point until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
    std::vector<std::string> out(extra);
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& x : extra) replaced = replaced || x.substr(0, x.find('=')) == name;
        if (!replaced) out.push_back(entry);
    }
    return out;
}

}  // namespace

Spawned spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
              bool pipe_in, bool pipe_out, int extra_out_fd) {
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if (pipe_in && ::pipe2(in, O_CLOEXEC) != 0) return {};
    if (pipe_out && ::pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (pipe_in)
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (pipe_out)
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (extra_out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, extra_out_fd, 3);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto full_env = environment_with(env);
    for (const auto& e : full_env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    Spawned s;
    const int err = ::posix_spawnp(&s.pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (pipe_in) ::close(in[0]);
    if (pipe_out) ::close(out[1]);
    if (err != 0) {
        if (pipe_in) ::close(in[1]);
        if (pipe_out) ::close(out[0]);
        return {};
    }
    s.in = pipe_in ? in[1] : -1;
    s.out = pipe_out ? out[0] : -1;
    return s;
}

void write_all(int fd, const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        at += static_cast<size_t>(n);
    }
}

// Reads until the end of the stream or the deadline.
std::optional<std::string> read_until_end(int fd, Clock::time_point until, bool stop_at_newline) {
    std::string out;
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, remaining_ms(until));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return out;
        out.append(buf, static_cast<size_t>(n));
        if (stop_at_newline && out.find('\n') != std::string::npos) return out;
    }
}

bool wait_child(pid_t pid, std::chrono::milliseconds deadline, int* status) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return ::waitpid(pid, status, WNOHANG) == pid;
    pollfd p{fd, POLLIN, 0};
    const auto until = Clock::now() + deadline;
    int ready = 0;
    do {
        ready = ::poll(&p, 1, remaining_ms(until));
    } while (ready < 0 && errno == EINTR);
    ::close(fd);
    if (ready <= 0) return false;
    while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

std::optional<std::string> run_program(const std::vector<std::string>& argv,
                                       const std::vector<std::string>& env,
                                       const std::string& input,
                                       std::chrono::milliseconds deadline) {
    Spawned s = spawn(argv, env, true, true);
    if (s.pid < 0) return std::nullopt;
    write_all(s.in, input);
    ::close(s.in);
    const auto until = Clock::now() + deadline;
    auto out = read_until_end(s.out, until);
    ::close(s.out);
    int status = 0;
    if (!wait_child(s.pid, std::chrono::milliseconds(remaining_ms(until)), &status)) {
        ::kill(s.pid, SIGKILL);
        wait_child(s.pid, std::chrono::seconds(5));
        return std::nullopt;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

}  // namespace tovel::test
