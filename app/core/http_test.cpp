#include "core/http.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <variant>

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include "core/text.h"
#include "support/loopback_server.h"

namespace tovel::core::http {
namespace {

using namespace std::chrono_literals;

constexpr auto kDeadline = 10s;

using test::LoopbackServer;
using test::LoopbackSocket;

std::string with_length(std::string_view body) {
    return test::http_head("200 OK", "Content-Length: " + std::to_string(body.size()) + "\r\n") + std::string(body);
}
std::string chunk(std::string_view bytes) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    return size + std::string(bytes) + "\r\n";
}
const std::string kChunkedHead = test::http_head("200 OK", "Transfer-Encoding: chunked\r\n");

// Runs one scenario on the test's own executor and gives back its result.
class HttpTest : public testing::Test {
protected:
    template <class T>
    T run(asio::awaitable<T> scenario) {
        auto result = asio::co_spawn(io_, std::move(scenario), asio::use_future);
        io_.restart();
        io_.run_for(2 * kDeadline);
        // The future is set from asio's own pool, just after the loop ran out of work.
        bool done = result.wait_for(kDeadline) == std::future_status::ready;
        EXPECT_TRUE(done) << "the scenario did not finish";
        return done ? result.get() : T{};
    }

    // A GET through send and read_body_capped; the error text of either step.
    std::expected<std::string, std::string> fetch(Request request, std::size_t limit) {
        return run([](Client& client, Request r, std::size_t cap) -> asio::awaitable<std::expected<std::string, std::string>> {
            auto response = co_await client.send(std::move(r));
            if (!response) co_return std::unexpected(request_error_text(std::move(response.error())));
            co_return co_await read_body_capped(std::move(*response), cap);
        }(client_, std::move(request), limit));
    }

    asio::io_context io_;
    Client client_;
};

TEST_F(HttpTest, ReadBodyCappedHoldsTheLimit) {
    constexpr std::size_t kLimit = 1000;
    const std::string too_large = "A resposta do servidor é grande demais.";
    struct Case {
        const char* what;
        LoopbackServer::Script script;
        std::variant<std::size_t, std::string> expected;  // body size, or the error's start
    };
    const Case cases[] = {
        {"declared exactly the limit", [](auto& c) { c.send(with_length(std::string(kLimit, 'a'))); }, kLimit},
        {"declared below the limit", [](auto& c) { c.send(with_length("tiny")); }, std::size_t{4}},
        {"declared empty", [](auto& c) { c.send(with_length("")); }, std::size_t{0}},
        // No byte of the body is ever sent: reading it would end in a network error.
        {"declared one byte above, refused unread",
         [](auto& c) {
             c.send(test::http_head("200 OK", "Content-Length: 1001\r\n"));
             c.wait_closed();
         },
         too_large},
        {"chunked, exactly the limit", [](auto& c) {
             c.send(kChunkedHead + chunk(std::string(600, 'a')) + chunk(std::string(400, 'b')) + chunk(""));
         }, kLimit},
        {"chunked, the second chunk passes the limit",
         [](auto& c) {
             // The end of the body never comes: waiting for it would be a time-out.
             c.send(kChunkedHead + chunk(std::string(600, 'a')));
             c.send(chunk(std::string(401, 'b')));
             c.wait_closed();
         },
         too_large},
        {"reset in the middle of the body",
         [](auto& c) {
             c.send(test::http_head("200 OK", "Content-Length: 800\r\n") + std::string(400, 'a'));
             c.reset();
         },
         std::string("Erro de rede: ")},
        {"closed in the middle of the body",
         [](auto& c) { c.send(test::http_head("200 OK", "Content-Length: 800\r\n") + std::string(400, 'a')); },
         std::string("Erro de rede: ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackServer server(c.script);
        auto got = fetch(Request::get(server.url()), kLimit);
        if (auto* size = std::get_if<std::size_t>(&c.expected)) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(got->size(), *size);
            if (*size == kLimit) {
                EXPECT_EQ(got->back(), std::string(c.what).starts_with("chunked") ? 'b' : 'a');
            }
        } else {
            const std::string& start = std::get<std::string>(c.expected);
            ASSERT_FALSE(got) << "read " << got->size() << " bytes";
            EXPECT_TRUE(got.error().starts_with(start)) << got.error();
            if (start == too_large) {
                EXPECT_EQ(got.error(), too_large);
            } else {
                EXPECT_GT(got.error().size(), start.size()) << "the client's own text follows";
            }
        }
    }
}

TEST_F(HttpTest, ReadFailureSpeaksTheInterfaceLanguage) {
    struct English {
        English() { set_english_ui(true); }
        ~English() { set_english_ui(false); }
    } english;
    LoopbackServer server([](auto& c) {
        c.send(test::http_head("200 OK", "Content-Length: 800\r\n") + "abc");
        c.reset();
    });
    auto got = fetch(Request::get(server.url()), 1000);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with("Network error: ")) << got.error();
    LoopbackServer big([](auto& c) { c.send(with_length("12345")); });
    EXPECT_EQ(fetch(Request::get(big.url()), 4).error(), "The server's answer is too large.");
}

// An endless answer is refused at the limit and the client stops reading it.
TEST_F(HttpTest, EndlessBodyIsRefusedAndDropped) {
    std::atomic<bool> dropped{false};
    std::atomic<std::size_t> sent{0};
    {
        LoopbackServer server([&](auto& c) {
            if (!c.send(kChunkedHead)) return;
            const std::string piece = chunk(std::string(16 * 1024, 'x'));
            for (std::size_t i = 0; i < 16 * 1024; ++i) {  // at most 256 MiB
                if (!c.send(piece)) {
                    dropped = true;
                    return;
                }
                sent += piece.size();
            }
        });
        auto got = fetch(Request::get(server.url()), 100 * 1024);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), "A resposta do servidor é grande demais.");
    }  // joins the script
    EXPECT_TRUE(dropped);
    EXPECT_LT(sent.load(), 64u * 1024 * 1024);
}

TEST_F(HttpTest, RequestCarriesJsonBearerAndHeaders) {
    LoopbackServer server([](auto& c) {
        c.send(test::http_head("201 Created", "X-Id: 7\r\nContent-Type: application/json\r\nContent-Length: 11\r\n") +
               R"({"ok":true})");
    });
    Request r = Request::post_json(server.url("/v1/items"), Json{{"name", "Ana"}, {"n", 2}});
    r.bearer("tok-123").header("X-Extra", "1");
    auto got = run([](Client& client, Request r) -> asio::awaitable<std::expected<std::string, std::string>> {
        auto response = co_await client.send(std::move(r));
        if (!response) co_return std::unexpected(response.error().text);
        EXPECT_EQ(response->status(), 201);
        EXPECT_EQ(response->header("x-id"), "7");
        EXPECT_EQ(response->content_length(), 11u);
        EXPECT_EQ(response->header("missing"), std::nullopt);
        co_return co_await read_body_capped(std::move(*response), 64);
    }(client_, std::move(r)));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, R"({"ok":true})");

    auto requests = server.raw_requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string& sent = requests[0];
    EXPECT_TRUE(sent.starts_with("POST /v1/items HTTP/1.1\r\n")) << sent;
    EXPECT_NE(sent.find("\r\nAuthorization: Bearer tok-123\r\n"), std::string::npos) << sent;
    EXPECT_NE(sent.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << sent;
    EXPECT_NE(sent.find("\r\nX-Extra: 1\r\n"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("Expect:"), std::string::npos) << sent;
    EXPECT_TRUE(sent.ends_with("\r\n\r\n{\"name\":\"Ana\",\"n\":2}")) << sent;
}

TEST_F(HttpTest, StatusesAndRedirects) {
    LoopbackServer server([](auto& c) {
        if (c.request().starts_with("GET /old ")) {
            c.send(test::http_head("302 Found", "Location: /new\r\nContent-Length: 5\r\n") + "moved");
        } else if (c.request().starts_with("GET /new ")) {
            c.send(with_length("here"));
        } else {
            c.send(test::http_head("404 Not Found", "Content-Length: 28\r\n") + R"({"error":{"message":"nope"}})");
        }
    });
    auto status_and_body = [&](std::string path) {
        return run([](Client& client, std::string url) -> asio::awaitable<std::string> {
            auto response = co_await client.send(Request::get(std::move(url)));
            if (!response) co_return "send failed: " + response.error().text;
            int status = response->status();
            auto body = co_await read_body_capped(std::move(*response), 1000);
            co_return std::to_string(status) + " " + (body ? api_error_text(*body) : body.error());
        }(client_, server.url(path)));
    };
    EXPECT_EQ(status_and_body("/old"), "200 here");
    EXPECT_EQ(status_and_body("/gone"), "404 nope");
}

// A pinned name connects to the caller's address without a lookup, and the
// socket check sees every address before a connection opens.
TEST_F(HttpTest, PinnedAddressesAndTheSocketCheck) {
    LoopbackServer server([](auto& c) { c.send(with_length("pinned")); });
    const std::string port = server.base().substr(server.base().rfind(':') + 1);
    struct Case {
        const char* what;
        bool allow;
        const char* expected;
    };
    const Case cases[] = {
        {"allowed", true, "pinned"},
        {"refused at the socket", false, "offline"},
    };
    std::size_t served = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> seen;
        auto r = Request::get("http://pinned.invalid:" + port + "/");
        r.resolve = {"pinned.invalid:" + port + ":127.0.0.1"};
        r.allow_address = [&seen, allow = c.allow](std::string_view address) {
            seen.emplace_back(address);
            return allow;
        };
        auto got = fetch(std::move(r), 100);
        EXPECT_EQ(got ? *got : got.error(), c.expected);
        EXPECT_EQ(seen, std::vector<std::string>{"127.0.0.1"});
        if (c.allow) ++served;
        EXPECT_EQ(server.requests().size(), served);
    }
}

// The body reaches the reader piece by piece while the server still holds the rest.
TEST_F(HttpTest, BodyStreamsChunkByChunk) {
    std::promise<void> first_read;
    LoopbackServer server([&](auto& c) {
        c.send(kChunkedHead + chunk("data: one\n\n"));
        first_read.get_future().wait_for(kDeadline);
        c.send(chunk("data: two\n\n") + chunk(""));
    });
    auto got = run([](Client& client, std::string url, std::promise<void>& signal) -> asio::awaitable<std::string> {
        auto response = co_await client.send(Request::get(std::move(url)));
        if (!response) co_return "send failed";
        EXPECT_EQ(response->content_length(), std::nullopt);
        std::string seen;
        for (;;) {
            auto piece = co_await response->next_chunk();
            if (!piece) co_return seen + "error: " + piece.error().text;
            if (!*piece) co_return seen + "end";
            seen += **piece + "|";
            if (seen == "data: one\n\n|") signal.set_value();
        }
    }(client_, server.url(), first_read));
    EXPECT_EQ(got, "data: one\n\n|data: two\n\n|end");
}

// A body far above the reader's buffer arrives whole and in order.
TEST_F(HttpTest, LargeBodyArrivesWholeAndInOrder) {
    std::string body(3 * 1024 * 1024 + 7, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    LoopbackServer server([&](auto& c) { c.send(with_length(body)); });
    auto got = fetch(Request::get(server.url()), 8 * 1024 * 1024);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->size(), body.size());
    EXPECT_TRUE(*got == body);
}

// Dropping the wait (here: a timer wins) stops the transfer and frees the connection.
TEST_F(HttpTest, CancelledReadStopsTheTransfer) {
    using namespace asio::experimental::awaitable_operators;
    std::atomic<bool> closed{false};
    {
        LoopbackServer server([&](auto& c) {
            c.send(kChunkedHead + chunk("start"));
            closed = c.wait_closed();
        });
        auto got = run([](Client& client, std::string url) -> asio::awaitable<std::string> {
            auto response = co_await client.send(Request::get(std::move(url)));
            if (!response) co_return "send failed";
            asio::steady_timer timer(co_await asio::this_coro::executor, 50ms);
            auto outcome =
                co_await (read_body_capped(std::move(*response), 1000) || timer.async_wait(asio::use_awaitable));
            co_return outcome.index() == 1 ? "timer" : "read";
        }(client_, server.url()));
        EXPECT_EQ(got, "timer");
    }  // joins the script
    EXPECT_TRUE(closed);
}

// Fills a listener's accept queue so that the next connection attempt hangs.
struct SaturatedListener {
    SaturatedListener() {
        for (int i = 0; i < 4; ++i) {
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            connect(fd, reinterpret_cast<const sockaddr*>(&listener.address), sizeof listener.address);
            fillers.push_back(fd);
        }
    }
    ~SaturatedListener() {
        for (int fd : fillers) close(fd);
    }
    LoopbackSocket listener{0};
    std::vector<int> fillers;
};

TEST_F(HttpTest, RequestErrorsBecomeOfflineOrApi) {
    // A port that was just free: nothing listens there.
    const std::string refused = LoopbackSocket(-1).url();

    LoopbackServer silent([](auto& c) { c.wait_closed(); });
    LoopbackServer garbage([](auto& c) { c.send("NOT HTTP AT ALL\r\n\r\n"); });
    SaturatedListener full;

    struct Case {
        const char* what;
        Request request;
        std::string expected;  // exact, or the start of an "api: " text
    };
    auto quick = [](std::string url) {
        Request r = Request::get(std::move(url));
        r.connect_timeout = 300ms;
        r.timeout = 600ms;
        return r;
    };
    Request bad_header = Request::get(silent.url());
    bad_header.header("X-Note", "a\r\nX-Injected: 1");
    const Case cases[] = {
        {"refused connection", quick(refused), "offline"},
        {"time-out waiting for the answer", quick(silent.url()), "offline"},
        {"time-out while connecting", quick(full.listener.url()), "offline"},
        {"name that never resolves", quick("http://tovel-test.invalid/"), "offline"},
        {"protocol error after connecting", quick(garbage.url()), "api: "},
        {"scheme other than http and https", quick("file:///etc/hostname"), "api: "},
        {"header with a line break", bad_header, "api: invalid request header X-Note"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto got = run([](Client& client, Request r) -> asio::awaitable<std::string> {
            auto response = co_await client.send(std::move(r));
            if (response) co_return "status " + std::to_string(response->status());
            co_return request_error_text(std::move(response.error()));
        }(client_, c.request));
        if (c.expected == "offline") {
            EXPECT_EQ(got, "offline");
        } else {
            EXPECT_TRUE(got.starts_with(c.expected)) << got;
            EXPECT_GT(got.size(), 5u) << "the client's own text follows";
        }
    }
    // The line break never reached the server as a header of its own.
    for (const std::string& sent : silent.raw_requests()) EXPECT_EQ(sent.find("X-Injected"), std::string::npos);
}

// The client's thread starts with the first request: a client stopped before
// that refuses every request at once and reaches no server.
TEST_F(HttpTest, AClientStoppedBeforeItsFirstRequestRefusesIt) {
    LoopbackServer server([](auto& c) { c.send(with_length("late")); });
    Client client;
    client.stop();
    auto got = run([](Client& client, std::string url) -> asio::awaitable<std::string> {
        auto response = co_await client.send(Request::get(std::move(url)));
        if (response) co_return "status " + std::to_string(response->status());
        co_return response.error().kind == Error::Kind::cancelled ? "cancelled: " + response.error().text
                                                                   : response.error().text;
    }(client, server.url()));
    EXPECT_EQ(got, "cancelled: the HTTP client is not running");
    EXPECT_TRUE(server.raw_requests().empty());
}

TEST(ApiErrorText, PicksTheMessageOrCutsTheBody) {
    const std::string five_hundred(500, 'z');
    std::string accents;  // 300 two-byte characters
    for (int i = 0; i < 300; ++i) accents += "é";
    struct Case {
        const char* what;
        std::string body;
        std::string expected;
    };
    const Case cases[] = {
        {"error object with a message", R"({"error":{"message":"Invalid key","code":401}})", "Invalid key"},
        {"error as a string", R"({"error":"rate limited"})", "rate limited"},
        {"error string wins over message", R"({"message":"second","error":"first"})", "first"},
        {"error object without a message falls to message", R"({"error":{"code":5},"message":"plain"})", "plain"},
        {"error message that is a number falls through", R"({"error":{"message":3},"message":"m"})", "m"},
        {"error null, message", R"({"error":null,"message":"m2"})", "m2"},
        {"array's first element", R"([{"error":{"message":"from array"}}])", "from array"},
        {"array's second element does not count", R"([{},{"error":{"message":"x"}}])", R"([{},{"error":{"message":"x"}}])"},
        {"member named 0 of an object", R"({"0":{"error":{"message":"zero"}}})", "zero"},
        {"JSON without any of them", R"({"detail":"no"})", R"({"detail":"no"})"},
        {"a JSON text value is not a message", R"("just text")", R"("just text")"},
        {"not JSON, trimmed and cut to 200", "\r\n\n" + five_hundred + "\n\r\n", std::string(200, 'z')},
        {"multi-byte characters cut after 200 characters", accents, accents.substr(0, 400)},
        {"Unicode white space trimmed", "\u3000\u00a0 Bad Gateway \u2028\t", "Bad Gateway"},
        {"invalid UTF-8 becomes the replacement character", "bad \xff\xc3 end", "bad \uFFFD\uFFFD end"},
        {"truncated sequence at the end", "cut \xe2\x82", "cut \uFFFD"},
        {"surrogate encodings are invalid", "s\xed\xa0\x80", "s\uFFFD\uFFFD\uFFFD"},
        {"invalid UTF-8 inside a JSON message", "{\"error\":\"caf\xe9\"}", "caf\uFFFD"},
        {"empty body", "", ""},
        {"only white space", " \n\t ", ""},
        {"shorter text whole", "Service Unavailable", "Service Unavailable"},
    };
    for (const Case& c : cases) EXPECT_EQ(api_error_text(c.body), c.expected) << c.what;
}

}  // namespace
}  // namespace tovel::core::http
