// The two account sign-ins in the real tovel under X: the hidden "signin"
// window is shown the provider's authorisation address (a loopback stand-in
// that redirects at once, as a signed-in provider does), follows the redirect
// to the program's own listener, and the account is connected with its
// refresh token in a real gnome-keyring.
#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "core/secrets.h"
#include "core/signin.h"
#include "e2e/program.h"
#include "support/keyring_session.h"
#include "support/loopback_server.h"
#include "support/temp_env.h"

namespace tovel {
namespace {

using namespace e2e;
using test::HttpAnswer;
using test::HttpRequest;

// The provider's authorisation page, signed in already: straight back to the
// redirect address with a code and the state it was given.
void authorize_at(test::LoopbackServer& server, const std::string& path,
                  const std::string& suffix) {
    server.route("GET", path, [suffix](const HttpRequest& r) {
        auto q = signin::parse_callback_request("GET " + r.target + " HTTP/1.1\r\n\r\n")
                     .value_or(signin::CallbackParams{});
        HttpAnswer a = HttpAnswer::text(302, "");
        a.headers.push_back(
            {"Location", q["redirect_uri"] + suffix + "?code=the-code&state=" + q["state"]});
        return a;
    });
}

std::optional<std::string> stored(test::KeyringSession& keyring, const std::string& name) {
    return keyring.secret_tool(
        {"lookup", "service", std::string(secrets::kService), "username", name});
}

bool connected_event(World& w, const std::string& service, const std::string& who) {
    for (const auto& e : w.events())
        if (e["event"] == "service-connected" &&
            e["payload"] == core::Json{{"service", service}, {"who", who}})
            return true;
    return false;
}

TEST(SignIn, OutlookInTheProgramsOwnWindow) {
    test::KeyringSession keyring;
    test::LoopbackServer server;
    authorize_at(server, "/common/oauth2/v2.0/authorize", "/");
    // A refresh token as long as the identity platform's: kept in entries of 1,000 bytes at most.
    const std::string refresh =
        std::string(1000, 'a') + std::string(1000, 'b') + std::string(500, 'c');
    server.script("POST", "/common/oauth2/v2.0/token",
                  {HttpAnswer::json(200, {{"access_token", "access-1"},
                                          {"expires_in", 3599},
                                          {"refresh_token", refresh}})});
    server.route("GET", "/v1.0/me", [](const HttpRequest&) {
        return HttpAnswer::json(200, {{"mail", "ana@contoso.com"}});
    });
    test::ScopedEnv identity("TOVEL_TEST_OUTLOOK_IDENTITY", server.base());
    test::ScopedEnv graph("TOVEL_TEST_OUTLOOK_GRAPH", server.base());
    World w;
    ASSERT_TRUE(w.start()) << testing::PrintToString(w.log());
    auto answer = w.command({{"command", "mail_connect_outlook"},
                             {"args", {{"clientId", " 0a1b2c3d-4e5f-6789-abcd-ef0123456789\t"}}}});
    ASSERT_TRUE(answer) << testing::PrintToString(w.log());
    EXPECT_EQ((*answer)["ok"]["address"], "ana@contoso.com") << answer->dump();
    EXPECT_EQ(stored(keyring, "outlook-token-1"), std::string(1000, 'a'));
    EXPECT_EQ(stored(keyring, "outlook-token-2"), std::string(1000, 'b'));
    EXPECT_EQ(stored(keyring, "outlook-token-3"), std::string(500, 'c'));
    EXPECT_EQ(stored(keyring, "outlook-token-4"), std::nullopt);
    auto saved = core::parse_json(test::read_file(w.data_dir() / "settings.json"));
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved)["mailAccounts"]["outlookClient"], "0a1b2c3d-4e5f-6789-abcd-ef0123456789");
    EXPECT_EQ((*saved)["mailAccounts"]["outlook"], "ana@contoso.com");
    EXPECT_TRUE(connected_event(w, "Outlook", "ana@contoso.com"));
    // The window followed the redirect itself: the token request carried the code it brought back.
    ASSERT_EQ(server.requests_to("/common/oauth2/v2.0/token").size(), 1u);
    EXPECT_NE(server.requests_to("/common/oauth2/v2.0/token")[0].body.find("code=the-code"),
              std::string::npos);
    EXPECT_EQ(w.quit(), 0);
}

TEST(SignIn, SpotifyInTheProgramsOwnWindow) {
    test::KeyringSession keyring;
    test::LoopbackServer server;
    authorize_at(server, "/authorize", "");
    server.script("POST", "/api/token",
                  {HttpAnswer::json(200, {{"access_token", "access-1"},
                                          {"expires_in", 3600},
                                          {"refresh_token", "refresh-spotify"}})});
    server.route("GET", "/v1/me", [](const HttpRequest&) {
        return HttpAnswer::json(200, {{"display_name", "Ana Lima"}});
    });
    test::ScopedEnv accounts("TOVEL_TEST_SPOTIFY_ACCOUNTS", server.base());
    test::ScopedEnv api("TOVEL_TEST_SPOTIFY_API", server.base());
    World w;
    ASSERT_TRUE(w.start()) << testing::PrintToString(w.log());
    auto answer = w.command({{"command", "spotify_connect"},
                             {"args", {{"clientId", "0123456789abcdef0123456789abcdef"}}}});
    ASSERT_TRUE(answer) << testing::PrintToString(w.log());
    EXPECT_EQ((*answer)["ok"], "Ana Lima") << answer->dump();
    EXPECT_EQ(stored(keyring, "spotify-refresh-token"), "refresh-spotify");
    EXPECT_TRUE(connected_event(w, "Spotify", "Ana Lima"));
    auto saved = core::parse_json(test::read_file(w.data_dir() / "settings.json"));
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved)["spotify"],
              (core::Json{{"client", "0123456789abcdef0123456789abcdef"}, {"user", "Ana Lima"}}));
    EXPECT_EQ(w.quit(), 0);
}

}  // namespace
}  // namespace tovel
