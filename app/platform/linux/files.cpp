#include "platform/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/linux/file_faults.h"

namespace tovel::platform::files {

namespace {

std::mutex g_fault_mutex;
std::vector<FileFault> g_faults;

std::error_code injected(Op op, const fs::path& p) {
    std::lock_guard lock(g_fault_mutex);
    if (g_faults.empty()) return {};
    const std::string text = p.string();
    for (auto it = g_faults.begin(); it != g_faults.end(); ++it) {
        if (it->op != op) continue;
        if (!it->path_contains.empty() && text.find(it->path_contains) == std::string::npos) continue;
        std::error_code ec = it->error;
        if (it->times > 0 && --it->times == 0) g_faults.erase(it);
        return ec;
    }
    return {};
}

std::error_code last_error() { return {errno, std::generic_category()}; }

// Writes all bytes, retrying short writes and interrupted calls.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

std::error_code injected_fault(Op op, const fs::path& path) { return injected(op, path); }

std::error_code create_dirs(const fs::path& dir) {
    if (auto ec = injected(Op::create_dirs, dir)) return ec;
    std::error_code ec;
    // The folders made here are the user's alone; those that exist stay as they are.
    fs::path made;
    for (const auto& part : fs::absolute(dir, ec).lexically_normal()) {
        made /= part;
        if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return last_error();
    }
    if (ec) return ec;
    // A non-folder of that name may stand there.
    if (!fs::is_directory(dir, ec)) return ec ? ec : std::make_error_code(std::errc::not_a_directory);
    return {};
}

std::optional<std::uintmax_t> size(const fs::path& file, std::error_code& ec) {
    if ((ec = injected(Op::size, file))) return std::nullopt;
    auto n = fs::file_size(file, ec);
    if (ec) return std::nullopt;
    return n;
}

std::error_code rename_replace(const fs::path& from, const fs::path& to) {
    if (auto ec = injected(Op::rename, from)) return ec;
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
}

std::error_code copy_replace(const fs::path& from, const fs::path& to) {
    if (auto ec = injected(Op::copy, from)) return ec;
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    return ec;
}

std::error_code append(const fs::path& file, std::string_view bytes) {
    if (auto ec = injected(Op::append, file)) return ec;
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return last_error();
    std::error_code ec;
    if (!write_all(fd, bytes)) ec = last_error();
    ::close(fd);
    return ec;
}

std::optional<Ownership> ownership(const fs::path& file, std::error_code& ec) {
    struct ::stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        ec = last_error();
        return std::nullopt;
    }
    ec.clear();
    return Ownership{static_cast<std::uint32_t>(st.st_mode & 07777), st.st_uid, st.st_gid};
}

namespace {

// Writable only by the user, their own group, or no one else; a sticky
// folder counts as safe, as its entries can only be replaced by their owners.
bool trusted_folder(const struct ::stat& st) {
    if (st.st_uid != ::geteuid() && st.st_uid != 0) return false;
    if (st.st_mode & S_ISVTX) return true;
    if (st.st_mode & S_IWOTH) return false;
    return !(st.st_mode & S_IWGRP) || st.st_gid == ::getegid();
}

// The link at `link` (already lstat-ed into `st`) and every folder above it.
bool trusted_link(const fs::path& link, const struct ::stat& st) {
    if (st.st_uid != ::geteuid()) return false;
    std::error_code ec;
    fs::path folder = fs::absolute(link, ec).lexically_normal().parent_path();
    if (ec) return false;
    for (int depth = 0; depth < 4096; ++depth) {
        struct ::stat fst {};
        if (::stat(folder.c_str(), &fst) != 0 || !trusted_folder(fst)) return false;
        if (folder == folder.root_path() || folder.empty()) return true;
        folder = folder.parent_path();
    }
    return false;
}

}  // namespace

bool is_link(const fs::path& path) {
    struct ::stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

namespace {

// The path the links at the end of `path` lead to; with `own_only` each link
// must pass `trusted_link` before it is followed.
std::optional<fs::path> resolve_links(const fs::path& path, std::error_code& ec, bool own_only,
                                      fs::path* untrusted) {
    constexpr int kMaxLinks = 40;  // the kernel's own limit for a path
    fs::path at = path;
    for (int hops = 0;; ++hops) {
        struct ::stat st {};
        if (::lstat(at.c_str(), &st) != 0) {
            if (errno == ENOENT) break;
            ec = last_error();
            return std::nullopt;
        }
        if (!S_ISLNK(st.st_mode)) break;
        if (hops == kMaxLinks) {
            ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
            return std::nullopt;
        }
        if (own_only && !trusted_link(at, st)) {
            if (untrusted) *untrusted = at;
            ec = std::make_error_code(std::errc::permission_denied);
            return std::nullopt;
        }
        const fs::path to = fs::read_symlink(at, ec);
        if (ec) return std::nullopt;
        at = (to.is_absolute() ? to : at.parent_path() / to).lexically_normal();
    }
    ec.clear();
    return at;
}

}  // namespace

std::optional<fs::path> follow_links(const fs::path& path, std::error_code& ec) {
    return resolve_links(path, ec, false, nullptr);
}

std::optional<fs::path> follow_own_links(const fs::path& path, std::error_code& ec,
                                         fs::path* untrusted) {
    return resolve_links(path, ec, true, untrusted);
}

std::error_code write_flushed(const fs::path& file, std::string_view bytes,
                              const std::optional<Ownership>& like, Op* stage) {
    auto fail = [&](Op op, std::error_code ec) {
        if (stage) *stage = op;
        return ec;
    };
    if (auto ec = injected(Op::open_write, file)) return fail(Op::open_write, ec);
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) return fail(Op::open_write, last_error());
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(Op::open_write, last_error());
    // The owner first: changing it may clear the set-id bits that the mode sets.
    if (like && (like->uid != ::geteuid() || like->gid != ::getegid())) {
        if (::fchown(fd, like->uid, like->gid) != 0) {
            (void)::fchown(fd, static_cast<uid_t>(-1), like->gid);
        }
    }
    // Set, not asked of open(), so that the umask cannot change it.
    if (::fchmod(fd, like ? like->mode : 0600) != 0) {
        std::error_code ec = last_error();
        ::close(fd);
        return fail(Op::open_write, ec);
    }
    std::error_code ec = injected(Op::write, file);
    if (!ec && !write_all(fd, bytes)) ec = last_error();
    if (ec) {
        ::close(fd);
        return fail(Op::write, ec);
    }
    ec = injected(Op::flush, file);
    if (!ec && ::fsync(fd) != 0) ec = last_error();
    if (ec) {
        ::close(fd);
        return fail(Op::flush, ec);
    }
    if (::close(fd) != 0) return fail(Op::flush, last_error());
    return {};
}

namespace {

// Makes the temporary file exclusively; O_NOFOLLOW keeps a planted link from being written through.
int open_temp(const fs::path& dir, fs::path& made, std::error_code& ec) {
    std::string name = (dir / ".tovel-XXXXXX.part").string();
    int fd = ::mkostemps(name.data(), 5, O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        ec = last_error();
        return -1;
    }
    made = name;
    return fd;
}

// Closes a temporary file that is complete, or removes it when `ec` says it is not.
std::optional<fs::path> finish_temp(int fd, const fs::path& made, std::error_code& ec) {
    (void)::futimens(fd, nullptr);  // the time stamp is its own even where the data was shared
    if (::close(fd) != 0 && !ec) ec = last_error();
    if (ec) {
        ::unlink(made.c_str());
        return std::nullopt;
    }
    return made;
}

}  // namespace

std::optional<fs::path> write_temp(const fs::path& dir, std::string_view bytes, std::error_code& ec) {
    ec.clear();
    if ((ec = injected(Op::open_write, dir))) return std::nullopt;
    fs::path made;
    int fd = open_temp(dir, made, ec);
    if (fd < 0) return std::nullopt;
    ec = injected(Op::write, made);
    if (!ec && !write_all(fd, bytes)) ec = last_error();
    return finish_temp(fd, made, ec);
}

std::optional<fs::path> copy_temp(const fs::path& from, const fs::path& dir, std::error_code& ec,
                                  const CopyWatch& watch) {
    ec.clear();
    // Not blocking, so that a pipe's name cannot hold the caller; only a file's bytes are copied.
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) {
        ec = last_error();
        return std::nullopt;
    }
    struct ::stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ec = ::fstat(in, &st) != 0 ? last_error() : std::make_error_code(std::errc::not_supported);
        ::close(in);
        return std::nullopt;
    }
    fs::path made;
    int fd = open_temp(dir, made, ec);
    if (fd < 0) {
        ::close(in);
        return std::nullopt;
    }
    ec = injected(Op::copy, from);
    std::vector<char> buf(1 << 20);
    std::uintmax_t copied = 0;
    while (!ec) {
        ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            ec = last_error();
            break;
        }
        if (n == 0) break;
        copied += static_cast<std::uintmax_t>(n);
        if (copied > watch.limit) {
            ec = std::make_error_code(std::errc::file_too_large);
            break;
        }
        if (!write_all(fd, std::string_view(buf.data(), static_cast<size_t>(n)))) ec = last_error();
        else if (watch.progress) watch.progress(copied);
    }
    ::close(in);
    return finish_temp(fd, made, ec);
}

std::error_code rename_new(const fs::path& from, const fs::path& to) {
    if (auto ec = injected(Op::rename, from)) return ec;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return last_error();
    // A file system without the flag: a hard link is never made over an entry either.
    if (::link(from.c_str(), to.c_str()) != 0) return last_error();
    ::unlink(from.c_str());
    return {};
}

std::error_code remove(const fs::path& file) {
    if (auto ec = injected(Op::remove, file)) return ec;
    if (::unlink(file.c_str()) != 0) return last_error();
    return {};
}

std::expected<Writer, std::error_code> Writer::open(const fs::path& file, Mode mode) {
    if (auto ec = injected(Op::open_write, file)) return std::unexpected(ec);
    const int how = mode == Mode::append ? O_APPEND : O_TRUNC;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | how, 0600);
    if (fd < 0) return std::unexpected(last_error());
    return Writer(fd, file);
}

Writer::Writer(Writer&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

Writer& Writer::operator=(Writer&& other) noexcept {
    if (this != &other) {
        (void)close();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

Writer::~Writer() { (void)close(); }

std::error_code Writer::write(std::string_view bytes) {
    if (fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
    if (auto ec = injected(Op::write, path_)) return ec;
    if (!write_all(fd_, bytes)) return last_error();
    return {};
}

std::error_code Writer::close() {
    const int fd = std::exchange(fd_, -1);
    if (fd < 0) return {};
    if (::close(fd) != 0) return last_error();
    return {};
}

std::optional<std::string> read_all(const fs::path& file, std::error_code& ec) {
    if ((ec = injected(Op::read, file))) return std::nullopt;
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ec = last_error();
        return std::nullopt;
    }
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ec = last_error();
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    ec.clear();
    return out;
}

std::optional<std::vector<fs::directory_entry>> list_dir(const fs::path& dir, std::error_code& ec) {
    if ((ec = injected(Op::list, dir))) return std::nullopt;
    std::vector<fs::directory_entry> entries;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) entries.push_back(*it);
    if (ec) return std::nullopt;
    return entries;
}

bool process_running(long pid) {
    if (pid <= 0) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

long process_id() { return static_cast<long>(::getpid()); }

void inject_fault_for_test(FileFault fault) {
    std::lock_guard lock(g_fault_mutex);
    g_faults.push_back(std::move(fault));
}

void clear_faults_for_test() {
    std::lock_guard lock(g_fault_mutex);
    g_faults.clear();
}

std::string os_error_text(const std::error_code& ec) {
    std::string msg = ec.message();
    return msg + " (os error " + std::to_string(ec.value()) + ")";
}

}  // namespace tovel::platform::files
