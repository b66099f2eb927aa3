#pragma once
// TLS in front of a plain loopback server, with a certificate for the named
// hosts signed by the tests' own root (tests/support/tls/ca.pem). A client
// that trusts that root and routes those hosts to 127.0.0.1 talks to real
// host names over real TLS. One request per connection, as the server behind.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_server.h"

namespace tovel::test {

class TlsFront {
  public:
    explicit TlsFront(std::uint16_t backend_port);
    ~TlsFront();
    TlsFront(const TlsFront&) = delete;
    TlsFront& operator=(const TlsFront&) = delete;

    std::uint16_t port() const;
    // The root certificate's file, for the client's trust.
    static std::string root_file();
    // The server's certificate, for a client that is told to accept exactly it.
    static std::string certificate_file();

  private:
    void accept_loop();
    void serve(int fd);

    std::uint16_t backend_;
    void* ctx_ = nullptr;  // SSL_CTX
    LoopbackSocket listener_{16};
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::vector<std::thread> connections_;
};

}  // namespace tovel::test
