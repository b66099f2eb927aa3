#pragma once
// An HTTP proxy on 127.0.0.1 that only tunnels: a CONNECT to the one host and
// port it was made for is joined to a loopback port (a TlsFront), anything
// else is refused with 403. A web view set to use it reaches that real host
// name, over real TLS, without leaving the machine.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_server.h"

namespace tovel::test {

class ConnectProxy {
  public:
    // `target` as a CONNECT names it ("web.whatsapp.com:443").
    ConnectProxy(std::string target, std::uint16_t to_port);
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    // "http://127.0.0.1:port", for a client's proxy setting.
    std::string url() const;
    // The request lines it heard, in order ("CONNECT web.whatsapp.com:443").
    std::vector<std::string> heard() const;

  private:
    void accept_loop();
    void serve(int fd);

    std::string target_;
    std::uint16_t to_port_;
    LoopbackSocket listener_{16};
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> heard_;
    std::vector<std::thread> connections_;  // the acceptor's only, until it has ended
    std::thread acceptor_;                  // last: it starts at once
};

}  // namespace tovel::test
