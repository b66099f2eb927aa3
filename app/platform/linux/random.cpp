#include "platform/random.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace tovel::platform {

namespace {

std::atomic<RandomFault> g_fault{RandomFault::none};

// Fills from `at` on; answers how far it got.
std::size_t from_getrandom(std::span<std::byte> out) {
    if (g_fault.load() != RandomFault::none) return 0;
    std::size_t at = 0;
    // Each call gives at least one byte or fails, so this ends.
    while (at < out.size()) {
        const ssize_t n = ::getrandom(out.data() + at, out.size() - at, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
    }
    return at;
}

bool from_urandom(std::span<std::byte> out) {
    if (g_fault.load() == RandomFault::both) return false;
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::size_t at = 0;
    while (at < out.size()) {
        const ssize_t n = ::read(fd, out.data() + at, out.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return at == out.size();
}

}  // namespace

bool fill_random(std::span<std::byte> out) {
    const std::size_t done = from_getrandom(out);
    return done == out.size() || from_urandom(out.subspan(done));
}

void inject_random_fault_for_test(RandomFault fault) { g_fault.store(fault); }

}  // namespace tovel::platform
