#include "feeds/news.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "ai/testing.h"
#include "chat/common.h"
#include "core/base64.h"
#include "core/runtime.h"
#include "core/text.h"
#include "feeds/testing.h"
#include "platform/files.h"
#include "support/loopback_server.h"
#include "support/temp_env.h"
#include "support/tls_front.h"

namespace tovel::feeds::news {
namespace {

using core::Json;
using namespace std::chrono_literals;
using test::HttpAnswer;
using test::LoopbackServer;

const std::string kTooLarge = "The server's answer is too large.";

std::uint16_t port_of(const std::string& base) {
    return static_cast<std::uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));
}

HttpAnswer redirect(int status, std::string to) {
    auto a = HttpAnswer::text(status, "moved", "text/html");
    a.headers.emplace_back("Location", std::move(to));
    return a;
}

// The real host names over TLS signed by the tests' own root: the Google
// hosts reach the server through the TLS front, the test publisher
// ("publisher.test", plain http) reaches it directly. Every other name goes
// through the test's resolver.
struct Net {
    explicit Net(std::unique_ptr<LoopbackServer> s = std::make_unique<LoopbackServer>())
        : server(std::move(s)),
          front(port_of(server->base())),
          routes("TOVEL_TEST_HOST_ROUTES",
                 "news.google.com=" + std::to_string(front.port()) +
                     ",trends.google.com=" + std::to_string(front.port()) +
                     ",www.google.com=" + std::to_string(front.port()) +
                     ",publisher.test=" + std::to_string(port_of(server->base()))),
          root("TOVEL_TEST_CA_FILE", test::TlsFront::root_file()) {}
    std::unique_ptr<LoopbackServer> server;
    test::TlsFront front;
    test::ScopedEnv routes;
    test::ScopedEnv root;
};

class News : public ::testing::Test {
  protected:
    void TearDown() override { runtime.stop(); }

    NewsServices services() {
        NewsServices s;
        s.io = runtime.executor();
        s.resolve =
            [this](
                const std::string& host) -> std::expected<std::vector<std::string>, std::string> {
            auto it = names.find(host);
            if (it == names.end()) return std::unexpected("no such name");
            return it->second;
        };
        s.timeout = timeout;
        return s;
    }
    template <class T>
    T run(asio::awaitable<T> task) {
        return local_ai::testkit::run(runtime, nullptr, std::move(task));
    }
    std::string feed(std::string kind, std::string value) {
        auto s = services();
        auto got = run(news_feed(s, std::move(kind), std::move(value)));
        return got ? *got : "error " + got.error();
    }
    std::string page(std::string address) {
        auto s = services();
        auto got = run(news_page(s, std::move(address)));
        return got ? *got : "error " + got.error();
    }

    test::TempEnv env;
    std::map<std::string, std::vector<std::string>> names;
    std::chrono::milliseconds timeout{20'000};
    core::Runtime runtime{2, 2};
};

TEST_F(News, FeedAddresses) {
    Net net;
    net.server->route("GET", "/rss", [](const auto&) { return HttpAnswer::text(200, "top"); });
    net.server->route("GET", "/rss/headlines/section/topic/TECHNOLOGY",
                      [](const auto&) { return HttpAnswer::text(200, "topic"); });
    net.server->route("GET", "/rss/search",
                      [](const auto&) { return HttpAnswer::text(200, "search"); });
    net.server->route("GET", "/trending/rss",
                      [](const auto&) { return HttpAnswer::text(200, "trends"); });
    struct Case {
        const char* kind;
        const char* value;
        const char* answer;  // "error ..." for a refusal without a request
        const char* host;
        const char* target;
    };
    const Case cases[] = {
        {"top", "ignored", "top", "news.google.com", "/rss?hl=pt-BR&gl=BR&ceid=BR:pt-419"},
        {"topic", "TECHNOLOGY", "topic", "news.google.com",
         "/rss/headlines/section/topic/TECHNOLOGY?hl=pt-BR&gl=BR&ceid=BR:pt-419"},
        {"search", "  Grêmio  ", "search", "news.google.com",
         "/rss/search?q=Gr%C3%AAmio&hl=pt-BR&gl=BR&ceid=BR%3Apt-419"},
        {"search", "a b&c", "search", "news.google.com",
         "/rss/search?q=a+b%26c&hl=pt-BR&gl=BR&ceid=BR%3Apt-419"},
        {"trends", "anything", "trends", "trends.google.com", "/trending/rss?geo=BR"},
        {"Top", "", "error badFeed", nullptr, nullptr},
        {"topic", "Technology", "error badFeed", nullptr, nullptr},
        {"topic", "", "error badFeed", nullptr, nullptr},
        {"search", " \t\u3000 ", "error badFeed", nullptr, nullptr},
        {"sports", "", "error badFeed", nullptr, nullptr},
    };
    std::size_t requests = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.value);
        EXPECT_EQ(feed(c.kind, c.value), c.answer);
        auto got = net.server->requests();
        if (!c.target) {
            EXPECT_EQ(got.size(), requests);
            continue;
        }
        ASSERT_EQ(got.size(), ++requests);
        EXPECT_EQ(got.back().target, c.target);
        EXPECT_EQ(got.back().header("Host").value_or(""), c.host);
        EXPECT_EQ(
            got.back().header("User-Agent").value_or(""),
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/130.0 Safari/537.36");
        EXPECT_FALSE(got.back().header("Cookie"));
    }
}

TEST_F(News, FeedStatusesRedirectsAndLimits) {
    Net net;
    const std::string big(3'145'728, 'x');
    struct Case {
        const char* what;
        std::vector<HttpAnswer> answers;  // to /rss, then /r/1, /r/2, ...
        std::string expected;
        std::size_t requests;
    };
    auto hop = [](int n) {
        return redirect(302, "https://news.google.com/r/" + std::to_string(n));
    };
    std::vector<Case> cases;
    cases.push_back({"503", {HttpAnswer::text(503, "busy")}, "error api: HTTP 503", 1});
    cases.push_back({"on the aggregator",
                     {redirect(301, "/r/1"), HttpAnswer::text(200, "moved here")},
                     "moved here",
                     2});
    cases.push_back({"to a consent page elsewhere",
                     {redirect(302, "https://consent.google.com/ml?continue=x")},
                     "error api: HTTP 302",
                     1});
    cases.push_back(
        {"to plain http", {redirect(302, "http://news.google.com/r/1")}, "error api: HTTP 302", 1});
    cases.push_back({"five redirects",
                     {hop(1), hop(2), hop(3), hop(4), hop(5), HttpAnswer::text(200, "fifth")},
                     "fifth",
                     6});
    cases.push_back({"the sixth not followed",
                     {hop(1), hop(2), hop(3), hop(4), hop(5), hop(6), HttpAnswer::text(200, "no")},
                     "error api: HTTP 302",
                     6});
    cases.push_back({"exactly the limit", {HttpAnswer::text(200, big)}, big, 1});
    cases.push_back(
        {"one byte more", {HttpAnswer::text(200, big + "x")}, "error " + core::tr(kTooLarge), 1});
    cases.push_back({"invalid UTF-8",
                     {HttpAnswer::text(200,
                                       "a\xff"
                                       "b\xc3")},
                     "a\uFFFDb\uFFFD",
                     1});
    std::size_t before = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        net.server->script("GET", "/rss", {c.answers[0]});
        for (std::size_t i = 1; i < c.answers.size(); ++i)
            net.server->script("GET", "/r/" + std::to_string(i), {c.answers[i]});
        const std::string got = feed("top", "");
        EXPECT_EQ(got.size(), c.expected.size());
        if (got.size() < 1000) {
            EXPECT_EQ(got, c.expected);
        }
        EXPECT_EQ(net.server->requests().size() - before, c.requests);
        before = net.server->requests().size();
    }
}

TEST_F(News, ChunkedFeedOverTheLimitAndStalls) {
    const std::string head = test::http_head("200 OK", "Transfer-Encoding: chunked\r\n");
    Net net(std::make_unique<LoopbackServer>([&head](LoopbackServer::Conn& c) {
        // Anything else stalls past the client's limit.
        if (c.request().find("GET /rss?") != 0) return (void)c.wait_closed(2s);
        // 3 MiB and one byte in 1 KiB pieces
        std::string chunk = "400\r\n" + std::string(1024, 'y') + "\r\n";
        if (!c.send(head)) return;
        for (int i = 0; i < 3072; ++i) {
            if (!c.send(chunk)) return;
        }
        c.send("1\r\nz\r\n0\r\n\r\n");
    }));
    EXPECT_EQ(feed("top", ""), "error " + core::tr(kTooLarge));
    timeout = 300ms;
    EXPECT_EQ(feed("trends", ""), "error offline");
}

TEST(NewsGuard, PublicWebUrlsByTheirText) {
    struct Case {
        const char* address;
        bool public_web;
    };
    const Case cases[] = {
        {"https://g1.globo.com/economia/", true},
        {"http://172.32.0.1/", true},
        {"http://8.8.8.8/", true},
        {"https://example.com./x", true},
        {"http://localhost/", false},
        {"http://localhost./", false},
        {"http://printer.local/", false},
        {"http://db.internal/", false},
        {"http://app.LOCALHOST/", false},
        {"http://app.localhost./", false},
        {"http://10.1.2.3/", false},
        {"http://127.0.0.1/", false},
        {"http://127.1/", false},
        {"http://0x7f.1/", false},
        {"http://2130706433/", false},
        {"http://169.254.1.1/", false},
        {"http://192.168.0.10/", false},
        {"http://172.16.5.4/", false},
        {"http://0.0.0.0/", false},
        {"http://255.255.255.255/", false},
        {"http://[::1]/", false},
        {"http://[2001:db8::1]/", false},
        {"http://user@example.com/", false},
        {"http://:pw@example.com/", false},
        {"ftp://example.com/", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        auto u = core::url::parse(c.address);
        ASSERT_TRUE(u) << u.error();
        EXPECT_EQ(is_public_web_url(*u), c.public_web);
    }
}

TEST(NewsGuard, ResolvedAddresses) {
    struct Case {
        const char* address;
        bool public_address;
    };
    const Case cases[] = {
        {"93.184.216.34", true},
        {"172.32.0.1", true},
        {"2606:4700::1111", true},
        {"127.0.0.1", false},
        {"127.0.0.2", false},
        {"10.1.2.3", false},
        {"192.168.0.10", false},
        {"169.254.169.254", false},
        {"100.64.0.1", false},
        {"0.0.0.0", false},
        {"224.0.0.1", false},
        {"240.0.0.1", false},
        {"255.255.255.255", false},
        {"172.16.0.1", false},
        {"::1", false},
        {"::", false},
        {"::ffff:127.0.0.1", false},
        {"::ffff:10.0.0.1", false},
        {"::ffff:8.8.8.8", true},
        {"fe80::1", false},
        {"fd00::1", false},
        {"ff02::1", false},
        {"64:ff9b::7f00:1", false},
        {"not an address", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(is_public_address(c.address), c.public_address);
    }
}

// Names that resolve to this machine or the local network are refused
// before any socket opens, also behind a redirect from a public page.
TEST_F(News, PrivateNamesAreNeverConnected) {
    Net net;
    const std::string port = std::to_string(port_of(net.server->base()));
    net.server->route("GET", "/", [](const auto&) { return HttpAnswer::text(200, "reached"); });
    const std::vector<std::pair<std::string, std::vector<std::string>>> mapped = {
        {"a.test", {"127.0.0.1"}},
        {"b.test", {"127.0.0.2"}},
        {"c.test", {"10.1.2.3"}},
        {"d.test", {"192.168.0.10"}},
        {"e.test", {"169.254.169.254"}},
        {"f.test", {"100.64.0.1"}},
        {"g.test", {"0.0.0.0"}},
        {"h.test", {"::1"}},
        {"i.test", {"::ffff:127.0.0.1"}},
        {"j.test", {"fe80::1"}},
        {"k.test", {"8.8.8.8", "127.0.0.1"}},
    };
    for (const auto& [name, addresses] : mapped) names[name] = addresses;
    names["gone.test"] = {};
    for (const auto& [name, addresses] : mapped) {
        SCOPED_TRACE(name);
        const std::string address = "http://" + name + ":" + port + "/";
        EXPECT_EQ(page(address), "error badUrl");
        net.server->script("GET", "/go", {redirect(302, address)});
        EXPECT_EQ(page("http://publisher.test/go"), "error api: HTTP 302");
    }
    EXPECT_EQ(page("http://gone.test:" + port + "/"), "error badUrl");
    // A name that cannot be looked up is the network's failure.
    EXPECT_EQ(page("http://nowhere.test:" + port + "/"), "error offline");
    EXPECT_EQ(page("http://127.0.0.1:" + port + "/"), "error badUrl");
    EXPECT_TRUE(net.server->requests_to("/").empty());
    EXPECT_EQ(net.server->requests_to("/go").size(), mapped.size());
    // The routed test publisher counts as public.
    EXPECT_EQ(page("http://publisher.test/"), "reached");
}

constexpr const char* kStory = "CBMiabc_-9";
const std::string kArticlePath = std::string("/rss/articles/") + kStory;
constexpr const char* kBatchPath = "/_/DotsSplashUi/data/batchexecute";

std::string article_page(std::string_view sg, std::string_view ts) {
    return "<html><c-wiz jsrenderer=\"x\" data-n-a-sg=\"" + std::string(sg) + "\" data-n-a-ts=\"" +
           std::string(ts) + "\"></c-wiz></html>";
}
std::string resolved(std::string_view address) {
    return ")]}'\n\n[[\"wrb.fr\",\"Fbv4je\",\"[\\\"garturlres\\\",\\\"" + std::string(address) +
           "\\\",1]\",null,null,null,\"generic\"],[\"di\",42]]";
}

class Articles : public News {
  protected:
    std::string article(std::string id, std::string address) {
        auto s = services();
        auto got = run(news_article(s, std::move(id), std::move(address)));
        return got ? core::json_text(*got) : "error " + got.error();
    }
};

TEST(NewsArticleParts, RequestValueIsByteExact) {
    EXPECT_EQ(
        article_request_value("CBMiabc", -1700000000, ""),
        R"([[["Fbv4je","[\"garturlreq\",[[\"X\",\"X\",[\"X\",\"X\"],null,null,1,1,\"US:en\",null,1,null,)"
        R"(null,null,null,null,0,1],\"X\",\"X\",1,[1,1,1],1,1,null,0,0,null,0],\"CBMiabc\",-1700000000,\"\"]",)"
        R"(null,"generic"]]])");
}

TEST(NewsArticleParts, AttributesAndResolutionAnswers) {
    EXPECT_EQ(html_attribute_value(R"(<a data-x="1" data-x="2">)", "data-x"), "1");
    EXPECT_EQ(html_attribute_value(R"(<a data-x='1' data-x="">)", "data-x"), "");
    EXPECT_EQ(html_attribute_value(R"(<a DATA-X="1">)", "data-x"), std::nullopt);
    EXPECT_EQ(html_attribute_value(R"(<a data-x="open)", "data-x"), std::nullopt);
    struct Case {
        const char* what;
        std::string answer;
        std::optional<std::string> address;
    };
    const Case cases[] = {
        {"a prefix line", resolved("https://g1.globo.com/a"), "https://g1.globo.com/a"},
        {"no bracket", "nothing here", std::nullopt},
        {"two arrays",
         "[[\"wrb.fr\",\"Fbv4je\",\"[\\\"garturlres\\\",\\\"https://a.com/\\\"]\"]] [1]",
         std::nullopt},
        {"first match without an address",
         "[[\"a\",\"b\",\"[\\\"garturlres\\\"]\"],[\"a\",\"b\",\"[\\\"garturlres\\\",\\\"https://"
         "a.com/\\\"]\"]]",
         std::nullopt},
        {"entries skipped until one matches",
         "[[\"a\"],[\"a\",\"b\",7],[\"a\",\"b\",\"not "
         "json\"],[\"a\",\"b\",\"[\\\"other\\\",\\\"x\\\"]\"],"
         "[\"a\",\"b\",\"[\\\"garturlres\\\",\\\"https://a.com/\\\"]\"]]",
         "https://a.com/"},
        {"not an array", "{\"a\":[1]}", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read_resolved_article_url(c.answer), c.address);
    }
}

TEST_F(Articles, ResolvesTheStoryThroughTheAggregator) {
    Net net;
    const std::string head =
        "<html><head><meta property=\"og:image\" content=\"https://img.test/a.jpg\"></head>";
    net.server->route("GET", "/story", [&head](const auto&) {
        return HttpAnswer::text(200, head + "<body>x</body>", "text/html");
    });
    struct Case {
        const char* what;
        std::string page;
        std::string answer;  // of the link resolution; empty: not asked
        std::string expected;
    };
    const std::string ok = core::json_text(
        Json{{"url", "http://publisher.test/story"}, {"head", head + "<body>x</body>"}});
    const Case cases[] = {
        {"resolved", article_page("SIG", "1700000000"), resolved("http://publisher.test/story"),
         ok},
        {"an empty signature is sent", article_page("", "-12"),
         resolved("http://publisher.test/story"), ok},
        {"an empty timestamp", article_page("SIG", ""), "", "error noUrl"},
        {"a timestamp of letters", article_page("SIG", "12a"), "", "error noUrl"},
        {"a timestamp too large", article_page("SIG", "9223372036854775808"), "", "error noUrl"},
        {"no signature", "<html data-n-a-ts=\"1\"></html>", "", "error noUrl"},
        {"nothing resolved", article_page("SIG", "1"), "[[\"di\",1]]", "error noUrl"},
        {"resolved to a private address", article_page("SIG", "1"),
         resolved("http://192.168.0.10/x"), "error noUrl"},
        {"resolved to a .local name", article_page("SIG", "1"), resolved("http://nas.local/x"),
         "error noUrl"},
    };
    std::size_t posts = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        net.server->script("GET", kArticlePath, {HttpAnswer::text(200, c.page, "text/html")});
        if (!c.answer.empty())
            net.server->script("POST", kBatchPath, {HttpAnswer::text(200, c.answer)});
        EXPECT_EQ(article(kStory, ""), c.expected);
        auto gets = net.server->requests_to(kArticlePath);
        ASSERT_FALSE(gets.empty());
        EXPECT_EQ(gets.back().target, kArticlePath + "?hl=pt-BR&gl=BR&ceid=BR:pt-419");
        auto calls = net.server->requests_to(kBatchPath);
        ASSERT_EQ(calls.size(), posts += c.answer.empty() ? 0 : 1);
    }
    auto calls = net.server->requests_to(kBatchPath);
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].body, core::url::form_encode(
                                 {{"f.req", article_request_value(kStory, 1700000000, "SIG")}}));
    EXPECT_EQ(calls[1].body,
              core::url::form_encode({{"f.req", article_request_value(kStory, -12, "")}}));
    EXPECT_EQ(calls[0].header("Content-Type").value_or(""), "application/x-www-form-urlencoded");
    EXPECT_EQ(calls[0].header("Host").value_or(""), "news.google.com");
}

TEST_F(Articles, GivenAddressesAndIdentifiers) {
    Net net;
    net.server->route("GET", "/story", [](const auto&) {
        return HttpAnswer::text(200, "<head></head>", "text/html");
    });
    net.server->route("GET", "/gone", [](const auto&) { return HttpAnswer::text(404, "no"); });
    struct Case {
        const char* id;
        const char* address;
        const char* expected;
    };
    const Case cases[] = {
        {kStory, "http://publisher.test/story",
         R"({"url":"http://publisher.test/story","head":"<head></head>"})"},
        {"", "http://publisher.test/gone", "error api: HTTP 404"},
        {"", "http://192.168.0.10/story", "error badUrl"},
        {"", "http://nas.local/story", "error badUrl"},
        {"", "not an address", "error badUrl"},
        {"a/b", "", "error badId"},
        {"a?b", "", "error badId"},
        {"", "", "error badId"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + c.address);
        EXPECT_EQ(article(c.id, c.address), c.expected);
    }
    EXPECT_TRUE(net.server->requests_to(kArticlePath).empty());
    EXPECT_TRUE(net.server->requests_to(kBatchPath).empty());
}

// The head is read until "</head>" or 409,600 bytes, whatever the page's size.
TEST_F(Articles, ReadsThePublisherPageToItsHead) {
    Net net;
    const std::string early = "<html><HEAD><title>t</title></HeAd>";
    net.server->route("GET", "/early", [&early](const auto&) {
        return HttpAnswer::text(200, early + std::string(2'000'000, 'x'), "text/html");
    });
    net.server->route("GET", "/none", [](const auto&) {
        return HttpAnswer::text(200, "<html><head>" + std::string(2'000'000, 'y'), "text/html");
    });
    auto head_of = [this](const char* path) -> std::string {
        auto s = services();
        auto got = run(news_article(s, "", std::string("http://publisher.test") + path));
        return got ? (*got)["head"].get<std::string>() : "error " + got.error();
    };
    const std::string early_head = head_of("/early");
    EXPECT_TRUE(early_head.starts_with(early));
    EXPECT_LT(early_head.size(), 409'600u);
    const std::string none = head_of("/none");
    EXPECT_EQ(none.size(), 409'600u);
    EXPECT_TRUE(none.starts_with("<html><head>yyy"));
    EXPECT_EQ(page("http://publisher.test/none").size(), 2'000'012u);
}

TEST(NewsIcons, SiteNamesAndTypes) {
    const std::pair<std::string, std::optional<std::string>> names[] = {
        {"  www.www.Example.COM ", "example.com"},
        {"WWW.example.com", "www.example.com"},  // the prefix is matched as written
        {"g1.globo.com", "g1.globo.com"},
        {std::string(96, 'a') + ".com", std::string(96, 'a') + ".com"},
        {std::string(97, 'a') + ".com", std::nullopt},
        {"localhost", std::nullopt},
        {"a-.-..b.com", std::nullopt},
        {".example.com", std::nullopt},
        {"exa_mple.com", std::nullopt},
        {"example.com/x", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& [site, domain] : names) EXPECT_EQ(icon_domain(site), domain) << site;
    const std::pair<std::string, std::string_view> types[] = {
        {"", "image/png"},
        {"\xFF", "image/png"},
        {"\xFF\xD8\x01", "image/jpeg"},
        {"GIF", "image/png"},
        {"\x89PNG\r\n", "image/png"},
        {"GIF89a", "image/gif"},
        {std::string("\0\0\1\0\1\0", 6), "image/x-icon"},
        {"RIFF....WEBP", "image/webp"},
        {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "image/png"},
    };
    for (const auto& [bytes, type] : types) EXPECT_EQ(icon_mime_type(bytes), type) << bytes;
}

TEST_F(News, IconsFromMemoryDiskAndTheService) {
    Net net;
    const std::string png = "\x89PNG\r\n\x1a\n-icon";
    net.server->route("GET", "/s2/favicons", [&png](const test::HttpRequest& r) {
        if (r.target.find("domain=empty.com") != std::string::npos)
            return HttpAnswer::text(200, "");
        if (r.target.find("domain=gone.com") != std::string::npos)
            return HttpAnswer::text(404, "no");
        return HttpAnswer::text(200, png, "image/png");
    });
    const auto dir = env.root() / "local";
    auto icon = [&](std::shared_ptr<IconCache> cache, std::string site) {
        auto s = services();
        s.local_dir = dir;
        s.icons = std::move(cache);
        auto got = run(news_icon(s, std::move(site)));
        return got ? *got : "error " + got.error();
    };
    const std::string data = "data:image/png;base64," + core::encode_base64(png);
    auto first_run = std::make_shared<IconCache>();
    EXPECT_EQ(icon(first_run, " www.Example.COM "), data);
    auto asked = net.server->requests_to("/s2/favicons");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].target, "/s2/favicons?domain=example.com&sz=64");
    EXPECT_EQ(asked[0].header("Host").value_or(""), "www.google.com");
    EXPECT_EQ(test::read_file(dir / "news-icons" / "example.com.img"), png);
    EXPECT_EQ(icon(first_run, "example.com"), data);  // memory
    std::filesystem::remove(dir / "news-icons" / "example.com.img");
    EXPECT_EQ(icon(first_run, "example.com"), data);  // still memory
    EXPECT_EQ(net.server->requests_to("/s2/favicons").size(), 1u);

    // A later run: a cached file is used however old, an empty one fetched again.
    test::write_file(dir / "news-icons" / "old.com.img", "GIF89a-old");
    test::write_file(dir / "news-icons" / "zero.com.img", "");
    auto next_run = std::make_shared<IconCache>();
    EXPECT_EQ(icon(next_run, "old.com"),
              "data:image/gif;base64," + core::encode_base64("GIF89a-old"));
    EXPECT_EQ(net.server->requests_to("/s2/favicons").size(), 1u);
    EXPECT_EQ(icon(next_run, "zero.com"), data);
    EXPECT_EQ(net.server->requests_to("/s2/favicons").size(), 2u);
    EXPECT_EQ(test::read_file(dir / "news-icons" / "zero.com.img"), png);

    EXPECT_EQ(icon(next_run, "empty.com"), "error api: empty");
    EXPECT_EQ(icon(next_run, "gone.com"), "error api: HTTP 404");
    EXPECT_FALSE(std::filesystem::exists(dir / "news-icons" / "empty.com.img"));
    EXPECT_EQ(icon(next_run, "../etc"), "error badSite");
    EXPECT_EQ(net.server->requests_to("/s2/favicons").size(), 4u);
}

TEST(NewsStore, KeepsWhatThePageSaved) {
    test::TempEnv env;
    const auto file = env.root() / "news.json";
    EXPECT_TRUE(news_load(file).is_null());
    const char* stores[] = {
        R"({"v":1,"topics":[{"id":"a1b2c3d4","name":"Grêmio"}],"read":["x"],"lists":{"top":{"at":1,"items":[]}},"articles":{}})",
        R"({"z":1,"a":{"y":2.5,"b":null}})",
        "42",
        R"("só texto")",
        "[1,[2],{}]",
    };
    for (const char* text : stores) {
        SCOPED_TRACE(text);
        auto value = core::parse_json(text);
        ASSERT_TRUE(value);
        EXPECT_EQ(news_save(file, *value), std::nullopt);
        EXPECT_EQ(test::read_file(file), text);
        EXPECT_EQ(core::json_text(news_load(file)), text);
    }
}

TEST(NewsStore, DamagedFileAndWriteFault) {
    test::TempEnv env;
    const auto file = env.root() / "news.json";
    test::write_file(file, R"({"v":1,"topics":[)");
    EXPECT_TRUE(news_load(file).is_null());
    EXPECT_FALSE(std::filesystem::exists(file));
    std::size_t set_aside = 0;
    for (const auto& e : std::filesystem::directory_iterator(env.root()))
        set_aside += e.path().filename().string().starts_with("news.json.corrupt-") ? 1 : 0;
    EXPECT_EQ(set_aside, 1u);

    ASSERT_EQ(news_save(file, Json{{"v", 1}}), std::nullopt);
    for (auto op : {platform::files::Op::write, platform::files::Op::rename}) {
        platform::files::inject_fault_for_test(
            {op, "news.json", std::make_error_code(std::errc::no_space_on_device), 1});
        auto error = news_save(file, Json{{"v", 2}});
        platform::files::clear_faults_for_test();
        ASSERT_TRUE(error);
        EXPECT_NE(error->find("os error 28"), std::string::npos) << *error;
        EXPECT_EQ(test::read_file(file), R"({"v":1})");
    }
}

TEST(NewsSummaries, TheMessageAndTheInstruction) {
    EXPECT_EQ(summary_instruction().size(), 418u);
    EXPECT_EQ(summary_user_message("Chuva em Porto Alegre", "GZH", "Choveu muito."),
              "Manchete: Chuva em Porto Alegre\nFonte: GZH\n\nTexto:\nChoveu muito.");
    EXPECT_EQ(summary_user_message("Só a manchete", "G1", " \n\u3000"),
              "Manchete: Só a manchete\nFonte: G1\n\nTexto:\nSó a manchete");
    std::string long_text;
    for (int i = 0; i < 10'000; ++i) long_text += "aé";  // 20,000 characters, 30,000 bytes
    std::string expected;
    for (int i = 0; i < 6'000; ++i) expected += "aé";
    EXPECT_EQ(summary_user_message("t", "s", long_text),
              "Manchete: t\nFonte: s\n\nTexto:\n" + expected);
    EXPECT_EQ(summary_user_message("t", "s", std::string(11'999, 'a') + "😀😀"),
              "Manchete: t\nFonte: s\n\nTexto:\n" + std::string(11'999, 'a') + "😀");
}

// Local model first, Gemini after a local failure when a key is stored.
TEST(NewsSummaries, LocalFirstThenGemini) {
    using local_ai::testkit::Rig;
    Rig rig(Json{{"replies",
                  {{{"content", R"({"resumo":"  Resumo local.  "})"}},
                   {{"content", "não é JSON"}},
                   {{"content", R"({"resumo":"  "})"}},
                   {{"content", R"({"resumo":"ok"} e mais)"}}}}});
    testkit::Keys keys;
    LoopbackServer gemini;
    auto http = std::make_shared<core::http::Client>();
    auto chat_services = std::make_shared<chat::Services>(
        chat::Services{keys.reader(), {gemini.base(), gemini.base() + "/v1beta/models"}, http});
    bool local = true;
    NewsServices s;
    s.summaries = {rig.ai, [&rig] { return rig.store.snapshot(); },
                   [&local] {
                       return local && local_ai::llama_server_ready() &&
                              local_ai::default_model_present();
                   },
                   chat_services};
    auto gemini_says = [](Json answer) {
        Json body = {
            {"candidates",
             Json::array({Json{
                 {"content", Json{{"parts", Json::array({Json{{"text", answer.dump()}}})}}}}})}};
        return HttpAnswer::json(200, body);
    };
    const std::string path = "/v1beta/models/gemini-3.5-flash-lite:generateContent";
    const std::string no_answer = core::tr("Tovel's AI didn't answer. Try again.");
    struct Case {
        const char* what;
        bool local;
        std::optional<std::string> key;
        std::optional<Json> gemini;  // its answer, when it is asked
        std::string expected;
    };
    const Case cases[] = {
        {"the local model answers", true, std::nullopt, std::nullopt, "Resumo local."},
        {"local not JSON, then Gemini", true, "k", Json{{"resumo", " Do Gemini. "}}, "Do Gemini."},
        {"local blank, no key", true, std::nullopt, std::nullopt, "error " + no_answer},
        {"local with trailing text, then Gemini without resumo", true, "k", Json{{"outro", "x"}},
         "error empty"},
        {"no local model, Gemini", false, "k", Json{{"resumo", "Só Gemini."}}, "Só Gemini."},
        {"no local model, no key", false, std::nullopt, std::nullopt,
         "error " + core::tr("API key missing. Open settings.")},
    };
    std::size_t asked = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        local = c.local;
        if (c.key)
            keys.set({{"gemini-api-key", *c.key}});
        else
            keys.set({});
        EXPECT_EQ(news_can_summarize(s), c.local || c.key.has_value());
        if (c.gemini) gemini.script("POST", path, {gemini_says(*c.gemini)});
        auto got =
            local_ai::testkit::run(rig.runtime, rig.clock.get(),
                                   news_summarize(s, "Manchete", "Fonte", "Texto da notícia."));
        EXPECT_EQ(got ? *got : "error " + got.error(), c.expected);
        if (c.gemini) ++asked;
        EXPECT_EQ(gemini.requests().size(), asked);
    }
    const auto gemini_asked = gemini.requests();
    ASSERT_FALSE(gemini_asked.empty());
    const Json g = gemini_asked[0].json();
    EXPECT_EQ(g["systemInstruction"]["parts"][0]["text"], std::string(summary_instruction()));
    EXPECT_EQ(g["contents"][0]["parts"],
              Json::parse(
                  R"([{"text":"Manchete: Manchete\nFonte: Fonte\n\nTexto:\nTexto da notícia."}])"));
    EXPECT_EQ(
        g["generationConfig"]["responseSchema"].dump(),
        R"({"type":"object","properties":{"resumo":{"type":"string"}},"required":["resumo"]})");

    std::vector<Json> completions;
    for (auto& r : local_ai::testkit::records("requests.jsonl"))
        if (r["target"] == "/v1/chat/completions") completions.push_back(r["body"]);
    ASSERT_EQ(completions.size(), 4u);
    Json expected = Json::parse(
        R"({"messages":[{"role":"system","content":"SYSTEM"},)"
        R"({"role":"user","content":"Manchete: Manchete\nFonte: Fonte\n\nTexto:\nTexto da notícia."}],)"
        R"("temperature":0,"max_tokens":600,"id_slot":1,"response_format":{"type":"json_schema",)"
        R"("json_schema":{"name":"resumo","schema":{"type":"object","properties":{"resumo":{"type":"string"}},)"
        R"("required":["resumo"]}}}})");
    expected["messages"][0]["content"] = std::string(summary_instruction());
    EXPECT_EQ(completions[0].dump(), expected.dump());
    EXPECT_EQ(
        local_ai::testkit::log_lines_with("news: Tovel's AI failed, Gemini instead: " + no_answer)
            .size(),
        2u);
    http->stop();
}

}  // namespace
}  // namespace tovel::feeds::news
