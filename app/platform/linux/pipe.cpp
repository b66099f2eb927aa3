#include "platform/pipe.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "platform/identity.h"

namespace tovel::platform::pipe {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = R"(\\.\pipe\)";

std::mutex g_peer_mutex;
std::function<std::optional<PeerIdentity>(int)> g_peer_source;

std::error_code last_error() { return {errno, std::generic_category()}; }
std::error_code make_error(std::errc e) { return std::make_error_code(e); }

// Where the per-user folders live: "/run/user" and "/tmp", or, in test builds,
// one folder a test names for both, so tests stay apart from each other and
// from a running copy.
struct Roots {
    fs::path runtime;
    fs::path shared;
    fs::path home;  // the user's home, from the user database; empty when unknown
};

fs::path home_of(uid_t uid) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
        return {};
    return fs::path(found->pw_dir);
}

Roots roots() {
#ifdef TOVEL_TEST_BUILD
    // The home only when a test names one, so the others keep to the root.
    if (auto root = raw_env_var("TOVEL_TEST_PIPE_ROOT"); root && !root->empty())
        return {fs::path(*root), fs::path(*root), fs::path(raw_env_var("TOVEL_TEST_PIPE_HOME").value_or(""))};
#endif
    return {"/run/user", "/tmp", home_of(::geteuid())};
}

// A folder of this user that no one else may write in.
bool own_closed_folder(const fs::path& dir, uid_t uid) {
    struct stat st {};
    return !dir.empty() && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid &&
           (st.st_mode & 022) == 0;
}

}  // namespace

// Chosen from the user's number alone, never from the environment: an agent
// started by a service, through sudo or by an IDE often lacks XDG_RUNTIME_DIR,
// and both ends must still meet. The user's runtime folder when the system made
// one for this user; else a folder in the user's home (its ".cache"), which no
// one else can make first; only when neither can be had, one in /tmp.
fs::path user_folder(std::string_view name) {
    const auto uid = static_cast<unsigned>(::geteuid());
    const Roots r = roots();
    const fs::path runtime = r.runtime / std::to_string(uid);
    struct stat st {};
    if (::lstat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid)
        return runtime / std::string(name);
    if (own_closed_folder(r.home, uid)) {
        const fs::path cache = r.home / ".cache";
        if (::mkdir(cache.c_str(), 0700) == 0 || errno == EEXIST) {
            if (own_closed_folder(cache, uid)) return cache / (std::string(name) + "-" + std::to_string(uid));
        }
    }
    return r.shared / (std::string(name) + "-" + std::to_string(uid));
}

std::optional<std::string> foreign_folder_note(const fs::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || st.st_uid == ::geteuid()) return std::nullopt;
    std::string owner = "user " + std::to_string(st.st_uid);
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(st.st_uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        owner += " (" + std::string(found->pw_name) + ")";
    return dir.string() + " belongs to " + owner + ", not to this user: someone else made it first";
}

namespace {

fs::path folder() { return user_folder("tovel"); }

// The folder exists, is a real folder of this user and nobody else may open it.
std::error_code ensure_private_folder(const fs::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return last_error();
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return last_error();
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return make_error(std::errc::permission_denied);
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return last_error();
    return {};
}

std::expected<sockaddr_un, std::error_code> address(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.size() >= sizeof addr.sun_path)
        return std::unexpected(make_error(std::errc::filename_too_long));
    std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
    return addr;
}

bool set_blocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

int Fd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

std::expected<fs::path, std::error_code> pipe_path(std::string_view name) {
    if (!name.starts_with(kPrefix)) return std::unexpected(make_error(std::errc::invalid_argument));
    std::string_view rest = name.substr(kPrefix.size());
    if (rest.empty() || rest == "." || rest == ".." || rest.find('/') != std::string_view::npos ||
        rest.find('\0') != std::string_view::npos) {
        return std::unexpected(make_error(std::errc::invalid_argument));
    }
    fs::path path = folder() / std::string(rest);
    if (auto addr = address(path); !addr) return std::unexpected(addr.error());
    return path;
}

Listener::Listener(Fd socket, Fd lock, fs::path path)
    : socket_(std::move(socket)), lock_(std::move(lock)), path_(std::move(path)) {}

Listener::Listener(Listener&& other) noexcept
    : socket_(std::move(other.socket_)),
      lock_(std::move(other.lock_)),
      path_(std::move(other.path_)) {
    other.path_.clear();
}

Listener::~Listener() {
    if (socket_ && !path_.empty()) ::unlink(path_.c_str());
}

std::expected<Listener, std::error_code> Listener::create(std::string_view name) {
    auto path = pipe_path(name);
    if (!path) return std::unexpected(path.error());
    if (auto ec = ensure_private_folder(path->parent_path())) return std::unexpected(ec);
    auto addr = address(*path);
    if (!addr) return std::unexpected(addr.error());

    // The lock is held for the listener's life and released by the kernel when
    // its process ends, so it tells a live listener from a stale socket file.
    const fs::path lock_path = path->string() + ".lock";
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) return std::unexpected(last_error());
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return std::unexpected(make_error(std::errc::address_in_use));
        return std::unexpected(last_error());
    }
    if (::unlink(path->c_str()) != 0 && errno != ENOENT) return std::unexpected(last_error());

    Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!sock) return std::unexpected(last_error());
    if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
        return std::unexpected(last_error());
    }
    if (::chmod(path->c_str(), 0600) != 0 || ::listen(sock.get(), SOMAXCONN) != 0) {
        std::error_code ec = last_error();
        ::unlink(path->c_str());
        return std::unexpected(ec);
    }
    return Listener(std::move(sock), std::move(lock), std::move(*path));
}

std::expected<Fd, std::error_code> Listener::accept() {
    for (;;) {
        Fd client(::accept4(socket_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!client) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return std::unexpected(make_error(std::errc::resource_unavailable_try_again));
            }
            return std::unexpected(last_error());
        }
        auto who = peer(client.get());
        if (!who || who->uid != static_cast<unsigned>(::geteuid())) continue;  // closed unserved
        return client;
    }
}

std::expected<Fd, std::error_code> connect(std::string_view name,
                                           std::chrono::milliseconds interval,
                                           std::chrono::milliseconds limit) {
    auto path = pipe_path(name);
    if (!path) return std::unexpected(path.error());
    auto addr = address(*path);
    if (!addr) return std::unexpected(addr.error());
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Non-blocking, so that a full queue of waiting clients reports busy
        // instead of holding the caller.
        Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!sock) return std::unexpected(last_error());
        if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
            if (!set_blocking(sock.get())) return std::unexpected(last_error());
            return sock;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return std::unexpected(last_error());
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return std::unexpected(make_error(std::errc::device_or_resource_busy));
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(interval, deadline - now));
    }
}

std::optional<PeerIdentity> peer(int fd) {
    {
        std::lock_guard lock(g_peer_mutex);
        if (g_peer_source) return g_peer_source(fd);
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return std::nullopt;
    return PeerIdentity{cred.pid, static_cast<unsigned>(cred.uid),
                        user_sid_for_uid(static_cast<unsigned>(cred.uid))};
}

void set_peer_for_test(std::function<std::optional<PeerIdentity>(int fd)> source) {
    std::lock_guard lock(g_peer_mutex);
    g_peer_source = std::move(source);
}

std::expected<std::size_t, std::error_code> raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::unexpected(last_error());
    if (limit.rlim_cur != limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::unexpected(last_error());
    }
    return descriptor_limit();
}

std::size_t descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    if (limit.rlim_cur == RLIM_INFINITY) return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace tovel::platform::pipe
