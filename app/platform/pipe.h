#pragma once
// The per-user local pipe: a named duplex byte stream between two processes of
// one user. Names keep the Windows form "\\.\pipe\NAME". On this platform a pipe
// is a Unix domain socket NAME (mode 0600) in a folder only the user can open
// (mode 0700), chosen from the user's number alone so that processes of one user
// meet whatever their environments: /run/user/<uid>/tovel when the system made
// /run/user/<uid> for the user, else /tmp/tovel-<uid>.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tovel::platform::pipe {

// An owned file descriptor, closed on destruction.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();

    int get() const { return fd_; }
    int release();
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Who runs the process at the other end of a connected pipe.
struct PeerIdentity {
    int pid = 0;
    unsigned uid = 0;
    std::optional<std::string> user_sid;  // nothing when it cannot be read
};

// A per-user folder NAME by the same rule: /run/user/<uid>/NAME when the system
// made /run/user/<uid> for the user, else ~/.cache/NAME-<uid> (the home from
// the user database) when the home is the user's and closed to others, else
// /tmp/NAME-<uid>. Not created here (".cache" may be).
std::filesystem::path user_folder(std::string_view name);
// When `dir` exists and belongs to another user: a sentence naming it and
// its owner, for the log.
std::optional<std::string> foreign_folder_note(const std::filesystem::path& dir);

// The socket path of a pipe name; an error for a name of another form or too long.
std::expected<std::filesystem::path, std::error_code> pipe_path(std::string_view name);

// The listening end. Only one live listener can hold a name; a socket file left
// behind by a process that has ended is replaced.
class Listener {
public:
    // errc::address_in_use when a live listener holds the name.
    static std::expected<Listener, std::error_code> create(std::string_view name);
    Listener(Listener&& other) noexcept;
    Listener& operator=(Listener&&) = delete;
    ~Listener();  // removes the socket file

    // Readable when a client waits (for an event loop to wait on).
    int native_handle() const { return socket_.get(); }

    // Takes one waiting client without blocking; the client's end is returned
    // non-blocking. Clients of another user are closed unserved and skipped.
    // errc::resource_unavailable_try_again when no client waits.
    std::expected<Fd, std::error_code> accept();

private:
    Listener(Fd socket, Fd lock, std::filesystem::path path);
    Fd socket_;
    Fd lock_;
    std::filesystem::path path_;
};

// Connects to a listening pipe, retrying every `interval` while it is busy (its
// queue of waiting clients is full) until `limit` after the first attempt. The
// returned end is blocking. errc::no_such_file_or_directory or
// errc::connection_refused: nobody listens; errc::device_or_resource_busy: still
// busy at the limit.
std::expected<Fd, std::error_code> connect(std::string_view name,
                                           std::chrono::milliseconds interval,
                                           std::chrono::milliseconds limit);

// The process at the other end of a connected pipe (for a listener's clients:
// the client; for a client: the process that opened the listener).
std::optional<PeerIdentity> peer(int fd);

// Each connected client holds a descriptor: raises this process's soft limit
// on open descriptors to its hard limit and answers the limit now in force.
std::expected<std::size_t, std::error_code> raise_descriptor_limit();
// The soft limit on open descriptors in force.
std::size_t descriptor_limit();

// Tests make peer() report a chosen identity; an empty function restores the real one.
void set_peer_for_test(std::function<std::optional<PeerIdentity>(int fd)> source);

}  // namespace tovel::platform::pipe
