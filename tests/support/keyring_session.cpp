#include "support/keyring_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <stdexcept>

namespace tovel::test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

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
