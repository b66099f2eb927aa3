// Stands in for tovel in the packages the tests build: notes its start in the
// file TOVEL_PACKAGE_TEST_RECORD names ("<pid> <program> <args...>"), then
// waits to be ended. With TOVEL_PACKAGE_TEST_STUBBORN=1 it ignores SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    std::string line = std::to_string(::getpid());
    for (int i = 0; i < argc; ++i) line += std::string(" ") + argv[i];
    line += "\n";
    if (const char* record = std::getenv("TOVEL_PACKAGE_TEST_RECORD")) {
        const int fd = ::open(record, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
            (void)!::write(fd, line.data(), line.size());
            ::close(fd);
        }
    }
    if (const char* stubborn = std::getenv("TOVEL_PACKAGE_TEST_STUBBORN");
        stubborn && std::string(stubborn) == "1")
        ::signal(SIGTERM, SIG_IGN);
    // Never outlives a test that forgets it.
    ::alarm(120);
    for (;;) ::pause();
}
