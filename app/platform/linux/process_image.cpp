// The program a process runs, as the window search names it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string_view>

#include "platform/top_windows.h"

namespace tovel::platform {

namespace {

// The image path is read into a buffer of this many UTF-16 units.
constexpr std::size_t kImagePathUnits = 520;

// UTF-16 units of a UTF-8 text: one per character, two for one outside the
// Basic Multilingual Plane.
std::size_t units(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s) {
        if ((c & 0xC0) != 0x80) ++n;
        if (c >= 0xF0) ++n;
    }
    return n;
}

}  // namespace

std::optional<std::string> process_image_name(std::uint32_t pid) {
    if (pid == 0) return std::nullopt;
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    std::string path(4096, '\0');
    const ssize_t n = ::readlink(link.c_str(), path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return std::nullopt;
    path.resize(static_cast<std::size_t>(n));
    if (units(path) >= kImagePathUnits) return std::nullopt;
    for (char& c : path)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return path;
}

std::optional<std::uint32_t> parent_process_id(std::uint32_t pid) {
    if (pid == 0) return std::nullopt;
    // Read with plain calls: a process that ends between the open and the read
    // fails the read (ESRCH), which a file stream would throw out of here.
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string stat(4096, '\0');
    const ssize_t n = ::read(fd, stat.data(), stat.size());
    ::close(fd);
    if (n <= 0) return std::nullopt;
    stat.resize(static_cast<std::size_t>(n));
    // "pid (name) state ppid ...": the name may hold blanks and parentheses.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long long ppid = -1;
    // A process on its way out shows 0.
    if (!(rest >> state >> ppid) || ppid <= 0) return std::nullopt;
    return static_cast<std::uint32_t>(ppid);
}

std::optional<unsigned> process_owner(std::uint32_t pid) {
    if (pid == 0) return std::nullopt;
    struct stat st {};
    if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) return std::nullopt;
    return st.st_uid;
}

}  // namespace tovel::platform
