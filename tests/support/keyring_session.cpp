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

KeyringSession::KeyringSession() : bus_(std::make_unique<SessionBus>()) {
    root_ = bus_->root();
    address_ = bus_->address();
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "run");
    fs::permissions(root_ / "run", fs::perms::owner_all);
    start_keyring();
}

KeyringSession::~KeyringSession() { stop_keyring(); }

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
