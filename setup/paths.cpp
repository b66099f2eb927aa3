#include "setup/paths.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <optional>

#include "core/utf8.h"
#include "platform/env.h"
#include "platform/pipe.h"

extern char** environ;

namespace tovel::setup {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

fs::path temp_dir() { return platform::pipe::user_folder("tovel"); }

std::error_code make_private_dir(const fs::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return last_error();
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return last_error();
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return std::make_error_code(std::errc::permission_denied);
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return last_error();
    return {};
}

fs::path env_dir(const std::string& name) {
    if (auto value = platform::env_var(name)) return fs::path(*value);
    return temp_dir();
}

fs::path join(const fs::path& folder, std::string_view name) {
    if (folder.empty()) return fs::path(name);
    return folder / name;
}

bool lies_inside(const fs::path& path, const fs::path& folder) {
    const fs::path p = path.lexically_normal(), f = folder.lexically_normal();
    auto pi = p.begin();
    for (auto fi = f.begin(); fi != f.end(); ++fi) {
        // A trailing separator leaves an empty last component.
        if (fi->empty() && std::next(fi) == f.end()) break;
        if (pi == p.end() || *pi != *fi) return false;
        ++pi;
    }
    return !f.empty();
}

std::string valid_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto seq = core::utf8_sequence(text, i);
        if (seq.size != 0 && seq.valid == seq.size) {
            out.append(text.substr(i, seq.size));
            i += seq.size;
        } else {
            out += "\xEF\xBF\xBD";
            i += seq.valid > 0 ? seq.valid : 1;
        }
    }
    return out;
}

std::string path_text(const fs::path& path) { return valid_text(path.native()); }

namespace {

// A new file of that name, open for writing: whatever had the name is removed
// first, and nothing planted there is followed or reused.
int create_new_file(const fs::path& file, mode_t mode) {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) return -1;
    return ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

std::error_code write_fully(int fd, std::string_view bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

std::error_code write_new_file(const fs::path& file, std::string_view bytes, mode_t mode) {
    const int fd = create_new_file(file, mode);
    if (fd < 0) return last_error();
    std::error_code ec = write_fully(fd, bytes);
    if (::close(fd) != 0 && !ec) ec = last_error();
    return ec;
}

std::error_code copy_to_new_file(const fs::path& from, const fs::path& to, mode_t mode) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return last_error();
    const int out = create_new_file(to, mode);
    if (out < 0) {
        const std::error_code ec = last_error();
        ::close(in);
        return ec;
    }
    std::error_code ec;
    std::string buffer(1 << 20, '\0');
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ec = last_error();
        if (n <= 0) break;
        if ((ec = write_fully(out, std::string_view(buffer.data(), static_cast<std::size_t>(n)))))
            break;
    }
    ::close(in);
    if (::close(out) != 0 && !ec) ec = last_error();
    // A program cut short is worse than none: callers take a file of that name as a copy.
    if (ec) ::unlink(to.c_str());
    return ec;
}

fs::path own_executable() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
}

bool spawn_detached(const fs::path& program, const std::vector<std::string>& args, bool quiet) {
    std::vector<std::string> owned;
    owned.reserve(args.size() + 1);
    owned.push_back(program.string());
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    // The display's and the web engine's descriptors stay with this process.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0;
}

}  // namespace tovel::setup
