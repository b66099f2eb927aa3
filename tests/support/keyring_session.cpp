#include "support/keyring_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <stdexcept>

extern char** environ;

namespace tovel::test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

int remaining_ms(Clock::time_point until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
    std::vector<std::string> out(extra);
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& x : extra) replaced = replaced || x.substr(0, x.find('=')) == name;
        if (!replaced) out.push_back(entry);
    }
    return out;
}

struct Spawned {
    pid_t pid = -1;
    int in = -1;   // the child's standard input, ours to write
    int out = -1;  // the child's standard output, ours to read
};

Spawned spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
              bool pipe_in, bool pipe_out, int extra_out_fd = -1) {
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if (pipe_in && ::pipe2(in, O_CLOEXEC) != 0) return {};
    if (pipe_out && ::pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (pipe_in)
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (pipe_out)
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (extra_out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, extra_out_fd, 3);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto full_env = environment_with(env);
    for (const auto& e : full_env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    Spawned s;
    const int err = ::posix_spawnp(&s.pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (pipe_in) ::close(in[0]);
    if (pipe_out) ::close(out[1]);
    if (err != 0) {
        if (pipe_in) ::close(in[1]);
        if (pipe_out) ::close(out[0]);
        return {};
    }
    s.in = pipe_in ? in[1] : -1;
    s.out = pipe_out ? out[0] : -1;
    return s;
}

void write_all(int fd, const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        at += static_cast<size_t>(n);
    }
}

// Reads until the end of the stream or the deadline.
std::optional<std::string> read_until_end(int fd, Clock::time_point until,
                                          bool stop_at_newline = false) {
    std::string out;
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, remaining_ms(until));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return out;
        out.append(buf, static_cast<size_t>(n));
        if (stop_at_newline && out.find('\n') != std::string::npos) return out;
    }
}

}  // namespace

bool wait_child(pid_t pid, std::chrono::milliseconds deadline, int* status) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return ::waitpid(pid, status, WNOHANG) == pid;
    pollfd p{fd, POLLIN, 0};
    const auto until = Clock::now() + deadline;
    int ready = 0;
    do {
        ready = ::poll(&p, 1, remaining_ms(until));
    } while (ready < 0 && errno == EINTR);
    ::close(fd);
    if (ready <= 0) return false;
    while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

std::optional<std::string> run_program(const std::vector<std::string>& argv,
                                       const std::vector<std::string>& env,
                                       const std::string& input,
                                       std::chrono::milliseconds deadline) {
    Spawned s = spawn(argv, env, true, true);
    if (s.pid < 0) return std::nullopt;
    write_all(s.in, input);
    ::close(s.in);
    const auto until = Clock::now() + deadline;
    auto out = read_until_end(s.out, until);
    ::close(s.out);
    int status = 0;
    if (!wait_child(s.pid, std::chrono::milliseconds(remaining_ms(until)), &status)) {
        ::kill(s.pid, SIGKILL);
        wait_child(s.pid, std::chrono::seconds(5));
        return std::nullopt;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

KeyringSession::KeyringSession() {
    std::string tmpl = (fs::temp_directory_path() / "tovel-keyring-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "run");
    fs::permissions(root_ / "run", fs::perms::owner_all);
    // A session bus with nothing to start on demand: only what the test starts runs on it.
    std::ofstream(root_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:dir="
        << root_.string()
        << "</listen><auth>EXTERNAL</auth>"
           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    int address_pipe[2];
    if (::pipe2(address_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    Spawned bus = spawn({"dbus-daemon", "--config-file=" + (root_ / "bus.conf").string(),
                         "--nofork", "--print-address=3"},
                        {}, false, false, address_pipe[1]);
    ::close(address_pipe[1]);
    bus_ = bus.pid;
    auto line = bus_ > 0
                    ? read_until_end(address_pipe[0], Clock::now() + std::chrono::seconds(10), true)
                    : std::nullopt;
    ::close(address_pipe[0]);
    if (!line || line->find('\n') == std::string::npos)
        throw std::runtime_error("dbus-daemon did not start");
    address_ = line->substr(0, line->find('\n'));
    if (const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_address_ = before;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    start_keyring();
}

KeyringSession::~KeyringSession() {
    stop_keyring();
    if (bus_ > 0) {
        ::kill(bus_, SIGTERM);
        wait_child(bus_, std::chrono::seconds(5));
    }
    if (saved_address_)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_address_->c_str(), 1);
    else
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    std::error_code ec;
    fs::remove_all(root_, ec);
}

void KeyringSession::start_keyring() {
    const std::string home = (root_ / "home").string();
    Spawned k = spawn(
        {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
        {"HOME=" + home, "XDG_DATA_HOME=" + home + "/.local/share",
         "XDG_CONFIG_HOME=" + home + "/.config", "XDG_RUNTIME_DIR=" + (root_ / "run").string(),
         "DBUS_SESSION_BUS_ADDRESS=" + address_},
        true, false);
    if (k.pid < 0) throw std::runtime_error("gnome-keyring-daemon did not start");
    keyring_ = k.pid;
    write_all(k.in, "tovel-test-password");
    ::close(k.in);
    // Up once it owns the service's name and answers with its default collection.
    const std::vector<std::string> env{"DBUS_SESSION_BUS_ADDRESS=" + address_};
    auto owned =
        run_program({"gdbus", "wait", "--session", "--timeout", "10", "org.freedesktop.secrets"},
                    env, {}, std::chrono::seconds(12));
    auto alias = owned ? run_program({"dbus-send", "--session", "--print-reply",
                                      "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                                      "org.freedesktop.Secret.Service.ReadAlias", "string:default"},
                                     env, {}, std::chrono::seconds(5))
                       : std::nullopt;
    if (alias && alias->find("/collection/") != std::string::npos) return;
    throw std::runtime_error("gnome-keyring-daemon did not come up");
}

void KeyringSession::stop_keyring() {
    if (keyring_ <= 0) return;
    ::kill(keyring_, SIGTERM);
    if (!wait_child(keyring_, std::chrono::seconds(5))) {
        ::kill(keyring_, SIGKILL);
        wait_child(keyring_, std::chrono::seconds(5));
    }
    keyring_ = -1;
}

bool KeyringSession::lock_keyring() {
    return run_program(
               {"gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
                "[objectpath '/org/freedesktop/secrets/collection/login']"},
               {"DBUS_SESSION_BUS_ADDRESS=" + address_}, {}, std::chrono::seconds(10))
        .has_value();
}

std::optional<std::string> KeyringSession::secret_tool(const std::vector<std::string>& args,
                                                       const std::string& input) {
    std::vector<std::string> argv{"secret-tool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, {"DBUS_SESSION_BUS_ADDRESS=" + address_}, input,
                       std::chrono::seconds(10));
}

namespace {

KeyringSession* g_session = nullptr;

class KeyringEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        if (std::getenv("TOVEL_TEST_NO_SESSION_BUS")) return;
        session_ = std::make_unique<KeyringSession>();
        g_session = session_.get();
    }
    void TearDown() override {
        g_session = nullptr;
        session_.reset();
    }

  private:
    std::unique_ptr<KeyringSession> session_;
};

}  // namespace

bool add_keyring_environment() {
    ::testing::AddGlobalTestEnvironment(new KeyringEnvironment);
    return true;
}

KeyringSession* keyring_session() { return g_session; }

}  // namespace tovel::test
