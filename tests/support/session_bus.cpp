#include "support/session_bus.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "support/programs.h"

namespace tovel::test {

namespace fs = std::filesystem;

SessionBus::SessionBus(std::string variable) : variable_(std::move(variable)) {
    std::string tmpl = (fs::temp_directory_path() / "tovel-bus-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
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
    auto line =
        bus_ > 0 ? read_until_end(address_pipe[0],
                                  std::chrono::steady_clock::now() + std::chrono::seconds(10), true)
                 : std::nullopt;
    ::close(address_pipe[0]);
    if (!line || line->find('\n') == std::string::npos)
        throw std::runtime_error("dbus-daemon did not start");
    address_ = line->substr(0, line->find('\n'));
    if (const char* before = std::getenv(variable_.c_str())) saved_address_ = before;
    ::setenv(variable_.c_str(), address_.c_str(), 1);
}

SessionBus::~SessionBus() {
    if (bus_ > 0) {
        ::kill(bus_, SIGTERM);
        wait_child(bus_, std::chrono::seconds(5));
    }
    if (saved_address_)
        ::setenv(variable_.c_str(), saved_address_->c_str(), 1);
    else
        ::unsetenv(variable_.c_str());
    std::error_code ec;
    fs::remove_all(root_, ec);
}

}  // namespace tovel::test
