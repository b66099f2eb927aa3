#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/files.h"

namespace tovel::platform::process {

namespace {

using std::chrono::milliseconds;

// A start that the starting thread does not report within this is given up.
constexpr milliseconds kStartBound{30'000};
// A killed group is reaped within this.
constexpr milliseconds kReapBound{5'000};

std::string error_text(int err) { return files::os_error_text(std::error_code(err, std::system_category())); }

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The groups of end_with_program children not reaped yet.
std::mutex g_registry_mutex;
std::set<long>& registry() {
    static auto* groups = new std::set<long>;  // reachable for the whole run
    return *groups;
}

void register_group(long pid) {
    static std::once_flag hooks;
    std::call_once(hooks, [] {
        std::atexit(end_program_children);
        std::at_quick_exit(end_program_children);
    });
    std::lock_guard lock(g_registry_mutex);
    registry().insert(pid);
}

void unregister_group(long pid) {
    std::lock_guard lock(g_registry_mutex);
    registry().erase(pid);
}

int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Everything a start needs, made before the fork: the child may only make
// system calls between the fork and the exec.
struct Start {
    std::string program;
    std::vector<std::string> args;
    std::string cwd;
    bool nicer = false;
    bool end_with_program = false;
    bool own_environment = false;
    std::vector<std::string> environment;
    int in = -1, out = -1, err = -1;  // the child's 0, 1, 2; owned here

    ~Start() {
        close_fd(in);
        close_fd(out);
        close_fd(err);
    }
};

struct Pending {
    std::shared_ptr<Start> start;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool abandoned = false;
    pid_t pid = -1;
    int error = 0;
};

[[noreturn]] void child_fails(int report, int err) {
    (void)!::write(report, &err, sizeof err);
    ::_exit(127);
}

// Runs in the child between fork and exec.
[[noreturn]] void become(const Start& s, char* const* argv, char* const* envp, pid_t parent,
                         int report) {
    ::setpgid(0, 0);
    if (s.end_with_program) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);  // the starter went before the request stood
    }
    if (s.nicer) {
        errno = 0;
        const int now = ::getpriority(PRIO_PROCESS, 0);
        if (errno == 0) ::setpriority(PRIO_PROCESS, 0, std::min(now + 10, 19));
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < 32; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
    }
    if (!s.cwd.empty() && ::chdir(s.cwd.c_str()) != 0) child_fails(report, errno);
    if (::dup2(s.in, 0) < 0 || ::dup2(s.out, 1) < 0 || ::dup2(s.err, 2) < 0) child_fails(report, errno);
    if (envp)
        ::execve(s.program.c_str(), argv, envp);
    else
        ::execv(s.program.c_str(), argv);
    child_fails(report, errno);
}

void fork_child(Pending& p) {
    const Start& s = *p.start;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(s.program.c_str()));
    for (const auto& a : s.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (s.own_environment) {
        for (const auto& e : s.environment) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        p.error = errno;
        return;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) become(s, argv.data(), s.own_environment ? envp.data() : nullptr, parent, report[1]);
    ::close(report[1]);
    if (pid < 0) {
        p.error = errno;
        ::close(report[0]);
        return;
    }
    // Also in the parent, so that a kill of the group cannot come before the child made it.
    ::setpgid(pid, pid);
    int err = 0;
    ssize_t n;
    while ((n = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof err)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        p.error = err;
        return;
    }
    if (s.end_with_program) register_group(pid);
    p.pid = pid;
}

// The thread every start forks from. The death signal of a child follows the
// thread that forked it, so this one never ends before the program does.
class Starter {
public:
    static Starter* get() {
        static Starter* starter = [] {
            auto* s = new Starter;  // reachable for the whole run
            try {
                std::thread([s] { s->loop(); }).detach();
            } catch (const std::system_error&) {
                delete s;
                return static_cast<Starter*>(nullptr);
            }
            return s;
        }();
        return starter;
    }

    void submit(std::shared_ptr<Pending> p) {
        std::lock_guard lock(m_);
        queue_.push_back(std::move(p));
        cv_.notify_one();
    }

private:
    void loop() {
        pthread_setname_np(pthread_self(), "tovel-spawn");
        for (;;) {
            std::shared_ptr<Pending> p;
            {
                std::unique_lock lock(m_);
                cv_.wait(lock, [this] { return !queue_.empty(); });
                p = std::move(queue_.front());
                queue_.pop_front();
            }
            fork_child(*p);
            std::unique_lock lock(p->m);
            if (p->abandoned && p->pid > 0) {
                // Nobody holds it: end it at once.
                ::kill(-p->pid, SIGKILL);
                int status = 0;
                while (::waitpid(p->pid, &status, 0) < 0 && errno == EINTR) {
                }
                unregister_group(p->pid);
            }
            p->start.reset();
            p->done = true;
            p->cv.notify_all();
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::shared_ptr<Pending>> queue_;
};

std::expected<pid_t, SpawnError> start_prepared(std::shared_ptr<Start> s) {
    Starter* starter = Starter::get();
    if (!starter) return std::unexpected(SpawnError{SpawnError::Stage::start, error_text(EAGAIN)});
    auto p = std::make_shared<Pending>();
    p->start = std::move(s);
    starter->submit(p);
    std::unique_lock lock(p->m);
    if (!p->cv.wait_for(lock, kStartBound, [&] { return p->done; })) {
        p->abandoned = true;
        return std::unexpected(SpawnError{SpawnError::Stage::start, error_text(ETIMEDOUT)});
    }
    if (p->pid <= 0) return std::unexpected(SpawnError{SpawnError::Stage::start, error_text(p->error)});
    return p->pid;
}

std::expected<int, int> open_null() {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    return fd;
}

std::shared_ptr<Start> prepare(const Spec& spec) {
    auto s = std::make_shared<Start>();
    s->program = spec.program.string();
    s->args = spec.args;
    s->cwd = spec.working_dir.string();
    s->nicer = spec.below_normal_priority;
    s->end_with_program = spec.end_with_program;
    if (spec.environment) {
        s->own_environment = true;
        s->environment = *spec.environment;
    }
    return s;
}

}  // namespace

// The one way in: a child is made only here, with its descriptors.
std::expected<Child, SpawnError> start(const Spec& spec, const OutputFile* output, bool exchange) {
    auto s = prepare(spec);
    int in_write = -1;
    if (exchange) {
        int in[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return std::unexpected(SpawnError{SpawnError::Stage::output, error_text(errno)});
        s->in = in[0];
        in_write = in[1];
    } else {
        auto in = open_null();
        if (!in) return std::unexpected(SpawnError{SpawnError::Stage::start, error_text(in.error())});
        s->in = *in;
    }
    int out_read = -1, err_read = -1;
    if (exchange) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            const int e = errno;
            close_fd(in_write);
            return std::unexpected(SpawnError{SpawnError::Stage::output, error_text(e)});
        }
        out_read = out[0];
        s->out = out[1];
        const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null_fd < 0) {
            const int e = errno;
            close_fd(in_write);
            close_fd(out_read);
            return std::unexpected(SpawnError{SpawnError::Stage::output, error_text(e)});
        }
        s->err = null_fd;
    } else if (output) {
        s->out = ::fcntl(output->fd(), F_DUPFD_CLOEXEC, 3);
        if (s->out < 0) return std::unexpected(SpawnError{SpawnError::Stage::output, error_text(errno)});
        s->err = ::fcntl(output->fd(), F_DUPFD_CLOEXEC, 3);
        if (s->err < 0) return std::unexpected(SpawnError{SpawnError::Stage::output, error_text(errno)});
    } else {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(SpawnError{SpawnError::Stage::output, error_text(errno)});
        if (::pipe2(err, O_CLOEXEC) != 0) {
            const int e = errno;
            ::close(out[0]);
            ::close(out[1]);
            return std::unexpected(SpawnError{SpawnError::Stage::output, error_text(e)});
        }
        out_read = out[0];
        err_read = err[0];
        s->out = out[1];
        s->err = err[1];
    }
    auto pid = start_prepared(std::move(s));
    if (!pid) {
        close_fd(out_read);
        close_fd(err_read);
        close_fd(in_write);
        return std::unexpected(pid.error());
    }
    return Child(*pid, spec.end_with_program, out_read, err_read, in_write);
}

std::expected<Child, SpawnError> spawn_to_file(const Spec& spec, const OutputFile& output) {
    return start(spec, &output, false);
}

std::expected<Child, SpawnError> spawn_with_pipes(const Spec& spec) { return start(spec, nullptr, false); }

std::expected<Child, SpawnError> spawn_for_exchange(const Spec& spec) { return start(spec, nullptr, true); }

// OutputFile

std::expected<OutputFile, std::string> OutputFile::create(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(error_text(errno));
    return OutputFile(fd);
}

OutputFile::OutputFile(OutputFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        close_fd(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

OutputFile::~OutputFile() { close_fd(fd_); }

// Child

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      registered_(std::exchange(other.registered_, false)),
      done_(std::exchange(other.done_, true)),
      exit_code_(other.exit_code_),
      out_(std::exchange(other.out_, -1)),
      err_(std::exchange(other.err_, -1)),
      in_(std::exchange(other.in_, -1)) {}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        terminate();
        close_pipes();
        pid_ = std::exchange(other.pid_, -1);
        registered_ = std::exchange(other.registered_, false);
        done_ = std::exchange(other.done_, true);
        exit_code_ = other.exit_code_;
        out_ = std::exchange(other.out_, -1);
        err_ = std::exchange(other.err_, -1);
        in_ = std::exchange(other.in_, -1);
    }
    return *this;
}

Child::~Child() {
    terminate();
    close_pipes();
}

void Child::close_pipes() {
    close_fd(out_);
    close_fd(err_);
    close_fd(in_);
}

void Child::reaped(int status) {
    done_ = true;
    exit_code_ = exit_code_of(status);
    if (registered_) unregister_group(pid_);
    registered_ = false;
}

std::optional<bool> Child::has_ended() {
    if (pid_ <= 0 || done_) return true;
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (r < 0) return std::nullopt;
    if (r == 0) return false;
    reaped(status);
    return true;
}

bool Child::wait_for(milliseconds bound) {
    if (pid_ <= 0 || done_) return true;
    if (has_ended().value_or(false)) return true;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid_), 0));
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        while (::poll(&p, 1, static_cast<int>(bound.count())) < 0 && errno == EINTR) {
        }
        ::close(pidfd);
        return has_ended().value_or(false);
    }
    // Without process descriptors: look again every 10 ms up to the bound.
    const auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
        const auto ended = has_ended();
        if (!ended || *ended) return ended.value_or(false);
        std::this_thread::sleep_for(milliseconds(10));
    }
    return has_ended().value_or(false);
}

void Child::terminate() {
    if (pid_ <= 0 || done_) return;
    // Looked at without reaping: a leader that ended on its own stays a zombie
    // until reaped, so its id still names the group and what it started goes too.
    siginfo_t info{};
    int r;
    while ((r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT)) < 0 &&
           errno == EINTR) {
    }
    if (r < 0) {
        // Its state cannot be read: someone else reaped it; the group is no longer ours to kill.
        if (registered_) unregister_group(pid_);
        registered_ = false;
        done_ = true;
        return;
    }
    ::kill(-static_cast<pid_t>(pid_), SIGKILL);
    (void)wait_for(kReapBound);
}

int Child::take_stdout() { return std::exchange(out_, -1); }
int Child::take_stderr() { return std::exchange(err_, -1); }
int Child::take_stdin() { return std::exchange(in_, -1); }

// run_captured

std::expected<Captured, SpawnError> run_captured(const Spec& spec, milliseconds bound) {
    auto child = spawn_with_pipes(spec);
    if (!child) return std::unexpected(child.error());
    const auto until = std::chrono::steady_clock::now() + bound;
    int out = child->take_stdout(), err = child->take_stderr();
    Captured c;
    while (out >= 0 || err >= 0) {
        const auto left = std::chrono::duration_cast<milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                close_fd(i == 0 ? out : err);
                continue;
            }
            (i == 0 ? c.out : c.err).append(buf, static_cast<size_t>(n));
        }
    }
    close_fd(out);
    close_fd(err);
    const auto left = std::chrono::duration_cast<milliseconds>(until - std::chrono::steady_clock::now());
    if (!child->wait_for(std::max(left, milliseconds(0)))) child->terminate();
    c.exit_code = child->exit_code().value_or(-1);
    return c;
}

void end_program_children() {
    std::lock_guard lock(g_registry_mutex);
    for (long pid : registry()) ::kill(-static_cast<pid_t>(pid), SIGKILL);
}

}  // namespace tovel::platform::process

namespace tovel::platform::process {

namespace {

// The inodes of the listening sockets in one of /proc/net/tcp{,6} that take
// connections to 127.0.0.1 at `port`: bound to it, to every address, or to
// their IPv6 forms.
void loopback_listeners(const char* table, bool v6, std::uint16_t port, std::vector<std::string>& inodes) {
    std::error_code ec;
    auto text = files::read_all(table, ec);
    if (!text) return;
    std::size_t at = text->find('\n');  // the heading
    for (int lines = 0; at != std::string::npos && lines < 1'000'000; ++lines) {
        const std::size_t next = text->find('\n', at + 1);
        const std::string line = text->substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        at = next;
        std::vector<std::string> fields;
        for (std::size_t i = 0; i < line.size();) {
            while (i < line.size() && line[i] == ' ') ++i;
            const std::size_t start = i;
            while (i < line.size() && line[i] != ' ') ++i;
            if (i > start) fields.push_back(line.substr(start, i - start));
        }
        if (fields.size() < 10 || fields[3] != "0A") continue;
        const std::string& local = fields[1];
        const std::size_t colon = local.find(':');
        if (colon == std::string::npos) continue;
        if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) != port) continue;
        const std::string address = local.substr(0, colon);
        // Each 32-bit word as the kernel holds it, printed in hexadecimal.
        static const std::string kAny4 = "00000000", kLoop4 = "0100007F";
        const bool takes = v6 ? (address == "00000000000000000000000000000000" ||
                                 address == "0000000000000000FFFF0000" + kLoop4 ||
                                 address == "0000000000000000FFFF0000" + kAny4)
                              : (address == kAny4 || address == kLoop4);
        if (takes) inodes.push_back(fields[9]);
    }
}

}  // namespace

ListenerOwner loopback_listener_owner(long pid, std::uint16_t port) {
    std::vector<std::string> inodes;
    loopback_listeners("/proc/net/tcp", false, port, inodes);
    loopback_listeners("/proc/net/tcp6", true, port, inodes);
    if (inodes.empty()) return ListenerOwner::none;
    std::set<std::string> held;
    std::error_code ec;
    const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
    std::filesystem::directory_iterator it(fds, ec), end;
    for (int n = 0; !ec && it != end && n < 100'000; it.increment(ec), ++n) {
        std::error_code link_ec;
        const std::string target = std::filesystem::read_symlink(it->path(), link_ec).string();
        if (!link_ec && target.starts_with("socket:[") && target.ends_with("]"))
            held.insert(target.substr(8, target.size() - 9));
    }
    for (const auto& inode : inodes)
        if (!held.contains(inode)) return ListenerOwner::other;
    return ListenerOwner::process;
}

}  // namespace tovel::platform::process
