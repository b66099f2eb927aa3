#pragma once
// Debian's dovecot for the mail tests, started from a configuration of the
// test's own (testdata/servers/dovecot.sh) on a loopback port: IMAP over TLS
// with the test CA's server certificate, one passwd-file user, maildir
// mailboxes with Sent, Drafts and Junk by special use.
#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/support/programs.h"

namespace tovel::mail::testing {

class DovecotServer {
  public:
    // Waits up to 20 s for the server to listen; `ready()` tells.
    DovecotServer(std::string user, std::string password);
    ~DovecotServer();
    DovecotServer(const DovecotServer&) = delete;
    DovecotServer& operator=(const DovecotServer&) = delete;

    bool ready() const { return server_.pid > 0 && port_ != 0; }
    std::uint16_t port() const { return port_; }

  private:
    std::filesystem::path dir_;
    std::uint16_t port_ = 0;
    test::Spawned server_;
};

}  // namespace tovel::mail::testing
