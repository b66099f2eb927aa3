#include "support/login_manager.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "support/programs.h"

namespace tovel::test {

namespace {

constexpr auto kBound = std::chrono::seconds(10);
const char kName[] = "org.freedesktop.login1";

bool gdbus_call(const std::string& address, const std::string& path, const std::string& method,
                const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"gdbus", "call",          "--address", address,    "--dest",
                                     kName,   "--object-path", path,        "--method", method};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, {}, "", kBound).has_value();
}

}  // namespace

LoginManager::LoginManager() : bus_(std::make_unique<SessionBus>("DBUS_SYSTEM_BUS_ADDRESS")) {
    // Debian's interpreter: dbusmock is its package, not another Python's.
    manager_ = spawn({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind"}, {},
                     false, false)
                   .pid;
    if (manager_ <= 0) throw std::runtime_error("the login manager did not start");
    const char* user = std::getenv("USER");
    const bool up =
        run_program({"gdbus", "wait", "--address", address(), "--timeout", "10", kName}, {}, "",
                    kBound + kBound)
            .has_value() &&
        gdbus_call(
            address(), "/org/freedesktop/login1", "org.freedesktop.DBus.Mock.AddSession",
            {"auto", "seat0", std::to_string(::getuid()), user && *user ? user : "tovel", "true"});
    if (!up) {
        ::kill(manager_, SIGTERM);
        wait_child(manager_, kBound);
        throw std::runtime_error("the login manager did not take its name or its session");
    }
}

LoginManager::~LoginManager() {
    if (manager_ > 0) {
        ::kill(manager_, SIGTERM);
        wait_child(manager_, kBound);
    }
}

bool LoginManager::set_locked(bool locked) {
    return gdbus_call(address(), "/org/freedesktop/login1/session/auto",
                      "org.freedesktop.login1.Session.SetLockedHint", {locked ? "true" : "false"});
}

}  // namespace tovel::test
