#include "pc/pc_web.h"

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "core/runtime.h"
#include "pc/pc_commands.h"
#include "pc/testing.h"
#include "support/commands.h"

namespace tovel::pc {
namespace {

using chat::testing::English;
using testing::error_of;
using testing::HttpAnswer;
using testing::Json;
using testing::PcWorld;

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// ---- the page's text

TEST(HtmlToText, KeepsTheReadableText) {
    struct Case {
        const char* what;
        std::string html;
        std::string text;
    };
    const Case cases[] = {
        {"paragraphs one per line", "<p>one</p><p>two</p>", "one\ntwo"},
        {"a break between two words", "one<br>two", "one\ntwo"},
        {"a closing div alone adds no break", "one</div>two", "onetwo"},
        {"headings, items, blocks, capitals", "<H1>T</H1><ul><li>a<LI>b</ul><DIV>c", "T\na\nb\nc"},
        {"prefix tests: pre, hr, link, head", "<head><link rel=x>h</head><pre>p</pre><hr>r",
         "h\np\nr"},
        {"other tags leave no trace", "<span>a</span><b>b</b><a href='x'>c</a>", "abc"},
        {"two scripts across lines",
         "x<script>var a = '<p>';</script>\n<SCRIPT type=m>b()</Script>y", "x\ny"},
        {"styles, noscript and pictures",
         "<style>p{}</style><noscript>n</noscript><svg><text>s</text></svg>t", "t"},
        {"an unclosed script is a plain tag", "a<script>var x = 1;", "avar x = 1;"},
        {"closed scripts, then an unclosed one", "a<script>1</script>b<script>2</script>c<script>3<style>",
         "abc3"},
        {"a < without > ends the text", "one<p>two<three", "one\ntwo"},
        {"entities in order", "&amp;amp; &amp;lt; &eacute; &lt;b&gt; &quot;q&quot; &#39;s&#39;",
         "&amp; < &eacute; <b> \"q\" 's'"},
        {"blank lines and spaces go", "  a \r\n\r\n\t&nbsp;\n  b  \n\n", "a\nb"},
        {"an error page is text too", "<html><title>404</title><body><h1>Not Found</h1></body>",
         "404\nNot Found"},
        {"nothing", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(html_to_text(c.html), c.text) << c.what;
}

TEST(HtmlToText, CutsAfterSixThousandCharacters) {
    EXPECT_EQ(html_to_text(repeat("é", 6000)), repeat("é", 6000));
    EXPECT_EQ(html_to_text(repeat("é", 6001)), repeat("é", 6000) + "…");
    EXPECT_EQ(html_to_text("<p>" + repeat("a", 7000)), repeat("a", 6000) + "…");
}

// ---- reading the results page

TEST(YoutubeMarkers, TakeTheTextUpToTheNextQuote) {
    EXPECT_EQ(text_after_marker(R"(x"id":"abc" "id":"def")", R"("id":")"), "abc");
    EXPECT_EQ(text_after_marker(R"("id":"")", R"("id":")"), std::nullopt);
    EXPECT_EQ(text_after_marker(R"("id":"abc)", R"("id":")"), std::nullopt);
    EXPECT_EQ(text_after_marker("nothing", R"("id":")"), std::nullopt);
}

TEST(YoutubeMarkers, KnowAnIdWhenTheySeeOne) {
    EXPECT_TRUE(valid_youtube_id("dQw4w9WgXcQ"));
    EXPECT_TRUE(valid_youtube_id("UC-lHJZR3Gqxm24_Vd_AJ5Yw"));
    EXPECT_FALSE(valid_youtube_id("dQw4w9WgXc"));   // 10
    EXPECT_FALSE(valid_youtube_id("dQw4w9Wg=cQ"));  // "="
    EXPECT_FALSE(valid_youtube_id("dQw4w9WgXcé"));
    EXPECT_FALSE(valid_youtube_id(""));
}

TEST(YoutubeMarkers, FindTheTitleNearTheVideo) {
    const std::string marker = R"("title":{"runs":[{"text":")";
    const std::string page =
        R"("videoRenderer":{"videoId":"x", )" + marker + R"(Rock \u0026 Roll \"Live\""}], more)";
    EXPECT_EQ(video_title_near(page, 0), "Rock & Roll \"Live\"");
    EXPECT_EQ(video_title_near(page, page.size()), "");
    EXPECT_EQ(video_title_near(page, page.find("Rock")), "");

    // Within 4,000 bytes of the position, end mark included.
    const std::string pad(4000 - marker.size() - 3, ' ');
    EXPECT_EQ(video_title_near(pad + marker + "T\"}", 0), "T");
    EXPECT_EQ(video_title_near(" " + pad + marker + "T\"}", 0), "");
    // A window whose last byte would be half of "é" ends before it.
    const std::string cut = std::string(3999 - marker.size(), ' ') + marker + "é\"}";
    EXPECT_EQ(video_title_near(cut, 0), "");
    EXPECT_EQ(video_title_near(cut, 3), "é");
}

TEST(YoutubeMarkers, FormEncodeTheQuery) {
    EXPECT_EQ(form_encode("lo-fi beats & chill/ç*._~"), "lo-fi+beats+%26+chill%2F%C3%A7*._%7E");
}

// ---- against a mock site

struct WebWorld : PcWorld {
    WebWorld() {
        set([](settings::Settings& s) { s.pcActions = true; });
        rows = command_rows(services, runtime.executor());
    }
    ~WebWorld() { chat->http->stop(); }

    // The command's answer, as the page gets it.
    core::Reply call(const std::string& command, Json args) {
        std::promise<core::Reply> answered;
        for (const auto& row : rows)
            if (row.name == command)
                row.handler(test::call(command, std::move(args)),
                            [&](core::Reply r) { answered.set_value(std::move(r)); });
        auto future = answered.get_future();
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            return std::unexpected(std::string("no answer"));
        return future.get();
    }
    core::Reply youtube(const std::string& query, const std::string& mode) {
        return call("pc_youtube", {{"query", query}, {"mode", mode}});
    }
    void results(std::string page) {
        server.route("GET", "/results", [page](const test::HttpRequest&) {
            return HttpAnswer::text(200, page, "text/html");
        });
    }
    void feed(std::string xml) {
        server.route("GET", "/feeds/videos.xml", [xml](const test::HttpRequest&) {
            return HttpAnswer::text(200, xml, "application/atom+xml");
        });
    }

    core::Runtime runtime{1, 1};
    std::vector<core::CommandSpec> rows;
};

Json found(const std::string& url, const std::string& title) {
    Json j = Json::object();
    j["url"] = url;
    j["title"] = title;
    return j;
}

TEST(PcReadPage, AnswersThePagesTextWhateverItsStatus) {
    WebWorld world;
    world.server.route("GET", "/missing", [](const test::HttpRequest&) {
        return HttpAnswer::text(404, "<h1>Not here</h1><p>Try &amp; again", "text/html");
    });
    auto text = world.call("pc_read_page", {{"url", "  " + world.server.url("/missing") + "\n"}});
    EXPECT_EQ(text.value_or(Json()), Json("Not here\nTry & again"));
    const auto asked = world.server.requests();
    ASSERT_EQ(asked.size(), 1u);
    const auto& sent = asked[0];
    EXPECT_EQ(sent.header("user-agent"), "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Tovel");
    EXPECT_EQ(sent.method, "GET");
}

TEST(PcReadPage, RefusesWhatIsNotAWebAddress) {
    English en;
    WebWorld world;
    for (const std::string url :
         {"ftp://127.0.0.1/file", "notes", "", "   ", "mailto:me@example.com"})
        EXPECT_EQ(error_of(world.call("pc_read_page", {{"url", url}})), "That isn't a web address.")
            << url;
    test::LoopbackSocket closed(-1);
    EXPECT_TRUE(error_of(world.call("pc_read_page", {{"url", closed.url("/")}}))
                    .starts_with("Network error: "));
    world.server.route("GET", "/huge", [](const test::HttpRequest&) {
        return HttpAnswer::text(200, std::string(kPageBodyLimit + 1, 'a'), "text/html");
    });
    EXPECT_EQ(error_of(world.call("pc_read_page", {{"url", world.server.url("/huge")}})),
              "The server's answer is too large.");
    world.server.route("GET", "/full", [](const test::HttpRequest&) {
        return HttpAnswer::text(200, std::string(kPageBodyLimit, 'a'), "text/html");
    });
    EXPECT_EQ(world.call("pc_read_page", {{"url", world.server.url("/full")}}).value_or(Json()),
              Json(repeat("a", 6000) + "…"));
}

TEST(PcReadPage, NeedsTheSwitchButYoutubeDoesNot) {
    English en;
    WebWorld world;
    world.set([](settings::Settings& s) { s.pcActions = false; });
    world.server.route("GET", "/page",
                       [](const test::HttpRequest&) { return HttpAnswer::text(200, "hi"); });
    EXPECT_EQ(error_of(world.call("pc_read_page", {{"url", world.server.url("/page")}})),
              "Turn on Ações no PC in Settings first.");
    EXPECT_TRUE(world.server.requests().empty());
    world.results(R"({"videoRenderer":{"videoId":"dQw4w9WgXcQ"}})");
    EXPECT_EQ(world.youtube("song", "play").value_or(Json()),
              found(world.server.url("/watch?v=dQw4w9WgXcQ"), ""));
    EXPECT_EQ(error_of(world.call("pc_read_page", {})),
              "command pc_read_page missing required key url");
}

const std::string kResults =
    R"(<script>var ytInitialData = {"contents":[{"channelRenderer":{"channelId":"UCchannel-own_1","title":{"simpleText":"Own"}}},)"
    R"({"videoRenderer":{"videoId":"dQw4w9WgXcQ","thumbnail":{},"title":{"runs":[{"text":"Lo-fi \u0026 \"beats\""}]}}},)"
    R"({"videoRenderer":{"videoId":"zzzzzzzzzzz","title":{"runs":[{"text":"Second"}]}}}]};</script>)";
const std::string kFeed =
    "<feed><title>Channel</title><entry><yt:videoId>abcdefghijk</yt:videoId>"
    "<title>Rock &amp; Roll &quot;Live&quot; &#39;24 &lt;3</title></entry>"
    "<entry><yt:videoId>older000000</yt:videoId><title>Old</title></entry></feed>";

TEST(PcYoutube, FindsTheVideoOrChannelAsked) {
    struct Case {
        std::string mode;
        std::string page;
        std::string feed;
        std::string path;  // of the reply
        std::string title;
    };
    const std::string browse_only = R"({"x":{"browseId":"UCbrowse-only_1"}})";
    const Case cases[] = {
        {"play", kResults, "", "/watch?v=dQw4w9WgXcQ", "Lo-fi & \"beats\""},
        {"channel", kResults, "", "/channel/UCchannel-own_1", "lo-fi beats"},
        {"channel", browse_only, "", "/channel/UCbrowse-only_1", ""},
        {"latest", kResults, kFeed, "/watch?v=abcdefghijk", "Rock & Roll \"Live\" '24 &lt;3"},
        {"Play", kResults, kFeed, "/watch?v=abcdefghijk", "Rock & Roll \"Live\" '24 &lt;3"},
        {"latest", browse_only, "<entry><yt:videoId>abcdefghijk</yt:videoId></entry>",
         "/watch?v=abcdefghijk", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode + " " + c.page.substr(0, 40));
        WebWorld world;
        world.results(c.page);
        world.feed(c.feed);
        auto reply = world.youtube("  lo-fi beats ", c.mode);
        EXPECT_EQ(reply.value_or(Json()), found(world.server.url(c.path), c.title));
        const auto asked = world.server.requests();
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked[0].target, "/results?search_query=lo-fi+beats");
        const bool feed = c.mode != "play" && c.mode != "channel";
        ASSERT_EQ(asked.size(), feed ? 2u : 1u);
        if (feed) {
            const std::string id = c.page == kResults ? "UCchannel-own_1" : "UCbrowse-only_1";
            EXPECT_EQ(asked[1].target, "/feeds/videos.xml?channel_id=" + id);
        }
    }
}

TEST(PcYoutube, SendsTheBrowsersThreeHeadersInOrder) {
    WebWorld world;
    world.results(kResults);
    ASSERT_TRUE(world.youtube("x", "play"));
    const auto asked = world.server.requests();
    ASSERT_EQ(asked.size(), 1u);
    std::vector<std::pair<std::string, std::string>> ours;
    for (const auto& [name, value] : asked[0].headers)
        if (name == "user-agent" || name == "accept-language" || name == "cookie" ||
            name == "User-Agent")
            ours.emplace_back(name, value);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"user-agent",
         "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/130.0 "
         "Safari/537.36"},
        {"accept-language", "pt-BR,pt;q=0.9"},
        {"cookie", "CONSENT=YES+1"}};
    EXPECT_EQ(ours, expected);
}

TEST(PcYoutube, SaysWhatItCouldNotFind) {
    const std::string no_video = "No video was found.";
    const std::string no_channel = "No channel was found.";
    struct Case {
        const char* what;
        std::string query;
        std::string mode;
        std::string page;
        std::string feed;
        std::string expected;
    };
    const Case cases[] = {
        {"blank query", " \t ", "play", kResults, "", "Nothing to look for."},
        {"no video marker", "q", "play", R"({"channelRenderer":{"channelId":"UCchannel-own_1"}})",
         "", no_video},
        {"a 10-character id", "q", "play", R"({"videoRenderer":{"videoId":"dQw4w9WgXc"}})", "",
         no_video},
        {"an id with =", "q", "play", R"({"videoRenderer":{"videoId":"dQw4w9=gXcQ"}})", "",
         no_video},
        {"no channel", "q", "channel", R"({"videoRenderer":{"videoId":"dQw4w9WgXcQ"}})", "",
         no_channel},
        {"a short channel id", "q", "latest", R"({"channelRenderer":{"channelId":"UCshort"}})", "",
         no_channel},
        {"a feed without entries", "q", "latest", kResults, "<feed></feed>", no_video},
        {"an entry without an id", "q", "latest", kResults, "<entry><title>t</title></entry>",
         no_video},
        {"an id without its end", "q", "latest", kResults, "<entry><yt:videoId>abcdefghijk",
         no_video},
        {"a bad id in the feed", "q", "latest", kResults,
         "<entry><yt:videoId>abc</yt:videoId></entry>", no_video},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        English en;
        WebWorld world;
        world.results(c.page);
        world.feed(c.feed);
        EXPECT_EQ(error_of(world.youtube(c.query, c.mode)), c.expected);
        if (c.query.find('q') == std::string::npos) {
            EXPECT_TRUE(world.server.requests().empty());
        }
    }
}

TEST(PcYoutube, PassesOnNetworkFailures) {
    English en;
    WebWorld world;
    test::LoopbackSocket closed(-1);
    world.services->youtube = closed.url("");
    EXPECT_TRUE(error_of(world.youtube("q", "play")).starts_with("Network error: "));
    world.services->youtube = "not an origin";
    EXPECT_EQ(error_of(world.youtube("q", "play")), "That isn't a web address.");
}

}  // namespace
}  // namespace tovel::pc
