#include "mail/testing/tls_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <stdexcept>

namespace tovel::mail::testing {

namespace {

EVP_PKEY* new_key() { return EVP_EC_gen("P-256"); }

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) throw std::runtime_error("extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

X509* new_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, bool ca,
               long from_seconds, long to_seconds, long serial,
               const char* names = "IP:127.0.0.1,DNS:localhost") {
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert), from_seconds);
    X509_gmtime_adj(X509_getm_notAfter(cert), to_seconds);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                               -1, -1, 0);
    X509* signer = issuer ? issuer : cert;
    X509_set_issuer_name(cert, X509_get_subject_name(signer));
    if (ca) {
        add_ext(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_ext(cert, signer, NID_basic_constraints, "CA:FALSE");
        add_ext(cert, signer, NID_subject_alt_name, names);
        add_ext(cert, signer, NID_ext_key_usage, "serverAuth");
    }
    add_ext(cert, signer, NID_subject_key_identifier, "hash");
    X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256());
    return cert;
}

void write_pem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) throw std::runtime_error("cannot write " + path.string());
    if (cert) PEM_write_X509(f, cert);
    if (key) PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
}

TestCerts make_certs() {
    TestCerts out;
    char pattern[] = "/tmp/tovel-mail-certs-XXXXXX";
    out.dir = mkdtemp(pattern);
    constexpr long day = 86400;
    EVP_PKEY* ca_key = new_key();
    X509* ca = new_cert(ca_key, "Tovel Test CA", nullptr, nullptr, true, -day, 30 * day, 1);
    out.ca = out.dir / "ca.pem";
    write_pem(out.ca, ca, nullptr);

    auto issue = [&](const char* name, X509* issuer, EVP_PKEY* issuer_key, long from, long to,
                     long serial, const char* names = "IP:127.0.0.1,DNS:localhost") {
        EVP_PKEY* key = new_key();
        X509* cert = new_cert(key, "127.0.0.1", issuer, issuer_key, false, from, to, serial, names);
        CertFiles files{out.dir / (std::string(name) + ".pem"),
                        out.dir / (std::string(name) + ".key")};
        write_pem(files.cert, cert, nullptr);
        write_pem(files.key, nullptr, key);
        X509_free(cert);
        EVP_PKEY_free(key);
        return files;
    };
    out.server = issue("server", ca, ca_key, -day, 30 * day, 2);
    out.untrusted = issue("untrusted", nullptr, nullptr, -day, 30 * day, 3);
    out.expired = issue("expired", ca, ca_key, -3 * day, -day, 4);
    out.other_name = issue("other-name", ca, ca_key, -day, 30 * day, 5, "DNS:mail.other.test");
    X509_free(ca);
    EVP_PKEY_free(ca_key);
    return out;
}

bool wait_readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

}  // namespace

const TestCerts& test_certs() {
    // Removed when the test program ends.
    static const struct Made {
        TestCerts certs = make_certs();
        ~Made() {
            std::error_code ignored;
            std::filesystem::remove_all(certs.dir, ignored);
        }
    } made;
    return made.certs;
}

void PeerSession::send(std::string_view bytes) {
    SSL* ssl = static_cast<SSL*>(ssl_);
    while (!bytes.empty()) {
        const int n = SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::optional<std::string> PeerSession::read_line() {
    SSL* ssl = static_cast<SSL*>(ssl_);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        if (auto end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end + 1);
            pending_.erase(0, end + 1);
            return line;
        }
        if (SSL_pending(ssl) == 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !wait_readable(SSL_get_fd(ssl), int(left.count())))
                return std::nullopt;
        }
        char buf[4096];
        const int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) {
            const int err = SSL_get_error(ssl, n);
            if (err == SSL_ERROR_WANT_READ) continue;
            return std::nullopt;
        }
        pending_.append(buf, static_cast<std::size_t>(n));
    }
}

void PeerSession::hold() {
    SSL* ssl = static_cast<SSL*>(ssl_);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    char buf[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !wait_readable(SSL_get_fd(ssl), int(left.count()))) return;
        const int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0 && SSL_get_error(ssl, n) != SSL_ERROR_WANT_READ) return;
    }
}

TlsPeer::TlsPeer(Script script, const CertFiles& cert) : script_(std::move(script)) {
    // A client that leaves mid-write must not end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || SSL_CTX_use_certificate_file(ctx, cert.cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, cert.key.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("test peer certificate");
    ctx_ = ctx;
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("test peer socket");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
}

TlsPeer::~TlsPeer() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

void TlsPeer::serve() {
    while (!stop_) {
        if (!wait_readable(listener_, 100)) continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections_;
        SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
        SSL_set_fd(ssl, fd);
        timeval tv{10, 0};  // a client that never finishes the handshake
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (SSL_accept(ssl) == 1) {
            PeerSession session(ssl);
            script_(session);
            SSL_shutdown(ssl);
        }
        ERR_clear_error();
        SSL_free(ssl);
        ::close(fd);
    }
}

}  // namespace tovel::mail::testing
