#include "platform/launch.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

extern char** environ;

namespace tovel::platform {

namespace {

// The shell starts the opener in the background and ends at once, so nothing
// waits on the file manager or the browser and no child is left unreaped. The
// target travels as an argument, never inside the script.
void xdg_open(const std::string& target) {
    const char* argv[] = {"sh", "-c", "xdg-open \"$1\" </dev/null >/dev/null 2>&1 &", "sh", target.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int err = ::posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) return;
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

bool is_web_address(std::string_view url) {
    std::string head(url.substr(0, 8));
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return head.starts_with("http://") || head.starts_with("https://");
}

class XdgLauncher : public Launcher {
  public:
    void open_with_explorer(const std::filesystem::path& path) override {
        std::error_code ec;
        // Absolute, so that the path can never read as an option.
        const std::string target = std::filesystem::absolute(path, ec).string();
        if (ec) return;
        xdg_open(target);
    }
    // Only web addresses: "file:" and the desktop's other schemes stay shut,
    // and a scheme in front keeps the text from reading as an option.
    void open_url(const std::string& url) override {
        if (is_web_address(url)) xdg_open(url);
    }
};

}  // namespace

std::unique_ptr<Launcher> system_launcher() { return std::make_unique<XdgLauncher>(); }

}  // namespace tovel::platform
