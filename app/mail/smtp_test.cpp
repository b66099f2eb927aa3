#include "mail/smtp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "core/base64.h"
#include "mail/testing/tls_peer.h"
#include "tests/support/loopback_server.h"
#include "tests/support/programs.h"
#include "tests/support/temp_env.h"

namespace tovel::mail {
namespace {

using namespace std::chrono_literals;
using testing::PeerSession;
using testing::run_task;
using testing::TlsPeer;

class MailTls : public ::testing::Test {
  protected:
    test::ScopedEnv ca_{"TOVEL_TEST_MAIL_CA", testing::test_certs().ca.string()};
    asio::thread_pool blocking_{2};

    // "" when it connects: a connection must not outlive the context it ran on.
    std::string connect(std::uint16_t port, ConnectLimits limits = {},
                        std::string host = "127.0.0.1") {
        return run_task(blocking_,
                        outcome(mail_tls_connect(blocking_, std::move(host), port, limits)));
    }
    static asio::awaitable<std::string> outcome(
        asio::awaitable<std::expected<MailConnection, std::string>> task) {
        auto done = co_await std::move(task);
        co_return done ? std::string() : done.error();
    }
};

TEST_F(MailTls, TheLimitsAreTheirRealValues) {
    EXPECT_EQ(kConnectLimit, 15s);
    EXPECT_EQ(kHandshakeLimit, 15s);
    EXPECT_EQ(kSmtpLineLimit, 30s);
    EXPECT_EQ(kReadBufferBytes, 8192u);
    const ConnectLimits defaults;
    EXPECT_EQ(defaults.connect, 15s);
    EXPECT_EQ(defaults.handshake, 15s);
    EXPECT_EQ(SmtpLoginOptions{}.line_limit, 30s);
}

TEST_F(MailTls, ReadsSmtpRepliesByTheTable) {
    std::string hundred_final, hundred_open, hundred_text;
    for (int i = 0; i < 99; ++i) {
        hundred_final += "250-line\r\n";
        hundred_text += "line ";
    }
    hundred_text += "last";
    hundred_open = hundred_final + "250-more\r\n";
    hundred_final += "250 last\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        std::expected<SmtpReply, std::string> want;
    };
    const std::vector<Case> cases = {
        {"multi-line EHLO",
         "250-smtp.test at your service\r\n250-SIZE 35882577\r\n250 AUTH PLAIN\r\n",
         SmtpReply{250, "smtp.test at your service SIZE 35882577 AUTH PLAIN"}},
        {"one line, bare line feed", "220 ready\n", SmtpReply{220, "ready"}},
        {"a bare code ends the reply", "250-a\r\n250\r\n", SmtpReply{250, "a "}},
        {"only a code", "221\r\n", SmtpReply{221, ""}},
        {"100 lines, the last final", hundred_final, SmtpReply{250, hundred_text}},
        {"100 lines that all go on", hundred_open, std::unexpected("api: reply too long")},
        {"not digits", "  2x0 hello  \r\n", std::unexpected("api: 2x0 hello")},
        {"too short", "25\r\n", std::unexpected("api: 25")},
        {"odd fourth character", "250*odd\r\n", std::unexpected("api: 250*odd")},
        {"not UTF-8", "250 \xff\xfe\r\n", std::unexpected("offline")},
        {"the stream ends", "", std::unexpected("offline")},
        {"the stream ends mid-line", "250 no end", std::unexpected("offline")},
    };
    for (const Case& c : cases) {
        TlsPeer peer([&](PeerSession& s) { s.send(c.bytes); });
        auto reply =
            run_task(blocking_, [&]() -> asio::awaitable<std::expected<SmtpReply, std::string>> {
                auto connection = co_await mail_tls_connect(blocking_, "127.0.0.1", peer.port());
                if (!connection) co_return std::unexpected(connection.error());
                co_return co_await read_smtp_reply(*connection, 5s);
            }());
        if (c.want) {
            ASSERT_TRUE(reply) << c.name << ": " << reply.error();
            EXPECT_EQ(reply->code, c.want->code) << c.name;
            EXPECT_EQ(reply->text, c.want->text) << c.name;
        } else {
            EXPECT_EQ(reply, c.want) << c.name;
        }
    }
}

TEST_F(MailTls, ASlowLineIsOfflineThoughEarlierLinesCameQuickly) {
    TlsPeer peer([](PeerSession& s) {
        s.send("250-first\r\n");
        s.hold();
    });
    const auto start = std::chrono::steady_clock::now();
    auto reply =
        run_task(blocking_, [&]() -> asio::awaitable<std::expected<SmtpReply, std::string>> {
            auto connection = co_await mail_tls_connect(blocking_, "127.0.0.1", peer.port());
            if (!connection) co_return std::unexpected(connection.error());
            co_return co_await read_smtp_reply(*connection, 300ms);
        }());
    EXPECT_EQ(reply, std::unexpected(std::string("offline")));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

TEST_F(MailTls, AnEndlessLineStopsAtItsBound) {
    TlsPeer peer([](PeerSession& s) {
        s.send("250-");
        const std::string block(64 * 1024, 'x');
        for (int i = 0; i < 20; ++i) s.send(block);
        s.hold();
    });
    auto reply =
        run_task(blocking_, [&]() -> asio::awaitable<std::expected<SmtpReply, std::string>> {
            auto connection = co_await mail_tls_connect(blocking_, "127.0.0.1", peer.port());
            if (!connection) co_return std::unexpected(connection.error());
            co_return co_await read_smtp_reply(*connection, 5s);
        }());
    EXPECT_EQ(reply, std::unexpected(std::string("api: reply too long")));
}

TEST(SmtpReplyError, MapsCodes) {
    EXPECT_EQ(smtp_reply_error(523, "x"), "tooBig");
    EXPECT_EQ(smtp_reply_error(552, "x"), "tooBig");
    EXPECT_EQ(smtp_reply_error(534, "x"), "badPassword");
    EXPECT_EQ(smtp_reply_error(535, "x"), "badPassword");
    EXPECT_EQ(smtp_reply_error(454, "4.7.0 later"), "api: 454 4.7.0 later");
    EXPECT_EQ(smtp_reply_error(554, ""), "api: 554 ");
}

// A server of the login's exchange whose answers the case chooses.
struct LoginScript {
    std::string greeting = "220 smtp.test ready\r\n";
    std::string hello = "250-smtp.test\r\n250 AUTH PLAIN LOGIN\r\n";
    std::string auth = "235 2.7.0 Accepted\r\n";
};

TEST_F(MailTls, LogsInWithPlainCredentials) {
    struct Case {
        const char* name;
        LoginScript script;
        std::string want;  // empty: success
    };
    const std::vector<Case> cases = {
        {"accepted", {}, ""},
        {"greeting 554", {.greeting = "554 5.3.2 go away\r\n"}, "api: 554 5.3.2 go away"},
        {"bad greeting", {.greeting = "hello there\r\n"}, "api: hello there"},
        {"EHLO refused", {.hello = "502 no\r\n"}, "api: 502 no"},
        {"535", {.auth = "535 5.7.8 Username and Password not accepted\r\n"}, "badPassword"},
        {"534", {.auth = "534 5.7.9 Application-specific password required\r\n"}, "badPassword"},
        {"454",
         {.auth = "454 4.7.0 Too many login attempts\r\n"},
         "api: 454 4.7.0 Too many login attempts"},
        {"523", {.auth = "523 too big\r\n"}, "tooBig"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> heard;
        TlsPeer peer([&](PeerSession& s) {
            s.send(c.script.greeting);
            for (const std::string* answer : {&c.script.hello, &c.script.auth}) {
                auto line = s.read_line();
                if (!line) return;
                heard.push_back(*line);
                s.send(*answer);
            }
            s.hold();
        });
        SmtpLoginOptions options;
        options.server = {"127.0.0.1", peer.port()};
        auto login = run_task(
            blocking_, outcome(smtp_login(blocking_, "ana@x.com", "abcdabcdabcdabcd", options)));
        EXPECT_EQ(login, c.want) << c.name;
        if (c.want.empty()) {
            ASSERT_EQ(heard.size(), 2u);
            EXPECT_EQ(heard[0], "EHLO " + std::string(kSmtpHelloName) + "\r\n");
            EXPECT_EQ(heard[1],
                      "AUTH PLAIN " +
                          core::encode_base64(std::string("\0ana@x.com\0abcdabcdabcdabcd", 27)) +
                          "\r\n");
            EXPECT_TRUE(std::string(kSmtpHelloName).ends_with(".local"));
        }
    }
}

TEST_F(MailTls, ConnectFailuresByKind) {
    // Nothing listens on a port just freed.
    std::uint16_t closed_port;
    {
        test::LoopbackSocket s(-1);
        closed_port = ntohs(s.address.sin_port);
    }
    EXPECT_EQ(connect(closed_port), "offline");

    // Accepts TCP (the kernel does it) but never speaks TLS.
    test::LoopbackSocket silent(4);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(connect(ntohs(silent.address.sin_port), {.connect = 5s, .handshake = 300ms}),
              "offline");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);

    // Closes the connection as soon as the client hello arrives.
    test::LoopbackSocket closer(4);
    std::thread closing([&] {
        const int fd = ::accept(closer.fd, nullptr, nullptr);
        if (fd < 0) return;
        char buf[512];
        (void)::recv(fd, buf, sizeof buf, 0);
        ::close(fd);
    });
    EXPECT_EQ(connect(ntohs(closer.address.sin_port)), "api: tls handshake eof");
    closing.join();

    EXPECT_EQ(connect(465, {}, "no-such-host.invalid"), "offline");
}

TEST_F(MailTls, NamesTheServerItConnectsTo) {
    TlsPeer peer([](PeerSession& s) { s.send("220 ok\r\n"); });
    EXPECT_EQ(connect(peer.port(), {}, "localhost"), "");
    EXPECT_EQ(connect(peer.port(), {}, "127.0.0.1"), "");
    // A certificate of the test CA for another host.
    TlsPeer other(([](PeerSession&) {}), testing::test_certs().other_name);
    for (const char* host : {"localhost", "127.0.0.1"}) {
        const std::string result = connect(other.port(), {}, host);
        EXPECT_TRUE(result.starts_with("api: ")) << result;
        EXPECT_NE(result.find("mismatch"), std::string::npos) << result;
    }
}

// openssl s_server with the certificate, on a free port; its pid.
struct SServer {
    explicit SServer(const testing::CertFiles& cert) {
        {
            test::LoopbackSocket s(-1);
            port = ntohs(s.address.sin_port);
        }
        child =
            test::spawn({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                         "-cert", cert.cert.string(), "-key", cert.key.string(), "-naccept", "1"},
                        {}, true, true);  // its input open: at its end it leaves
        // It says ACCEPT once it listens.
        const auto until = std::chrono::steady_clock::now() + 10s;
        for (int i = 0; i < 5 && !ready; ++i) {
            auto line = test::read_until_end(child.out, until, true);
            if (!line || line->empty()) break;
            ready = line->find("ACCEPT") != std::string::npos;
        }
    }
    ~SServer() {
        ::kill(child.pid, SIGTERM);
        test::wait_child(child.pid, 10s);
        ::close(child.out);
        ::close(child.in);
    }
    test::Spawned child;
    std::uint16_t port = 0;
    bool ready = false;
};

TEST_F(MailTls, CertificatesThatDoNotChainOrHaveExpiredAreTlsErrors) {
    for (const auto* cert : {&testing::test_certs().untrusted, &testing::test_certs().expired}) {
        SServer server(*cert);
        ASSERT_TRUE(server.ready);
        const std::string result = connect(server.port);
        EXPECT_TRUE(result.starts_with("api: ")) << result;
        EXPECT_NE(result.find("certificate"), std::string::npos) << result;
    }
    // Without the test CA the good certificate does not chain either.
    test::ScopedEnv no_ca("TOVEL_TEST_MAIL_CA", std::nullopt);
    TlsPeer peer([](PeerSession&) {});
    const std::string result = connect(peer.port());
    EXPECT_TRUE(result.starts_with("api: ")) << result;
}

}  // namespace
}  // namespace tovel::mail
