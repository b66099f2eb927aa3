#include "support/tls_front.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace tovel::test {
namespace {

std::string tls_dir() { return std::string(TOVEL_TEST_TLS_DIR); }

void set_deadline(int fd) {
    timeval tv{static_cast<time_t>(kServerDeadline.count() / 1000), 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// The request's head and, by its Content-Length, its body.
bool read_request(SSL* ssl, std::string& out) {
    char buf[16384];
    std::size_t need = std::string::npos;
    while (out.size() < need && out.size() < (64u << 20)) {
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) return false;
        out.append(buf, static_cast<std::size_t>(n));
        if (need == std::string::npos) {
            auto end = out.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            std::size_t length = 0;
            std::string head = out.substr(0, end);
            for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (auto at = head.find("\r\ncontent-length:"); at != std::string::npos)
                length = std::strtoull(head.c_str() + at + 17, nullptr, 10);
            need = end + 4 + length;
        }
    }
    return true;
}

}  // namespace

std::string TlsFront::root_file() { return tls_dir() + "/ca.pem"; }
std::string TlsFront::certificate_file() { return tls_dir() + "/server.pem"; }

TlsFront::TlsFront(std::uint16_t backend_port) : backend_(backend_port) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, (tls_dir() + "/server.pem").c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, (tls_dir() + "/server.key").c_str(), SSL_FILETYPE_PEM) !=
            1) {
        if (ctx) SSL_CTX_free(ctx);
        throw std::runtime_error("the test certificate could not be loaded");
    }
    ctx_ = ctx;
    acceptor_ = std::thread([this] { accept_loop(); });
}

TlsFront::~TlsFront() {
    stop_ = true;
    acceptor_.join();
    for (auto& t : connections_) t.join();
    SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::uint16_t TlsFront::port() const { return ntohs(listener_.address.sin_port); }

void TlsFront::accept_loop() {
    while (!stop_) {
        pollfd p{listener_.fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        int fd = accept(listener_.fd, nullptr, nullptr);
        if (fd < 0) continue;
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

void TlsFront::serve(int fd) {
    set_deadline(fd);
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, fd);
    std::string request;
    if (SSL_accept(ssl) == 1 && read_request(ssl, request)) {
        int back = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(backend_);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        set_deadline(back);
        if (back >= 0 && connect(back, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
            send(back, request.data(), request.size(), MSG_NOSIGNAL) ==
                static_cast<ssize_t>(request.size())) {
            char buf[16384];
            for (;;) {
                ssize_t n = recv(back, buf, sizeof buf, 0);
                if (n <= 0 || SSL_write(ssl, buf, static_cast<int>(n)) <= 0) break;
            }
        }
        if (back >= 0) close(back);
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    close(fd);
}

}  // namespace tovel::test
