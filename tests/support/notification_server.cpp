#include "support/notification_server.h"

#include <signal.h>

#include <chrono>
#include <stdexcept>

#include "support/programs.h"

namespace tovel::test {

namespace {

constexpr auto kBound = std::chrono::seconds(10);
const char kName[] = "org.freedesktop.Notifications";
const char kPath[] = "/org/freedesktop/Notifications";

std::optional<std::string> gdbus_call(std::vector<std::string> args) {
    std::vector<std::string> argv = {"gdbus", "call",          "--session", "--dest",
                                     kName,   "--object-path", kPath,       "--method"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, {}, "", kBound);
}

}  // namespace

NotificationServer::NotificationServer(std::vector<std::string> server)
    : bus_(std::make_unique<SessionBus>()) {
    if (server.empty())
        server = {"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"};
    server_ = spawn(server, {}, false, false).pid;
    if (server_ <= 0) throw std::runtime_error("the notification server did not start");
    if (!run_program({"gdbus", "wait", "--session", "--timeout", "10", kName}, {}, "",
                     kBound + kBound)) {
        ::kill(server_, SIGTERM);
        wait_child(server_, kBound);
        throw std::runtime_error("the notification server did not take its name");
    }
}

NotificationServer::~NotificationServer() {
    if (server_ > 0) {
        ::kill(server_, SIGTERM);
        wait_child(server_, kBound);
    }
}

std::optional<std::uint32_t> NotificationServer::send(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"notify-send", "--print-id"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto out = run_program(argv, {}, "", kBound);
    if (!out) return std::nullopt;
    try {
        return static_cast<std::uint32_t>(std::stoul(*out));
    } catch (...) {
        return std::nullopt;
    }
}

bool NotificationServer::close(std::uint32_t id) {
    return gdbus_call({std::string(kName) + ".CloseNotification", std::to_string(id)}).has_value();
}

bool NotificationServer::emit_closed(std::uint32_t id, std::uint32_t reason) {
    return gdbus_call(
               {"org.freedesktop.DBus.Mock.EmitSignal", kName, "NotificationClosed", "uu",
                "[<uint32 " + std::to_string(id) + ">, <uint32 " + std::to_string(reason) + ">]"})
        .has_value();
}

}  // namespace tovel::test
