#include "platform/launch.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <system_error>

extern char** environ;

namespace tovel::platform {

namespace {

class XdgLauncher : public Launcher {
  public:
    void open_with_explorer(const std::filesystem::path& path) override {
        std::error_code ec;
        // Absolute, so that the path can never read as an option.
        const std::string target = std::filesystem::absolute(path, ec).string();
        if (ec) return;
        // The shell starts the opener in the background and ends at once, so
        // nothing waits on the file manager and no child is left unreaped.
        // The path travels as an argument, never inside the script.
        const char* argv[] = {"sh", "-c",           "xdg-open \"$1\" </dev/null >/dev/null 2>&1 &",
                              "sh", target.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int err = ::posix_spawn(&pid, "/bin/sh", &actions, nullptr,
                                      const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (err != 0) return;
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
};

}  // namespace

std::unique_ptr<Launcher> system_launcher() { return std::make_unique<XdgLauncher>(); }

}  // namespace tovel::platform
