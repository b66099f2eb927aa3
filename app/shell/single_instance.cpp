#include "shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "core/json.h"
#include "core/log.h"
#include "platform/env.h"
#include "platform/pipe.h"

namespace tovel::shell {

namespace {

using Clock = std::chrono::steady_clock;
// How long the running copy waits for a later copy's line.
constexpr auto kReadDeadline = std::chrono::seconds(3);

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

std::expected<void, std::string> private_dir(const std::filesystem::path& dir) {
    const std::string what = dir.string();
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text(what.c_str()));
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(errno_text(what.c_str()));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 0077) != 0) {
        if (auto note = platform::pipe::foreign_folder_note(dir)) return std::unexpected(*note);
        return std::unexpected(dir.string() + " is not a private folder of this user");
    }
    return {};
}

bool fill_address(const std::filesystem::path& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::string p = path.string();
    if (p.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, p.data(), p.size());
    return true;
}

// Rounded up, so a wait never ends short of its deadline.
int remaining_ms(Clock::time_point until) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Reads until a line feed, the cap or the deadline.
std::expected<std::string, std::string> read_line(int fd, size_t cap, Clock::time_point until) {
    std::string data;
    char buf[4096];
    while (true) {
        size_t nl = data.find('\n');
        if (nl != std::string::npos) return data.substr(0, nl);
        if (data.size() > cap) return std::unexpected(std::string("message too long"));
        pollfd p{fd, POLLIN, 0};
        int ms = remaining_ms(until);
        if (ms == 0 || ::poll(&p, 1, ms) <= 0) return std::unexpected(std::string("no answer in time"));
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return std::unexpected(std::string("connection closed"));
        data.append(buf, static_cast<size_t>(n));
    }
}

// Sends everything before the deadline; the socket may be non-blocking.
bool write_all(int fd, std::string_view bytes, Clock::time_point until) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            const int ms = remaining_ms(until);
            if (ms == 0 || ::poll(&p, 1, ms) <= 0) return false;
            continue;
        }
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

enum class HandOver { taken, ending, not_listening, no_answer };

// One attempt on one connection. A copy that accepted the connection answers
// on it, so the wait for its answer lasts to the deadline: giving up and
// sending again could hand the same command line over twice.
HandOver hand_over(const sockaddr_un& addr, std::string_view line, Clock::time_point until) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return HandOver::not_listening;
    // Non-blocking: a full backlog (a copy that stopped accepting) answers
    // EAGAIN instead of holding this launch.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return HandOver::not_listening;
    }
    // Anything but an answer or the deadline (the copy closed the connection,
    // or went away) is tried again while time is left.
    HandOver result = HandOver::not_listening;
    if (write_all(fd, line, until)) {
        auto answer = read_line(fd, 16, until);
        if (answer && *answer == "ok") result = HandOver::taken;
        else if (answer && *answer == "ending") result = HandOver::ending;
        else if (!answer && answer.error() == "no answer in time") result = HandOver::no_answer;
    }
    ::close(fd);
    return result;
}

constexpr auto kRetryPause = std::chrono::milliseconds(50);

}  // namespace

// The hook pipe's rule, so a launch from an environment without
// XDG_RUNTIME_DIR (a service, sudo, an IDE) still finds the running copy.
std::filesystem::path SingleInstance::default_dir() { return platform::pipe::user_folder("br.haldenvoss.tovel"); }

std::expected<SingleInstance::Claim, std::string> SingleInstance::claim(const std::filesystem::path& dir,
                                                                         const std::vector<std::string>& argv,
                                                                         const std::string& cwd,
                                                                         std::chrono::milliseconds bound) {
    if (auto ok = private_dir(dir); !ok) return std::unexpected(ok.error());
    auto lock_path = dir / "instance.lock";
    auto socket_path = dir / "instance.sock";
    sockaddr_un addr{};
    if (!fill_address(socket_path, addr)) return std::unexpected(std::string("socket path too long"));
    int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) return std::unexpected(errno_text("open lock"));

    core::Json msg = {{"argv", argv}, {"cwd", cwd}};
    const std::string line = msg.dump(-1, ' ', false, core::Json::error_handler_t::replace) + "\n";
    const auto until = Clock::now() + bound;
    while (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            auto error = errno_text("lock");
            ::close(lock_fd);
            return std::unexpected(error);
        }
        // Another copy holds the instance. Not listening yet (still starting)
        // or ending: try again until it answers or lets go.
        const HandOver sent = hand_over(addr, line, until);
        if (sent == HandOver::taken) {
            ::close(lock_fd);
            return Claim{Outcome::handed_over, nullptr};
        }
        if (sent == HandOver::no_answer || Clock::now() >= until) {
            ::close(lock_fd);
            return Claim{Outcome::unanswered, nullptr};
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(kRetryPause, until - Clock::now()));
    }

    std::unique_ptr<SingleInstance> self(new SingleInstance());
    self->lock_fd_ = lock_fd;
    self->socket_path_ = socket_path;
    ::unlink(socket_path.c_str());
    self->listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (self->listen_fd_ < 0) return std::unexpected(errno_text("socket"));
    if (::bind(self->listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(self->listen_fd_, 16) != 0)
        return std::unexpected(errno_text("listen"));
    if (::pipe2(self->wake_, O_CLOEXEC) != 0) return std::unexpected(errno_text("pipe"));
    return Claim{Outcome::first, std::move(self)};
}

void SingleInstance::listen(core::Host& host, Callback callback) {
    if (thread_.joinable() || listen_fd_ < 0) return;
    thread_ = std::thread([this, h = &host, cb = std::move(callback)] { serve(h, cb); });
}

void SingleInstance::serve(core::Host* host, Callback callback) {
    while (true) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (fds[1].revents & POLLIN)) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ucred peer{};
        socklen_t len = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid()) {
            core::write_log("single instance: refused a hand-over from another user");
            ::close(fd);
            continue;
        }
        auto line = read_line(fd, kMaxMessage, Clock::now() + kReadDeadline);
        std::optional<core::Json> msg;
        if (line) {
            auto parsed = core::parse_json(*line);
            if (parsed && parsed->is_object() && parsed->value("argv", core::Json()).is_array()) msg = *parsed;
        }
        if (!msg) {
            core::write_log("single instance: unreadable hand-over from a second copy");
            ::close(fd);
            continue;
        }
        std::vector<std::string> argv;
        for (const auto& a : (*msg)["argv"])
            if (a.is_string()) argv.push_back(a.get<std::string>());
        std::string cwd = msg->value("cwd", core::Json("")).is_string() ? (*msg)["cwd"].get<std::string>() : "";
        bool taken = host->run_on_main([callback, argv = std::move(argv), cwd = std::move(cwd)]() mutable {
            callback(std::move(argv), std::move(cwd));
        });
        // A copy that is ending cannot take it; the later copy takes the
        // instance once this one has let go of it.
        write_all(fd, taken ? "ok\n" : "ending\n", Clock::now() + kReadDeadline);
        ::close(fd);
    }
}

void SingleInstance::release() {
    if (thread_.joinable()) {
        char b = 1;
        (void)!::write(wake_[1], &b, 1);
        thread_.join();
    }
    for (int* fd : {&listen_fd_, &wake_[0], &wake_[1]}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    if (lock_fd_ >= 0) {
        ::unlink(socket_path_.c_str());
        ::close(lock_fd_);
        lock_fd_ = -1;
    }
}

SingleInstance::~SingleInstance() { release(); }

}  // namespace tovel::shell
