#include "platform/launch.h"

#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/env.h"

extern char** environ;

namespace tovel::platform {

namespace {

// Waits for the children the launcher started and reaps each as it ends, so
// none is left a zombie and no caller ever waits for one. One thread for the
// process, started with the first child.
class Reaper {
  public:
    static Reaper& instance() {
        static Reaper reaper;
        return reaper;
    }

    void adopt(pid_t pid) {
        // A process descriptor tells when the child ends; without one (an old
        // kernel) the child is looked at each time the wait comes round.
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        {
            std::lock_guard lock(mutex_);
            children_.push_back({pid, fd});
        }
        wake();
    }

  private:
    // How long one wait lasts before it looks again whether to end.
    static constexpr int kWaitMs = 1000;

    struct Child {
        pid_t pid;
        int fd;  // -1 without a process descriptor
    };

    Reaper() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        thread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "tovel-reaper");
            run();
        });
    }
    ~Reaper() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake();
        if (thread_.joinable()) thread_.join();
        for (const Child& c : children_)
            if (c.fd >= 0) ::close(c.fd);
        if (wake_ >= 0) ::close(wake_);
    }

    void wake() {
        const std::uint64_t one = 1;
        if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
    }

    void run() {
        for (;;) {
            std::vector<pollfd> fds{{wake_, POLLIN, 0}};
            {
                std::lock_guard lock(mutex_);
                if (stop_) return;
                reap_ended();
                for (const Child& c : children_)
                    if (c.fd >= 0) fds.push_back({c.fd, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), kWaitMs) < 0 && errno != EINTR) return;
            std::uint64_t count = 0;
            (void)!::read(wake_, &count, sizeof count);
        }
    }

    // Under the lock.
    void reap_ended() {
        for (size_t i = 0; i < children_.size();) {
            const pid_t done = ::waitpid(children_[i].pid, nullptr, WNOHANG);
            if (done == 0) {
                ++i;
                continue;
            }
            // Ended and reaped now, or no longer ours to reap.
            if (children_[i].fd >= 0) ::close(children_[i].fd);
            children_[i] = children_.back();
            children_.pop_back();
        }
    }

    std::mutex mutex_;
    std::vector<Child> children_;
    bool stop_ = false;
    int wake_;
    std::thread thread_;
};

bool is_web_address(std::string_view url) {
    std::string head(url.substr(0, 8));
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return head.starts_with("http://") || head.starts_with("https://");
}

// Starts `program` (looked up on PATH when `search`) detached: standard
// streams on /dev/null, no descriptor of ours but those three, a session of
// its own, signals as a fresh process has them. 0, or the start's error number.
int spawn_detached_error(const std::string& program, const std::vector<std::string>& args,
                         bool search) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    const int err =
        search ? ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ)
               : ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) return err;
    Reaper::instance().adopt(pid);
    return 0;
}

bool spawn_detached(const std::string& program, const std::vector<std::string>& args, bool search) {
    return spawn_detached_error(program, args, search) == 0;
}

std::expected<void, std::string> started(int err) {
    if (err == 0) return {};
    return std::unexpected(std::generic_category().message(err));
}

// The target's default program through GIO, launched without a launch
// context: no startup notification, so the window manager doesn't hand it the
// focus. GLib's own spawn reaps the child. False when there is none or it
// doesn't start.
bool launch_default_handler(const std::string& target) {
    GAppInfo* handler = nullptr;
    std::string uri;
    if (is_web_address(target)) {
        std::string scheme = target.substr(0, target.find(':'));
        for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        handler = g_app_info_get_default_for_uri_scheme(scheme.c_str());
        uri = target;
    } else {
        GFile* file = g_file_new_for_path(target.c_str());
        handler = g_file_query_default_handler(file, nullptr, nullptr);
        char* text = g_file_get_uri(file);
        if (text) uri = text;
        g_free(text);
        g_object_unref(file);
    }
    if (!handler) return false;
    GList list{const_cast<char*>(uri.c_str()), nullptr, nullptr};
    GError* error = nullptr;
    bool ok = false;
    // Standard streams on /dev/null, as every child of the launcher has them.
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (G_IS_DESKTOP_APP_INFO(handler) && null_fd >= 0)
        ok = g_desktop_app_info_launch_uris_as_manager_with_fds(
            G_DESKTOP_APP_INFO(handler), &list, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
            nullptr, nullptr, null_fd, null_fd, null_fd, &error);
    else
        ok = g_app_info_launch_uris(handler, &list, nullptr, &error);
    if (null_fd >= 0) ::close(null_fd);
    if (error) g_error_free(error);
    g_object_unref(handler);
    return ok;
}

class XdgLauncher : public Launcher {
  public:
    bool open_in_browser(std::string_view url) override {
        return spawn_detached("xdg-open", {std::string(url)}, true);
    }

    void open_with_explorer(const std::filesystem::path& path) override {
        std::error_code ec;
        // Absolute, so that the path can never read as an option.
        const std::string target = std::filesystem::absolute(path, ec).string();
        if (ec) return;
        (void)spawn_detached("xdg-open", {target}, true);
    }

    // Only web addresses: "file:" and the desktop's other schemes stay shut,
    // and a scheme in front keeps the text from reading as an option.
    void open_url(const std::string& url) override {
        if (is_web_address(url)) (void)spawn_detached("xdg-open", {url}, true);
    }

    bool start(const std::filesystem::path& program,
               const std::vector<std::string>& args) override {
        return spawn_detached(program.string(), args, false);
    }

    bool start_app(std::string_view app_id) override {
        auto entry = desktop_entry_for_app(app_id);
        return entry && spawn_detached("gio", {"launch", entry->string()}, true);
    }

    std::expected<void, std::string> shell_launch(ShellStart how,
                                                  std::string_view target) override {
        if (how == ShellStart::app) {
            auto entry = desktop_entry_for_app(target);
            if (!entry) return started(ENOENT);
            return started(spawn_detached_error("gio", {"launch", entry->string()}, true));
        }
        // Only an absolute path or an address: nothing the opener reads as an option.
        if (!target.starts_with('/') && !is_web_address(target)) return started(EINVAL);
        return started(spawn_detached_error("xdg-open", {std::string(target)}, true));
    }

    std::expected<void, std::string> shell_open_quiet(std::string_view target) override {
        if (launch_default_handler(std::string(target))) return {};
        return shell_launch(ShellStart::open, target);
    }
};

std::vector<std::filesystem::path> data_dirs() {
    std::vector<std::filesystem::path> out;
    if (auto home = raw_env_var("XDG_DATA_HOME"); home && !home->empty())
        out.emplace_back(*home);
    else if (auto h = raw_env_var("HOME"); h && !h->empty())
        out.push_back(std::filesystem::path(*h) / ".local/share");
    std::string dirs = raw_env_var("XDG_DATA_DIRS").value_or("");
    if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
    for (size_t at = 0; at <= dirs.size();) {
        const size_t end = std::min(dirs.find(':', at), dirs.size());
        if (end > at) out.emplace_back(dirs.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

}  // namespace

std::optional<std::filesystem::path> desktop_entry_for_app(std::string_view app_id) {
    std::string_view id = app_id.substr(0, app_id.find('!'));
    if (id.ends_with(".desktop")) id.remove_suffix(std::string_view(".desktop").size());
    // A plain file name: the id never reaches outside the applications folders.
    if (id.empty() || id == "." || id == ".." || id.find('/') != std::string_view::npos)
        return std::nullopt;
    for (const auto& dir : data_dirs()) {
        std::error_code ec;
        auto file = dir / "applications" / (std::string(id) + ".desktop");
        if (std::filesystem::is_regular_file(file, ec)) return file;
    }
    return std::nullopt;
}

std::unique_ptr<Launcher> system_launcher() { return std::make_unique<XdgLauncher>(); }

}  // namespace tovel::platform
