// The sign-in helpers: the random texts against the RFC vectors, the request
// reading against Python's parse_qsl, the loopback listener against real curl
// requests and silent connections, and the window requests.
#include "core/signin.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <asio/use_future.hpp>
#include <future>
#include <map>

#include "core/http.h"
#include "core/json.h"
#include "core/runtime.h"
#include "platform/random.h"
#include "support/fake_host.h"
#include "support/programs.h"

namespace tovel::signin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using asio::ip::tcp;

TEST(RandomToken, UrlSafeTextOfTheRightLengthFromTheSystem) {
    struct Case {
        std::size_t bytes, chars;
    } cases[] = {{0, 0}, {1, 2}, {2, 3}, {3, 4}, {18, 24}, {48, 64}, {100, 134}};
    for (const auto& c : cases) {
        auto token = random_token(c.bytes);
        ASSERT_TRUE(token) << c.bytes;
        EXPECT_EQ(token->size(), c.chars) << c.bytes;
        EXPECT_EQ(token->find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos)
            << *token;
    }
    EXPECT_NE(random_token(18), random_token(18));

    // The preferred source failing is made up for by the other.
    platform::inject_random_fault_for_test(platform::RandomFault::preferred);
    auto fallback = random_token(48);
    platform::inject_random_fault_for_test(platform::RandomFault::both);
    auto none = random_token(18);
    auto empty = random_token(0);
    platform::inject_random_fault_for_test(platform::RandomFault::none);
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->size(), 64u);
    EXPECT_EQ(none, std::unexpected(std::string("api: no randomness")));
    EXPECT_EQ(empty, std::string()) << "no bytes asked, no source touched";
}

TEST(RandomToken, Base64UrlAndPkceFollowTheirRfcVectors) {
    // RFC 4648 section 10, without the padding.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
        {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "-_-_"}};
    for (const auto& c : cases) EXPECT_EQ(base64url(c.in), c.out) << c.in;

    // RFC 7636 appendix B.
    const unsigned char octets[] = {116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                    125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                    191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
    const std::string verifier =
        base64url(std::string(reinterpret_cast<const char*>(octets), sizeof octets));
    EXPECT_EQ(verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    EXPECT_EQ(pkce_challenge(verifier), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

using Params = std::map<std::string, std::string>;
std::optional<Params> parsed(std::string_view request) {
    auto p = parse_callback_request(request);
    if (!p) return std::nullopt;
    return Params(p->begin(), p->end());
}

TEST(CallbackRequest, TheQueryOfTheRequestTarget) {
    struct Case {
        std::string request;
        std::optional<Params> params;
    } cases[] = {
        {"GET /callback?code=a%20b&state=x+y HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         Params{{"code", "a b"}, {"state", "x y"}}},
        {"GET /callback?state=1&state=2 HTTP/1.1", Params{{"state", "2"}}},
        {"GET /callback?&&flag HTTP/1.1", Params{{"flag", ""}}},
        {"GET /callback HTTP/1.1", Params{}},
        {"GET /callback?", Params{}},
        {"GET /?code=x#state=s&y=1 HTTP/1.1", Params{{"code", "x"}}},
        {"GET /#a?b=c HTTP/1.1", Params{}},
        {"GET\t/cb?a=1\r\n", Params{{"a", "1"}}},
        {"GET\xC2\xA0/cb?a=1\xE3\x80\x80HTTP/1.1",
         Params{{"a", "1"}}},  // no-break and ideographic spaces
        {"  GET   /cb?a=b=c  HTTP/1.1", Params{{"a", "b=c"}}},
        {"GET /cb?%zz=%4&k=%41%42 HTTP/1.1", Params{{"%zz", "%4"}, {"k", "AB"}}},
        {"GET /cb?k=%ff%E2%82 HTTP/1.1", Params{{"k", "\xEF\xBF\xBD\xEF\xBF\xBD"}}},
        {"GET /cb?k=\xff HTTP/1.1", Params{{"k", "\xEF\xBF\xBD"}}},
        {"GET ?state=s HTTP/1.1", Params{{"state", "s"}}},
        {"GET :8080/cb?state=s", Params{{"state", "s"}}},
        {"GET //elsewhere.test/?state=s", Params{{"state", "s"}}},
        {"GET host?state=s", Params{{"state", "s"}}},  // "http://localhosthost"
        {"GET", std::nullopt},
        {"GET /cb?a=1", Params{{"a", "1"}}},
        {"", std::nullopt},
        {"\nGET /cb?a=1 HTTP/1.1", std::nullopt},
        {"\r\nGET /cb?a=1 HTTP/1.1", std::nullopt},
        {"GET :99999/?state=s HTTP/1.1", std::nullopt},
        {"GET :80x/?state=s HTTP/1.1", std::nullopt},
        {"GET @/?state=s HTTP/1.1", std::nullopt},
        {"GET [/?state=s HTTP/1.1", std::nullopt},
        {"GET .1/?state=s HTTP/1.1", std::nullopt},  // a host ending in a number is an IPv4 address
        {"GET ^/?state=s HTTP/1.1", std::nullopt},
        // The address rules, not a reading of their own: an IPv6 address with two "::".
        {"GET @[::1::2]/?state=s HTTP/1.1", std::nullopt},
        {"GET @[::1]/?state=s HTTP/1.1", Params{{"state", "s"}}},
        {"GET @[1:2:3:4:5:6:7:8:9]/?state=s HTTP/1.1", std::nullopt},
        {"GET @[::1.2.3]/?state=s HTTP/1.1", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parsed(c.request), c.params) << core::Json(core::http::decode_utf8_lossy(c.request)).dump();
    EXPECT_EQ(request_target("GET /callback?x HTTP/1.1"), "/callback?x");
    EXPECT_EQ(request_target("GET"), std::nullopt);
}

std::string hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) out += digits[c >> 4], out += digits[c & 15];
    return out;
}

TEST(CallbackRequest, DecodesQueriesAsPythonsParseQslDoes) {
    const std::vector<std::string> queries = {
        "code=a%20b&state=x+y",
        "a=1&a=2&b=&c",
        "&&=&=x&k=",
        "k=%E2%82%AC%e2%82%ac+%2B%25",
        "k=%E2%82&j=%C3%28&m=%F0%9F%98&n=%ED%A0%80&o=%C0%AF&p=%F4%90%80%80",
        "k=%ff%fe%FD&raw=\xe2\x82&mixed=%E2\xE2\x82\xAC",
        "%zz=%4&%=%%25&x=%2",
        "sp%61ce=+%20+&plus=%2b&eq=a=b=c",
        "emoji=\xF0\x9F\x94\x91&cyr=%D0%BF%D1%80%D0%B8",
        "k=\"quoted\"&<tag>=%3Cok%3E&tick=`'`",
        "state=Zm9vYmFy-_&code=M.C507_BAY.2.U.abc!$()*,;:@/?",
        "a;b=c&d=e;f",
    };
    std::string hexes;
    for (const auto& q : queries) hexes += (hexes.empty() ? "" : " ") + hex(q);
    const std::string script =
        "import sys, json, urllib.parse\n"
        "out = []\n"
        "for h in sys.argv[1:]:\n"
        "    q = bytes.fromhex(h).decode('utf-8', 'replace')\n"
        "    out.append(dict(urllib.parse.parse_qsl(q, keep_blank_values=True, "
        "errors='replace')))\n"
        "print(json.dumps(out))\n";
    std::vector<std::string> argv{"python3", "-c", script};
    for (const auto& q : queries) argv.push_back(hex(q));
    auto out = test::run_program(argv, {}, {}, 30s);
    ASSERT_TRUE(out) << "python3 did not answer";
    const auto expected = core::Json::parse(*out);
    ASSERT_EQ(expected.size(), queries.size());
    for (size_t i = 0; i < queries.size(); ++i) {
        Params want;
        for (auto it = expected[i].begin(); it != expected[i].end(); ++it)
            want[it.key()] = it.value().get<std::string>();
        EXPECT_EQ(parsed("GET /callback?" + queries[i] + " HTTP/1.1\r\n"), want) << queries[i];
    }
}

TEST(CallbackRequest, TheTwoAnswersByteForByte) {
    EXPECT_EQ(kNotFound.size(), 64u);
    struct Case {
        Service service;
        bool success;
        std::string heading, text;
    } cases[] = {
        {Service::spotify, true, "Pronto!",
         "O Tovel já está conectado ao seu Spotify. Pode fechar esta aba."},
        {Service::outlook, true, "Pronto!",
         "O Tovel já está conectado ao seu Outlook. Pode fechar esta aba."},
        {Service::spotify, false, "Não deu certo",
         "O login não foi concluído. Volte ao Tovel e tente de novo."},
    };
    for (const auto& c : cases) {
        const std::string page = reply_page(c.service, c.success);
        const size_t end = page.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos);
        const std::string body = page.substr(end + 4);
        EXPECT_EQ(page.substr(0, end + 4),
                  "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                  "Content-Length: " +
                      std::to_string(body.size()) +
                      "\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n");
        EXPECT_NE(body.find("<h1>" + c.heading + "</h1><p>" + c.text + "</p>"), std::string::npos)
            << body;
        EXPECT_NE(body.find("lang=\"pt-BR\""), std::string::npos);
        EXPECT_NE(body.find("<title>Tovel</title>"), std::string::npos);
        EXPECT_NE(body.find("#E77550"), std::string::npos);
    }
}

TEST(ServiceConnected, GoesToTheIslandWithServiceBeforeWho) {
    test::FakeHost host;
    emit_service_connected(host, "Spotify", "Ana");
    emit_service_connected(host, "Outlook", "");
    auto events = host.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].label, "island");
    EXPECT_EQ(events[0].event, "service-connected");
    EXPECT_EQ(events[0].payload.dump(), R"({"service":"Spotify","who":"Ana"})");
    EXPECT_EQ(events[1].payload.dump(), R"({"service":"Outlook","who":""})");
}

TEST(SigninClosed, WakesTheWaitersOfTheMomentAndKeepsNothing) {
    Notification n;
    int a = 0, b = 0, late = 0;
    const auto first = n.add([&] { ++a; });
    n.add([&] { ++b; });
    n.fire();
    n.remove(first);
    n.fire();
    n.add([&] { ++late; });
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(late, 0) << "no permit is stored for later waiters";
}

// A loopback listener waiting for a redirect, on the runtime's workers.
class Loopback : public ::testing::Test {
  protected:
    tcp::acceptor listen() {
        tcp::acceptor a(runtime.io(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        port = a.local_endpoint().port();
        return a;
    }
    std::future<std::expected<CallbackParams, WaitEnd>> wait(
        CallbackRules rules, std::chrono::milliseconds deadline = 60s) {
        std::vector<tcp::acceptor> listeners;
        listeners.push_back(listen());
        return asio::co_spawn(
            runtime.io(),
            await_callback(std::move(listeners), std::move(rules), Clock::now() + deadline, closed),
            asio::use_future);
    }
    // What curl receives for the path, headers and body as sent.
    std::optional<std::string> curl(const std::string& path) {
        return test::run_program({"curl", "-s", "-i", "--max-time", "20",
                                  "http://127.0.0.1:" + std::to_string(port) + path},
                                 {}, {}, 30s);
    }
    // A connection that sends nothing: what it receives before the listener closes it.
    std::string silent_connection() {
        asio::io_context io;
        tcp::socket s(io);
        s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        std::string got;
        asio::error_code ec;
        asio::read(s, asio::dynamic_buffer(got), ec);  // until the listener closes it
        return got;
    }
    core::Runtime runtime;
    Notification closed;
    unsigned short port = 0;
};

TEST_F(Loopback, CurlGetsTheNotFoundAnswerUntilTheStateMatchesThenThePage) {
    auto done = wait({"st4te-Xy_", Service::spotify, "/callback", false});
    EXPECT_EQ(curl("/favicon.ico"), std::string(kNotFound));
    EXPECT_EQ(curl("/callback?code=c&state=other"), std::string(kNotFound));
    EXPECT_EQ(curl("/callback?code=c"), std::string(kNotFound));
    EXPECT_EQ(curl("/elsewhere?code=c&state=st4te-Xy_"), std::string(kNotFound))
        << "the music flow's path";
    EXPECT_EQ(curl("/callback?code=c&state=st4te-Xy_%20"), std::string(kNotFound))
        << "byte for byte";
    ASSERT_EQ(done.wait_for(0s), std::future_status::timeout) << "still waiting";

    EXPECT_EQ(curl("/callback?code=a%20b&state=st4te-Xy_&extra=1"),
              reply_page(Service::spotify, true));
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    auto params = done.get();
    ASSERT_TRUE(params);
    EXPECT_EQ(params->at("code"), "a b");
    EXPECT_EQ(params->at("extra"), "1");
    EXPECT_EQ(curl("/callback?code=c&state=st4te-Xy_"), std::nullopt) << "the listener is closed";
}

TEST_F(Loopback, ARedirectWithoutACodeGetsTheFailurePage) {
    auto done = wait({"s", Service::outlook, "", false});
    EXPECT_EQ(curl("/?error=access_denied&state=s"), reply_page(Service::outlook, false));
    auto params = done.get();
    ASSERT_TRUE(params);
    EXPECT_EQ(params->at("error"), "access_denied");
}

TEST_F(Loopback, ASilentConnectionGetsTheNotFoundAnswerAndListeningGoesOn) {
    CallbackRules rules{"s", Service::spotify, "/callback", false, 300ms};
    auto done = wait(rules);
    const auto start = Clock::now();
    EXPECT_EQ(silent_connection(), std::string(kNotFound));
    EXPECT_GE(Clock::now() - start, 250ms);
    EXPECT_LT(Clock::now() - start, 5s) << "the injected limit, not the usual 10 s";
    EXPECT_EQ(curl("/callback?code=x&state=s"), reply_page(Service::spotify, true));
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(done.get());
}

TEST_F(Loopback, IdleConnectionsCannotHoldBackTheRedirect) {
    // With the long limit of old, so that any turn-taking would show.
    auto done = wait({"s", Service::spotify, "/callback", false, 10s});
    asio::io_context io;
    std::vector<tcp::socket> idle;
    const tcp::endpoint at(asio::ip::make_address("127.0.0.1"), port);
    for (int i = 0; i < 60; ++i) idle.emplace_back(io).connect(at);
    const auto start = Clock::now();
    tcp::socket browser(io);
    browser.connect(at);
    const std::string get = "GET /callback?code=x&state=s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    asio::write(browser, asio::buffer(get));
    std::string got;
    asio::error_code ec;
    asio::read(browser, asio::dynamic_buffer(got), ec);  // until the listener closes it
    ASSERT_EQ(done.wait_for(1s), std::future_status::ready);
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_EQ(got, reply_page(Service::spotify, true));
    EXPECT_TRUE(done.get());
}

TEST_F(Loopback, AnUnreadableRequestCanBeClosedWithoutAnAnswer) {
    auto done = wait({"s", Service::outlook, "", true, 300ms});
    EXPECT_EQ(silent_connection(), "");
    EXPECT_EQ(curl("/?code=x&state=s"), reply_page(Service::outlook, true));
    EXPECT_TRUE(done.get());
}

TEST_F(Loopback, ClosingTheWindowEndsTheWaitAsCancelledAtOnce) {
    // Idle, and while a silent connection is being read.
    for (bool reading : {false, true}) {
        auto done = wait({"s", Service::spotify, "/callback", false});
        std::optional<asio::io_context> io;
        std::optional<tcp::socket> silent;
        if (reading) {
            io.emplace();
            silent.emplace(*io);
            silent->connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        }
        ASSERT_EQ(done.wait_for(200ms), std::future_status::timeout);
        const auto start = Clock::now();
        closed.fire();
        ASSERT_EQ(done.wait_for(5s), std::future_status::ready) << reading;
        EXPECT_LT(Clock::now() - start, 2s);
        EXPECT_EQ(done.get(), std::unexpected(WaitEnd::cancelled)) << reading;
        EXPECT_EQ(curl("/callback?code=x&state=s"), std::nullopt) << "the listener is closed";
    }
    // A wait that starts after the close is not affected.
    auto later = wait({"s", Service::spotify, "/callback", false}, 300ms);
    EXPECT_EQ(later.get(), std::unexpected(WaitEnd::timeout));
}

TEST_F(Loopback, TheDeadlineAndAListenerThatStopsEndTheWait) {
    auto timed = wait({"s", Service::spotify, "/callback", false}, 300ms);
    ASSERT_EQ(timed.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(timed.get(), std::unexpected(WaitEnd::timeout));

    std::vector<tcp::acceptor> none;
    none.emplace_back(runtime.io());  // never opened: accepting fails at once
    auto stopped =
        asio::co_spawn(runtime.io(),
                       await_callback(std::move(none), {"s", Service::spotify, "", false},
                                      Clock::now() + 60s, closed),
                       asio::use_future);
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(stopped.get(), std::unexpected(WaitEnd::listener_closed));
    EXPECT_EQ(wait_end_text(WaitEnd::listener_closed), "api: listener closed");
    EXPECT_EQ(wait_end_text(WaitEnd::cancelled), "cancelled");
    EXPECT_EQ(wait_end_text(WaitEnd::timeout), "timeout");
}

// Records what the helpers ask of the windows, in order.
class RecordingDriver : public WindowDriver {
  public:
    void navigate(std::string_view label, std::string_view url) override {
        add("navigate " + std::string(label) + " " + std::string(url));
    }
    void center(std::string_view label) override { add("center " + std::string(label)); }
    void show(std::string_view label) override { add("show " + std::string(label)); }
    void unminimize(std::string_view label) override { add("unminimize " + std::string(label)); }
    void focus(std::string_view label) override { add("focus " + std::string(label)); }
    void hide(std::string_view label) override { add("hide " + std::string(label)); }
    std::vector<std::string> steps() {
        std::lock_guard lock(mutex_);
        return steps_;
    }

  private:
    void add(std::string s) {
        std::lock_guard lock(mutex_);
        steps_.push_back(std::move(s));
    }
    std::mutex mutex_;
    std::vector<std::string> steps_;
};

TEST(SigninWindow, OpenedAndClosedThroughTheMainThread) {
    test::FakeHost host;
    SigninWindows windows(host);
    auto driver = std::make_shared<RecordingDriver>();
    EXPECT_FALSE(windows.open_signin_window("https://accounts.example.test/authorize"))
        << "no window yet";
    windows.attach(driver);
    EXPECT_FALSE(windows.open_signin_window("https://accounts.example.test/authorize"))
        << "no window built";
    windows.window_built(kSigninLabel);

    EXPECT_TRUE(windows.open_signin_window("https://accounts.example.test/authorize"));
    windows.close_signin_window();
    host.drain();
    EXPECT_EQ(driver->steps(), (std::vector<std::string>{
                                   "navigate signin https://accounts.example.test/authorize",
                                   "center signin", "show signin", "unminimize signin",
                                   "focus signin", "hide signin", "navigate signin about:blank"}));

    host.end_loop();
    EXPECT_FALSE(windows.open_signin_window("https://accounts.example.test/authorize"));
    EXPECT_FALSE(windows.navigate_webview(kSigninLabel, "about:blank"));
}

}  // namespace
}  // namespace tovel::signin
