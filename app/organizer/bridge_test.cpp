#include "organizer/bridge.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <condition_variable>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>

#include "core/secrets.h"
#include "organizer/bridge_script.h"
#include "organizer/testing.h"
#include "platform/fake/credentials.h"
#include "platform/random.h"
#include "support/loopback_server.h"
#include "support/temp_env.h"
#include "support/tls_front.h"

namespace tovel::organizer {
namespace {

using core::Json;
using test::HttpAnswer;
using test::HttpRequest;

using namespace testing;

struct BridgeWorld : WebApp {
    ~BridgeWorld() { http.stop(); }

    template <class T>
    T run(asio::awaitable<T> scenario) {
        auto result = asio::co_spawn(io, std::move(scenario), asio::use_future);
        io.restart();
        io.run_for(std::chrono::seconds(60));
        if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the call did not finish";
            return T{};
        }
        return result.get();
    }
    std::expected<Json, std::string> post(std::string action, Json fields = Json::object(),
                                          std::string url = kExec) {
        return run(
            bridge_post(http, std::move(url), "the-key", std::move(action), std::move(fields)));
    }
    std::expected<Json, std::string> request(std::string action) {
        return run(bridge_request(http, secrets, std::move(action), Json::object()));
    }

    platform::fake::FakeCredentials store;
    secrets::Secrets secrets{store};
    asio::io_context io;
    core::http::Client http;
};

TEST(BridgeUrl, HoldsTheAddressRule) {
    struct Case {
        std::string given;
        std::string expected;  // empty: "badUrl"
    } cases[] = {
        {"  https://script.google.com/macros/s/AKfy/exec \n",
         "https://script.google.com/macros/s/AKfy/exec"},
        {"HTTPS://Script.Google.com/macros/s/AKfy/exec",
         "https://script.google.com/macros/s/AKfy/exec"},
        {"https://script.google.com/macros/s/AKfy/exec?x=1",
         "https://script.google.com/macros/s/AKfy/exec?x=1"},
        {"https://script.google.com/macros/s/AKfy/exec#top",
         "https://script.google.com/macros/s/AKfy/exec#top"},
        {"https://script.google.com/macros/exec", "https://script.google.com/macros/exec"},
        {"http://script.google.com/macros/s/AKfy/exec", ""},
        {"https://script.googleusercontent.com/macros/s/AKfy/exec", ""},
        {"https://evil.example/macros/s/AKfy/exec", ""},
        {"https://script.google.com/macros/s/AKfy/exec/", ""},
        {"https://script.google.com/a/macros/s/AKfy/exec", ""},
        {"https://me@script.google.com/macros/s/AKfy/exec", ""},
        {"https://:pw@script.google.com/macros/s/AKfy/exec", ""},
        {"script.google.com/macros/s/AKfy/exec", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        auto got = check_bridge_url(c.given);
        if (c.expected.empty())
            EXPECT_EQ(got, std::unexpected(std::string("badUrl"))) << c.given;
        else
            EXPECT_EQ(got.value_or("fails"), c.expected) << c.given;
    }
}

TEST(BridgeKey, IsMadeOnceOfThirtyTwoUrlSafeCharacters) {
    platform::fake::FakeCredentials store;
    secrets::Secrets secrets{store};
    auto first = bridge_key(secrets);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->size(), 32u);
    EXPECT_EQ(first->find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_EQ(secrets.read_secret("calendar-key"), *first);
    EXPECT_EQ(bridge_key(secrets), *first);
}

// A store whose first read waits (up to a deadline) for a second reader, so
// two first uses overlap whenever nothing keeps them apart.
class OverlappingReads : public platform::fake::FakeCredentials {
  public:
    std::expected<std::optional<std::string>, std::string> read(
        const platform::CredentialEntry& entry) override {
        {
            std::unique_lock lock(m_);
            ++readers_;
            met_.notify_all();
            met_.wait_for(lock, std::chrono::milliseconds(500), [&] { return readers_ >= 2; });
        }
        return FakeCredentials::read(entry);
    }

  private:
    std::mutex m_;
    std::condition_variable met_;
    int readers_ = 0;
};

TEST(BridgeKey, FirstUsesAtOnceMakeOneKey) {
    OverlappingReads store;
    secrets::Secrets secrets{store};
    std::string a, b;
    std::thread copy([&] { a = bridge_key(secrets).value_or("failed"); });
    std::thread connect([&] { b = bridge_key(secrets).value_or("failed"); });
    copy.join();
    connect.join();
    EXPECT_EQ(a, b);
    EXPECT_EQ(secrets.read_secret("calendar-key"), a);
}

TEST(BridgeKey, PassesOnFailuresAndKeepsNothing) {
    platform::fake::FakeCredentials store;
    secrets::Secrets secrets{store};
    platform::inject_random_fault_for_test(platform::RandomFault::both);
    EXPECT_EQ(bridge_key(secrets), std::unexpected(std::string("api: no random")));
    platform::inject_random_fault_for_test(platform::RandomFault::none);
    store.fail_with(5);  // access denied
    auto refused = bridge_key(secrets);
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().empty());
    store.fail_with(std::nullopt);
    EXPECT_FALSE(secrets.read_secret("calendar-key"));
}

TEST(BridgePost, ReadsTheReplyEnvelope) {
    struct Case {
        const char* what;
        HttpAnswer answer;
        std::expected<Json, std::string> expected;
    } cases[] = {
        {"ok without data", HttpAnswer::json(200, {{"ok", true}}), Json()},
        {"array data", HttpAnswer::json(200, {{"ok", true}, {"data", {1, 2}}}), Json{1, 2}},
        {"ok as a string", HttpAnswer::json(200, {{"ok", "true"}, {"data", 1}}),
         std::unexpected("api: unknown")},
        {"error as a number", HttpAnswer::json(200, {{"ok", false}, {"error", 5}}),
         std::unexpected("api: unknown")},
        {"notFound", HttpAnswer::json(200, {{"ok", false}, {"error", "notFound"}}),
         std::unexpected("notFound")},
        {"badKey", HttpAnswer::json(200, {{"ok", false}, {"error", "badKey"}}),
         std::unexpected("badKey")},
        {"script error", HttpAnswer::json(200, {{"ok", false}, {"error", "badAction"}}),
         std::unexpected("api: badAction")},
        {"a JSON array", HttpAnswer::json(200, Json{1}), std::unexpected("api: unknown")},
        {"JSON with 500", HttpAnswer::json(500, {{"ok", true}, {"data", "x"}}), Json("x")},
        {"sign-in page", HttpAnswer::text(200, "<html>Sign in</html>", "text/html"),
         std::unexpected("access")},
        {"HTML with 503", HttpAnswer::text(503, "<html>busy</html>", "text/html"),
         std::unexpected("api: HTTP 503")},
        {"HTML with 404", HttpAnswer::text(404, "<html>gone</html>", "text/html"),
         std::unexpected("access")},
    };
    for (auto& c : cases) {
        BridgeWorld world;
        world.answers(c.answer);
        EXPECT_EQ(world.post("hello"), c.expected) << c.what;
    }
}

TEST(BridgePost, PostsFieldsThenKeyThenActionAndFollowsAsGet) {
    BridgeWorld world;
    world.answers(HttpAnswer::json(200, {{"ok", true}, {"data", {{"version", 5}}}}));
    Json fields = Json::object();
    fields["to"] = 2.5;
    fields["from"] = std::numeric_limits<double>::infinity();
    ASSERT_EQ(world.post("events", fields), Json({{"version", 5}}));
    auto asked = world.server.requests();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].method, "POST");
    EXPECT_EQ(asked[0].body, R"({"to":2.5,"from":null,"key":"the-key","action":"events"})");
    EXPECT_EQ(asked[0].header("content-type"), "application/json");
    EXPECT_EQ(asked[0].header("host"), "script.google.com");
    EXPECT_EQ(asked[1].method, "GET");
    EXPECT_EQ(asked[1].target, "/macros/echo?user_content_key=k1");
    EXPECT_EQ(asked[1].header("host"), "script.googleusercontent.com");
    EXPECT_TRUE(asked[1].body.empty());
    EXPECT_FALSE(asked[1].header("content-type"));
}

TEST(BridgePost, FollowsOnlyItsOwnRedirects) {
    struct Case {
        const char* what;
        HttpAnswer first;
        std::size_t requests;
    } cases[] = {
        {"another host", redirect(302, "https://evil.example/macros/echo"), 1},
        {"plain http", redirect(302, "http://script.googleusercontent.com/macros/echo"), 1},
        {"a 307 keeps its answer", redirect(307, kEcho), 1},
    };
    for (auto& c : cases) {
        BridgeWorld world;
        world.server.route("POST", kExecPath, [&](const HttpRequest&) { return c.first; });
        world.server.route("GET", kEchoPath, [](const HttpRequest&) {
            return HttpAnswer::json(200, {{"ok", true}});
        });
        EXPECT_EQ(world.post("hello"), std::unexpected(std::string("access"))) << c.what;
        EXPECT_EQ(world.server.requests().size(), c.requests) << c.what;
    }
}

TEST(BridgePost, StopsAtTheSixthRedirect) {
    for (int redirects : {5, 6}) {
        BridgeWorld world;
        world.server.route("POST", kExecPath,
                           [](const HttpRequest&) { return redirect(302, kEcho + "&n=1"); });
        world.server.route("GET", kEchoPath, [&world, redirects](const HttpRequest&) {
            int n = static_cast<int>(world.server.requests_to(kEchoPath).size());
            if (n < redirects) return redirect(303, kEcho + "&n=" + std::to_string(n + 1));
            return HttpAnswer::json(200, {{"ok", true}, {"data", "arrived"}});
        });
        auto got = world.post("hello");
        if (redirects == 5) {
            EXPECT_EQ(got, Json("arrived"));
            EXPECT_EQ(world.server.requests().size(), 6u);
        } else {
            EXPECT_EQ(got, std::unexpected(std::string("access")));
            EXPECT_EQ(world.server.requests().size(), 6u);
        }
    }
}

TEST(BridgePost, RefusesAnAnswerOverFourMebibytes) {
    BridgeWorld world;
    world.answers(HttpAnswer::text(200, std::string(kBridgeBodyLimit + 1, 'x')));
    EXPECT_EQ(world.post("hello"),
              std::unexpected(std::string("A resposta do servidor é grande demais.")));
}

TEST(BridgePost, CallsAFailedConnectionOffline) {
    test::TempEnv env;
    test::LoopbackSocket closed(-1);
    test::ScopedEnv routes(
        "TOVEL_TEST_HOST_ROUTES",
        std::string(kScriptHost) + "=" + std::to_string(ntohs(closed.address.sin_port)));
    asio::io_context io;
    core::http::Client http;
    auto result = asio::co_spawn(io, bridge_post(http, kExec, "k", "hello", Json::object()),
                                 asio::use_future);
    io.run_for(std::chrono::seconds(30));
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(result.get(), std::unexpected(std::string("offline")));
    http.stop();
}

TEST(BridgeRequest, NeedsTheSavedAddressAndKey) {
    BridgeWorld world;
    world.answers(HttpAnswer::json(200, {{"ok", true}, {"data", "hi"}}));
    EXPECT_EQ(world.request("events"), std::unexpected(std::string("none")));
    ASSERT_TRUE(world.secrets.write_secret("calendar-url", kExec));
    EXPECT_EQ(world.request("events"), std::unexpected(std::string("none")));
    EXPECT_FALSE(world.secrets.read_secret("calendar-key")) << "the key is never made here";
    EXPECT_TRUE(world.server.requests().empty());
    ASSERT_TRUE(world.secrets.write_secret("calendar-key", "the-key"));
    EXPECT_EQ(world.request("events"), Json("hi"));
    EXPECT_EQ(world.server.requests().at(0).json()["key"], "the-key");
    ASSERT_TRUE(
        world.secrets.write_secret("calendar-url", "http://script.google.com/macros/s/x/exec"));
    EXPECT_EQ(world.request("events"), std::unexpected(std::string("badUrl")));
    EXPECT_EQ(world.server.requests().size(), 2u);
}

TEST(BridgeScript, IsCarriedWholeWithItsPlaceholderOnceInKey) {
    std::ifstream file(TOVEL_BRIDGE_SCRIPT_FILE, std::ios::binary);
    const std::string source{std::istreambuf_iterator<char>(file), {}};
    EXPECT_EQ(kBridgeScript, source);
    const auto at = kBridgeScript.find(kBridgeKeyPlaceholder);
    ASSERT_NE(at, std::string_view::npos);
    EXPECT_EQ(kBridgeScript.find(kBridgeKeyPlaceholder, at + 1), std::string_view::npos);
    EXPECT_EQ(kBridgeScript.substr(at - 13, 13), "const KEY = \"");
}

}  // namespace
}  // namespace tovel::organizer
