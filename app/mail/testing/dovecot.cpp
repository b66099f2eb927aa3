#include "mail/testing/dovecot.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include "mail/testing/tls_peer.h"
#include "tests/support/loopback_server.h"

namespace tovel::mail::testing {

namespace {

using namespace std::chrono_literals;

bool accepts(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

DovecotServer::DovecotServer(std::string user, std::string password) {
    char pattern[] = "/tmp/tovel-dovecot-XXXXXX";
    if (!::mkdtemp(pattern)) return;
    dir_ = pattern;
    {
        test::LoopbackSocket s(-1);
        port_ = ntohs(s.address.sin_port);
    }
    const auto& certs = test_certs();
    server_ = test::spawn(
        {"/bin/sh", TOVEL_MAIL_SERVERS "/dovecot.sh", dir_.string(), std::to_string(port_),
         certs.server.cert.string(), certs.server.key.string(), user, password},
        {}, false, false);
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!accepts(port_) && std::chrono::steady_clock::now() < until) {
        // The pause between tries also notices a server that ended early.
        if (test::wait_child(server_.pid, 20ms)) {
            server_.pid = -1;
            return;
        }
    }
    if (!accepts(port_)) port_ = 0;
}

DovecotServer::~DovecotServer() {
    if (server_.pid > 0) {
        ::kill(server_.pid, SIGTERM);
        test::wait_child(server_.pid, 20s);
    }
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

}  // namespace tovel::mail::testing
