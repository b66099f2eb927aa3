#pragma once
// The real tovel started as a process for end-to-end tests: the program as
// installed (tovel with tovel-hook beside it), and one world of temporary data
// folders around a running copy, with the program's test hook
// (TOVEL_TEST_HOOK) recording the events it sends and taking commands as the
// island page would send them. The test defines TOVEL_EXE and TOVEL_HOOK_EXE.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "support/temp_env.h"

extern char** environ;

namespace tovel::e2e {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// The program as installed: tovel with tovel-hook beside it, in a folder of
// the test's own (linked, not copied, where the file system allows).
class Installed {
public:
    Installed() {
        std::string tmpl = (fs::temp_directory_path() / "tovel-install-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) return;
        dir_ = tmpl;
        for (const fs::path& from : {fs::path(TOVEL_EXE), fs::path(TOVEL_HOOK_EXE)}) {
            std::error_code ec;
            fs::create_hard_link(from, dir_ / from.filename(), ec);
            if (ec) fs::copy_file(from, dir_ / from.filename());
        }
    }
    ~Installed() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string tovel() const { return (dir_ / "tovel").string(); }

private:
    fs::path dir_;
};
inline const Installed& installed() {
    static const Installed kInstalled;
    return kInstalled;
}

inline const std::string kTovel = installed().tovel();
inline const std::string kHook = TOVEL_HOOK_EXE;
inline constexpr std::string_view kStarted = "--- Tovel 1.0.33 started ---";
inline constexpr std::string_view kClosed = "--- Tovel 1.0.33 closed ---";

inline bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds deadline = 60s) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

inline Lines lines_of(const fs::path& p) { return fs::exists(p) ? test::read_lines(p) : Lines{}; }

inline std::vector<core::Json> json_lines(const fs::path& p) {
    std::vector<core::Json> out;
    for (const auto& line : lines_of(p))
        if (auto v = core::parse_json(line)) out.push_back(*v);
    return out;
}

// Every file under a folder, as relative paths, sorted.
inline Lines tree(const fs::path& root) {
    Lines out;
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root).string());
    std::ranges::sort(out);
    return out;
}

// One data-folder world for the program: the Windows folders, the runtime,
// config and home folders, and the test hook's folder with its command FIFO.
class World {
public:
    World()
        : run_("XDG_RUNTIME_DIR", private_dir(env_.root() / "run")),
          config_("XDG_CONFIG_HOME", (env_.root() / "config").string()),
          home_("HOME", (env_.root() / "home").string()),
          hook_("TOVEL_TEST_HOOK", (env_.root() / "hook").string()) {
        fs::create_directories(env_.root() / "hook");
        ::mkfifo((env_.root() / "hook" / "commands").c_str(), 0600);
        fs::remove_all(env_.appdata());  // the program's first start: no folders yet
        fs::remove_all(env_.localappdata());
    }
    ~World() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    fs::path roaming() const { return env_.appdata(); }
    fs::path local_root() const { return env_.localappdata(); }
    fs::path data_dir() const { return roaming() / "Tovel"; }
    fs::path local_dir() const { return local_root() / "br.haldenvoss.tovel"; }
    fs::path autostart_dir() const { return env_.root() / "config" / "autostart"; }

    // The log's messages, without their time stamps.
    Lines log() const {
        Lines out;
        for (auto& l : lines_of(local_dir() / "tovel.log")) out.push_back(l.size() >= 20 ? l.substr(20) : l);
        return out;
    }
    Lines stderr_reports() const {
        Lines out;
        for (auto& l : lines_of(env_.root() / "stderr.txt"))
            if (l.starts_with("[tovel]")) out.push_back(l);
        return out;
    }
    // What the sanitizers reported on the program's standard error.
    Lines sanitizer_reports() const {
        Lines out;
        for (auto& l : lines_of(env_.root() / "stderr.txt"))
            if (l.find("runtime error:") != std::string::npos || l.find("Sanitizer") != std::string::npos)
                out.push_back(l);
        return out;
    }
    std::vector<core::Json> events() const { return json_lines(env_.root() / "hook" / "events.jsonl"); }
    std::vector<core::Json> answers() const { return json_lines(env_.root() / "hook" / "answers.jsonl"); }

    // Starts the running copy and waits for the end of its set-up.
    bool start() {
        const std::string out = (env_.root() / "stderr.txt").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        char* argv[] = {const_cast<char*>(kTovel.c_str()), nullptr};
        const int err = ::posix_spawn(&pid_, kTovel.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (err != 0) return false;
        // The set-up's last step announces the shortcuts' statuses.
        return wait_for([this] {
            return std::ranges::count(log(), kStarted) == 1 &&
                   std::ranges::any_of(events(), [](const core::Json& e) { return e["event"] == "shortcuts-status"; });
        });
    }

    // A call from the island page; answers the reply's JSON.
    std::optional<core::Json> command(const core::Json& call) {
        const size_t before = answers().size();
        // Without waiting for a reader: a copy that has died must fail the call, not hang it.
        const int fd = ::open((env_.root() / "hook" / "commands").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        const std::string line = call.dump() + "\n";
        const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        ::close(fd);
        if (!written || !wait_for([&] { return answers().size() > before; }, 20s)) return std::nullopt;
        return answers()[before];
    }

    // One line for the test hook, not waiting for anything to follow.
    bool send(const core::Json& line) {
        const int fd = ::open((env_.root() / "hook" / "commands").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        const std::string text = line.dump() + "\n";
        const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fd);
        return written;
    }

    // The exit code once the running copy has ended.
    std::optional<int> wait_exit(std::chrono::milliseconds deadline = 30s) {
        int status = 0;
        if (!wait_for([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, deadline)) return std::nullopt;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    bool signal(int sig) const { return pid_ > 0 && ::kill(pid_, sig) == 0; }

    std::optional<int> quit() {
        auto answer = command({{"command", "quit_app"}});
        if (!answer || (*answer)["ok"] != nullptr) return std::nullopt;
        return wait_exit();
    }

private:
    static std::string private_dir(const fs::path& p) {
        fs::create_directories(p);
        fs::permissions(p, fs::perms::owner_all);
        return p.string();
    }

    test::TempEnv env_;
    test::ScopedEnv run_, config_, home_, hook_;
    pid_t pid_ = -1;
};

}  // namespace tovel::e2e
