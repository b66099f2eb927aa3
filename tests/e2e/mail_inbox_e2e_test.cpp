// The inbox refresher in the real tovel under X: two Outlook accounts seeded
// in the settings and in a real gnome-keyring, a loopback stand-in of the
// identity platform and Graph, and a login manager of the test's own on a
// bus that stands in for the system bus. The first tick sends the inboxes,
// mail_inbox answers them in account order, and a locked session asks Graph
// for nothing until it is unlocked.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/secrets.h"
#include "e2e/program.h"
#include "settings/settings.h"
#include "support/keyring_session.h"
#include "support/login_manager.h"
#include "support/loopback_server.h"
#include "support/temp_env.h"

namespace tovel {
namespace {

using namespace e2e;
using test::HttpAnswer;
using test::HttpRequest;

constexpr const char* kClient = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";

struct Account {
    std::string id, address, refresh, access;
    std::vector<core::Json> messages;
};

core::Json message(const std::string& id, const std::string& subject, int minute, bool unread) {
    char date[32];
    std::snprintf(date, sizeof date, "2026-12-27T10:%02d:00Z", minute);
    return {{"id", id},
            {"subject", subject},
            {"from", {{"emailAddress", {{"name", "Bo"}, {"address", "bo@x.org"}}}}},
            {"receivedDateTime", date},
            {"isRead", !unread},
            {"hasAttachments", false},
            {"webLink", "https://outlook.example/" + id}};
}

const std::vector<Account>& accounts() {
    static const std::vector<Account> kAccounts = {
        {"outlook",
         "ana@contoso.com",
         "refresh-ana",
         "access-ana",
         {message("A1", "Lunch", 5, true), message("A2", "Minutes", 3, false)}},
        {"outlook-2",
         "caio@contoso.com",
         "refresh-caio",
         "access-caio",
         {message("C1", "Invoice", 7, true)}},
    };
    return kAccounts;
}

const Account* account_of(const HttpRequest& r) {
    const auto bearer = r.header("Authorization").value_or("");
    for (const auto& a : accounts())
        if (bearer == "Bearer " + a.access) return &a;
    return nullptr;
}

// The identity platform refreshes each account's token; Graph answers each
// account's inbox by its token, empty folders, counts and message sources.
void serve_graph(test::LoopbackServer& server) {
    server.route("POST", "/common/oauth2/v2.0/token", [](const HttpRequest& r) {
        for (const auto& a : accounts())
            if (r.body.find("refresh_token=" + a.refresh) != std::string::npos)
                return HttpAnswer::json(200, {{"access_token", a.access},
                                              {"expires_in", 3599},
                                              {"refresh_token", a.refresh}});
        return HttpAnswer::json(400, {{"error", "invalid_grant"}});
    });
    server.route("GET", "/v1.0/me/mailFolders/inbox/messages", [](const HttpRequest& r) {
        const Account* a = account_of(r);
        if (!a) return HttpAnswer::json(401, {{"error", {{"message", "who?"}}}});
        return HttpAnswer::json(200, {{"value", a->messages}});
    });
    server.route("GET", "/v1.0/me/mailFolders/inbox/messages/$count", [](const HttpRequest& r) {
        const Account* a = account_of(r);
        return a ? HttpAnswer::text(200, "\xEF\xBB\xBF" + std::to_string(a->messages.size() * 10))
                 : HttpAnswer::text(401, "");
    });
    for (const char* folder : {"sentitems", "drafts", "junkemail"})
        server.route("GET", std::string("/v1.0/me/mailFolders/") + folder + "/messages",
                     [](const HttpRequest&) {
                         return HttpAnswer::json(200, {{"value", core::Json::array()}});
                     });
    server.route("GET", "/v1.0/me/mailFolders/junkemail/messages/$count",
                 [](const HttpRequest&) { return HttpAnswer::text(200, "0"); });
    for (const auto& a : accounts())
        for (const auto& m : a.messages) {
            const std::string subject = m["subject"];
            server.route("GET", "/v1.0/me/messages/" + m["id"].get<std::string>() + "/$value",
                         [subject](const HttpRequest&) {
                             return HttpAnswer::text(
                                 200, "From: Bo <bo@x.org>\r\nSubject: " + subject + "\r\n\r\nHi");
                         });
        }
}

std::size_t graph_requests(const test::LoopbackServer& server) {
    const auto all = server.requests();
    return static_cast<std::size_t>(std::ranges::count_if(
        all, [](const HttpRequest& r) { return r.path.starts_with("/v1.0/"); }));
}

std::size_t inbox_listings(const test::LoopbackServer& server) {
    return server.requests_to("/v1.0/me/mailFolders/inbox/messages").size();
}

std::size_t spam_counts(const test::LoopbackServer& server) {
    return server.requests_to("/v1.0/me/mailFolders/junkemail/messages/$count").size();
}

std::vector<core::Json> inbox_events(World& w) {
    std::vector<core::Json> out;
    for (const auto& e : w.events())
        if (e["event"] == "mail-inbox") out.push_back(e["payload"]);
    return out;
}

std::vector<std::string> keys(const core::Json& object) {
    std::vector<std::string> out;
    for (const auto& [k, v] : object.items()) out.push_back(k);
    return out;
}

std::vector<std::string> subjects(const core::Json& snapshot) {
    std::vector<std::string> out;
    for (const auto& item : snapshot["items"]) out.push_back(item["subject"]);
    return out;
}

TEST(MailInbox, TheRefresherSendsTheInboxesAndAsksNothingWhileTheSessionIsLocked) {
    test::KeyringSession keyring;
    test::LoginManager login;
    test::LoopbackServer server;
    serve_graph(server);
    test::ScopedEnv identity("TOVEL_TEST_OUTLOOK_IDENTITY", server.base());
    test::ScopedEnv graph("TOVEL_TEST_OUTLOOK_GRAPH", server.base());
    World w;
    settings::Settings chosen = settings::default_settings();
    chosen.mailAccounts.outlook = accounts()[0].address;
    chosen.mailAccounts.outlookClient = kClient;
    chosen.mailAccounts.extra.push_back({accounts()[1].id, accounts()[1].address});
    test::write_file(w.data_dir() / "settings.json", settings::settings_file_text(chosen));
    for (const auto& a : accounts())
        ASSERT_TRUE(
            keyring.secret_tool({"store", "--label=" + a.id, "service",
                                 std::string(secrets::kService), "username", a.id + "-token-1"},
                                a.refresh));

    ASSERT_TRUE(w.start()) << testing::PrintToString(w.log());
    // The first tick, 10 s after the start: both accounts checked and sent.
    auto both_sent = [&] {
        int ok = 0;
        for (const auto& s : inbox_events(w))
            if (s["status"] == "ok") ++ok;
        return ok >= 2;
    };
    ASSERT_TRUE(wait_for(both_sent, 40s)) << testing::PrintToString(w.log());
    const auto sent = inbox_events(w);
    for (const auto& s : sent)
        EXPECT_EQ(keys(s), (std::vector<std::string>{"account", "folder", "status", "items",
                                                     "total", "fresh"}))
            << s.dump();
    const auto ana = std::ranges::find_if(
        sent, [](const core::Json& s) { return s["account"] == "outlook" && s["status"] == "ok"; });
    ASSERT_NE(ana, sent.end());
    EXPECT_EQ(subjects(*ana), (std::vector<std::string>{"Lunch", "Minutes"}));
    EXPECT_EQ((*ana)["total"], 20);
    EXPECT_EQ((*ana)["fresh"], core::Json::array()) << "the first check raises no notice";
    EXPECT_TRUE(std::ranges::any_of(sent, [](const core::Json& s) {
        return s["account"] == "gmail" && s["status"] == "none";
    }));
    // Each account asked Graph with its own token.
    for (const auto& r : server.requests_to("/v1.0/me/mailFolders/inbox/messages"))
        EXPECT_NE(account_of(r), nullptr) << r.header("Authorization").value_or("");

    // The cached snapshots in account order: Gmail's placeholder, then the Outlook accounts.
    auto answer = w.command({{"command", "mail_inbox"}, {"args", {{"refresh", false}}}});
    ASSERT_TRUE(answer);
    const core::Json& listed = (*answer)["ok"];
    ASSERT_TRUE(listed.is_array()) << answer->dump();
    std::vector<std::string> order;
    for (const auto& s : listed)
        order.push_back(s["account"].get<std::string>() + " " + s["status"].get<std::string>());
    EXPECT_EQ(order, (std::vector<std::string>{"gmail none", "outlook ok", "outlook-2 ok"}));
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(subjects(listed[2]), (std::vector<std::string>{"Invoice"}));

    // Unlocked, a refresh runs a whole pass at once: the spam count is each
    // account's last request (what was read ahead stays read).
    const std::size_t listings = inbox_listings(server);
    ASSERT_TRUE(w.command({{"command", "mail_inbox"}, {"args", {{"refresh", true}}}}));
    ASSERT_TRUE(wait_for([&] { return spam_counts(server) >= 4; }, 15s));
    EXPECT_EQ(inbox_listings(server), listings + 2);

    // Locked: neither a refresh nor the ticks reach Graph.
    ASSERT_TRUE(login.set_locked(true));
    ASSERT_TRUE(wait_for([&] { return std::ranges::count(w.log(), "session: locked") == 1; }, 15s))
        << testing::PrintToString(w.log());
    const std::size_t before = graph_requests(server);
    ASSERT_TRUE(w.command({{"command", "mail_inbox"}, {"args", {{"refresh", true}}}}));
    EXPECT_FALSE(wait_for([&] { return graph_requests(server) > before; }, 12s))
        << "asked while locked";

    // Unlocked again, the next tick runs the passes without being asked.
    ASSERT_TRUE(login.set_locked(false));
    EXPECT_TRUE(wait_for([&] { return inbox_listings(server) >= listings + 4; }, 20s))
        << testing::PrintToString(w.log());
    EXPECT_EQ(w.sanitizer_reports(), Lines{});
    EXPECT_EQ(w.quit(), 0);
}

}  // namespace
}  // namespace tovel
