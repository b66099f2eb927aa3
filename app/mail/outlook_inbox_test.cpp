#include "mail/outlook_inbox.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/secrets.h"
#include "mail/gmail_connect.h"
#include "mail/paging.h"
#include "mail/testing/tls_peer.h"
#include "platform/fake/credentials.h"
#include "settings/store.h"
#include "tests/support/fake_host.h"
#include "tests/support/loopback_server.h"
#include "tests/support/temp_env.h"

namespace tovel::mail {
namespace {

using namespace std::chrono_literals;
using test::HttpAnswer;
using test::HttpRequest;

// Graph and the token endpoint on one loopback server, for an account whose
// cached token is "cached" and whose refreshes give "fresh-1", "fresh-2" …
class OutlookGraph : public ::testing::Test {
  protected:
    void SetUp() override {
        settings_->change([](settings::Settings& s) {
            s.mailAccounts.outlook = "ana@contoso.com";
            s.mailAccounts.outlookClient = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";
        });
        ASSERT_TRUE(secrets_->write_secret("outlook-token-1", "rt"));
        server_.route("POST", "/common/oauth2/v2.0/token", [this](const HttpRequest&) {
            return HttpAnswer::json(200, {{"access_token", "fresh-" + std::to_string(++refreshes_)},
                                          {"expires_in", 3600}});
        });
        cache_access_token("outlook", {"cached", 3600, {}, {}});
    }
    void TearDown() override {
        http_->stop();
        forget_outlook_token("outlook");
    }
    template <class T>
    T run(asio::awaitable<T> task) {
        return testing::run_task(blocking_, std::move(task));
    }
    std::vector<std::string> bearers(std::string_view path) {
        std::vector<std::string> out;
        for (const auto& r : server_.requests_to(path))
            out.push_back(r.header("Authorization").value_or(""));
        return out;
    }

    test::TempEnv env_;
    test::LoopbackServer server_;
    test::ScopedEnv identity_{"TOVEL_TEST_OUTLOOK_IDENTITY", server_.base()};
    test::ScopedEnv graph_{"TOVEL_TEST_OUTLOOK_GRAPH", server_.base()};
    test::FakeHost host_;
    platform::fake::FakeCredentials store_;
    std::shared_ptr<secrets::Secrets> secrets_ = std::make_shared<secrets::Secrets>(store_);
    std::shared_ptr<settings::SettingsStore> settings_ =
        std::make_shared<settings::SettingsStore>(settings::Settings{});
    std::shared_ptr<core::http::Client> http_ = std::make_shared<core::http::Client>();
    asio::thread_pool blocking_{2};
    asio::io_context io_;
    MailServices services_{settings_, host_, secrets_, blocking_, io_.get_executor(),
                           {},        {},    {},       http_};
    int refreshes_ = 0;
};

TEST(GraphErrors, TheTable) {
    const std::tuple<int, std::string, std::string> cases[] = {
        {401, R"({"error":{"message":"expired"}})", "reconnect"},
        {413, "", "tooBig"},
        {404, R"({"error":{"code":"ErrorItemNotFound","message":"Not found.\nMore"}})",
         "api: 404 Not found."},
        {500, "", "api: 500"},
        {503, R"({"error":{"message":42}})", "api: 503"},
        {429, "<html>busy</html>", "api: 429"},
    };
    for (const auto& [status, body, text] : cases) EXPECT_EQ(graph_error_text(status, body), text);
}

TEST_F(OutlookGraph, A401RefreshesOnceAndRetries) {
    const std::string path = "/v1.0/me/messages/AAk=/$value";
    server_.script("GET", path, {HttpAnswer::text(401, ""), HttpAnswer::text(200, "MIME source")});
    EXPECT_EQ(run(graph_get_bytes(services_, "outlook", graph_base() + "/me/messages/AAk=/$value")),
              "MIME source");
    EXPECT_EQ(bearers(path), (std::vector<std::string>{"Bearer cached", "Bearer fresh-1"}));

    // Refused again after the refresh: no third attempt.
    server_.script("GET", path, {HttpAnswer::text(401, ""), HttpAnswer::text(401, "")});
    EXPECT_EQ(run(graph_get_bytes(services_, "outlook", graph_base() + "/me/messages/AAk=/$value")),
              std::unexpected(std::string("reconnect")));
    EXPECT_EQ(server_.requests_to(path).size(), 4u);
    EXPECT_EQ(refreshes_, 2);
}

TEST_F(OutlookGraph, QueriesAreFormEncodedAndFailuresMapped) {
    const std::string path = "/v1.0/me/mailFolders/sentitems/messages";
    server_.script("GET", path,
                   {HttpAnswer::json(200, {{"value", core::Json::array()}}),
                    HttpAnswer::text(200, "not json"), HttpAnswer::of(HttpAnswer::Mode::close),
                    HttpAnswer::json(404, {{"error", {{"message", "No folder."}}}})});
    const auto get = [&] {
        return run(graph_get_json(services_, "outlook",
                                  graph_base() + "/me/mailFolders/sentitems/messages",
                                  {{"$top", "100"}, {"$filter", "isRead eq false"}}));
    };
    auto ok = get();
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(server_.requests_to(path).at(0).target,
              path + "?%24top=100&%24filter=isRead+eq+false");
    auto not_json = get();
    ASSERT_FALSE(not_json);
    EXPECT_TRUE(not_json.error().starts_with("api: ")) << not_json.error();
    EXPECT_EQ(get(), std::unexpected(std::string("offline")));
    EXPECT_EQ(get(), std::unexpected(std::string("api: 404 No folder.")));

    // No token to be had.
    forget_outlook_token("outlook");
    ASSERT_TRUE(secrets_->delete_secret("outlook-token-1"));
    EXPECT_EQ(get(), std::unexpected(std::string("reconnect")));
}

TEST_F(OutlookGraph, MarkReadGoesTwentyToABatch) {
    std::vector<std::string> ids;
    for (int n = 0; n < 45; ++n) ids.push_back("id-" + std::to_string(n));
    server_.route("POST", "/v1.0/$batch", [](const HttpRequest&) {
        return HttpAnswer::json(200, {{"responses", core::Json::array()}});
    });
    ASSERT_TRUE(run(outlook_mark_read_batch(services_, "outlook", ids)));
    const auto batches = server_.requests_to("/v1.0/$batch");
    ASSERT_EQ(batches.size(), 3u);
    const std::size_t sizes[] = {20, 20, 5};
    for (std::size_t b = 0; b < 3; ++b) {
        const auto requests = batches[b].json().at("requests");
        ASSERT_EQ(requests.size(), sizes[b]);
        for (std::size_t k = 0; k < sizes[b]; ++k)
            EXPECT_EQ(requests[k]["id"], std::to_string(k + 1));
    }
    EXPECT_EQ(batches[1].json()["requests"][0].dump(),
              R"({"id":"1","method":"PATCH","url":"/me/messages/id-20",)"
              R"("headers":{"Content-Type":"application/json"},"body":{"isRead":true}})");
    EXPECT_TRUE(run(outlook_mark_read_batch(services_, "outlook", {})));
    EXPECT_EQ(server_.requests_to("/v1.0/$batch").size(), 3u);
}

TEST_F(OutlookGraph, AFailingBatchStopsTheLaterOnes) {
    server_.script("POST", "/v1.0/$batch",
                   {HttpAnswer::json(200, {{"responses", {{{"id", "1"}, {"status", 404}}}}}),
                    HttpAnswer::text(401, ""),
                    HttpAnswer::json(429, {{"error", {{"message", "Too many requests."}}}})});
    std::vector<std::string> ids(45, "x");
    EXPECT_EQ(run(outlook_mark_read_batch(services_, "outlook", ids)),
              std::unexpected(std::string("api: 429 Too many requests.")));
    EXPECT_EQ(bearers("/v1.0/$batch"),
              (std::vector<std::string>{"Bearer cached", "Bearer cached", "Bearer fresh-1"}));

    // In the background only the log hears of it.
    server_.script("POST", "/v1.0/$batch", {HttpAnswer::text(500, "")});
    mark_outlook_read_later(services_, "outlook", "one");
    const auto until = std::chrono::steady_clock::now() + 20s;
    std::string log;
    while (log.find("mail: Outlook marking read failed (api: 500)") == std::string::npos &&
           std::chrono::steady_clock::now() < until) {
        io_.run_one_for(50ms);
        log = test::read_file(core::local_dir() / "tovel.log");
    }
    EXPECT_NE(log.find("mail: Outlook marking read failed (api: 500)"), std::string::npos);
}

}  // namespace
}  // namespace tovel::mail

namespace tovel::mail {
namespace {

TEST(GraphMessages, DatesAndItems) {
    const std::pair<const char*, std::int64_t> dates[] = {
        {"2024-03-01T12:34:56Z", 1709296496000},
        {"2024-03-01T12:34:56.9999999Z", 1709296496000},
        {"1970-01-01T00:00:00", 0},
        {"1969-12-31T23:59:59Z", -1000},
        {"2024-03-01T12:34", 1709296440000},
        {"2024-03-01 12:34:56Z", 0},
        {"2024-03T12:34:56Z", 0},
        {"2024-03-01Tab:34:56Z", 0},
    };
    for (auto [text, millis] : dates) EXPECT_EQ(graph_date_millis(text), millis) << text;

    const core::Json message = {
        {"id", "AAMk1"},
        {"subject", "Hello"},
        {"from", {{"emailAddress", {{"name", "Bo"}, {"address", "bo@x.org"}}}}},
        {"toRecipients",
         {{{"emailAddress", {{"name", "  "}, {"address", "ana@x.org"}}}},
          {{"emailAddress", {{"name", "C"}}}},
          {{"emailAddress", {{"name", "D"}}}},
          {{"emailAddress", {{"name", "E"}}}}}},
        {"receivedDateTime", "2024-03-01T12:34:56.5Z"},
        {"isRead", false},
        {"hasAttachments", true},
    };
    auto g = graph_message_item(message, "outlook-2");
    ASSERT_TRUE(g);
    EXPECT_EQ(to_json(g->item).dump(),
              R"({"account":"outlook-2","uid":0,"fromName":"Bo","fromAddress":"bo@x.org",)"
              R"("subject":"Hello","date":1709296496000,"unread":true,"toName":"ana@x.org +3"})");
    EXPECT_EQ(g->ref.graph_id, "AAMk1");
    EXPECT_EQ(g->ref.web_link, outlook_web_mail());
    EXPECT_TRUE(g->ref.attachments);

    auto bare =
        graph_message_item({{"id", "x"}, {"isRead", "no"}, {"webLink", "https://w/1"}}, "outlook");
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->item.unread);
    EXPECT_EQ(bare->item.toName, "");
    EXPECT_EQ(bare->ref.web_link, "https://w/1");
    EXPECT_FALSE(graph_message_item({{"id", 7}}, "outlook"));
}

TEST_F(OutlookGraph, FoldersListNewestFirstWithLastingNumbers) {
    const auto message = [](const char* id, const char* date) {
        return core::Json{{"id", id}, {"receivedDateTime", date}, {"subject", id}};
    };
    server_.route("GET", "/v1.0/me/mailFolders/sentitems/messages", [&](const HttpRequest&) {
        return HttpAnswer::json(200, {{"value",
                                       {message("old", "2024-01-01T00:00:00Z"),
                                        {{"no", "id"}},
                                        message("shared", "2024-02-01T00:00:00Z")}}});
    });
    server_.route("GET", "/v1.0/me/mailFolders/junkemail/messages", [&](const HttpRequest&) {
        return HttpAnswer::json(200, {{"value", {message("shared", "2024-02-01T00:00:00Z")}}});
    });
    server_.script("GET", "/v1.0/me/mailFolders/junkemail/messages/$count",
                   {HttpAnswer::text(200,
                                     "\xEF\xBB\xBF"
                                     "12\r\n"),
                    HttpAnswer::text(200, "-3"), HttpAnswer::text(500, "")});
    const auto list = [&](const char* folder) {
        return run(graph_list_messages(services_, "outlook", folder));
    };
    auto sent = list("sent");
    ASSERT_TRUE(sent) << sent.error();
    ASSERT_EQ(sent->items.size(), 2u);
    EXPECT_EQ(sent->items[0].subject, "shared");
    EXPECT_EQ(sent->items[1].subject, "old");
    EXPECT_EQ(sent->total, 0u);
    EXPECT_EQ(sent->folder, "sent");
    EXPECT_EQ(sent->status, "ok");
    EXPECT_EQ(server_.requests_to("/v1.0/me/mailFolders/sentitems/messages").at(0).target,
              "/v1.0/me/mailFolders/sentitems/messages?%24top=100&%24select=id%2Csubject%2Cfrom%2C"
              "toRecipients%2CreceivedDateTime%2CisRead%2ChasAttachments%2CwebLink");
    const std::uint32_t shared = sent->items[0].uid;

    const std::uint64_t totals[] = {12, 0, 0};
    for (auto total : totals) {
        auto spam = list("spam");
        ASSERT_TRUE(spam) << spam.error();
        EXPECT_EQ(spam->total, total);
        ASSERT_EQ(spam->items.size(), 1u);
        EXPECT_EQ(spam->items[0].uid, shared);
    }
    const auto count = server_.requests_to("/v1.0/me/mailFolders/junkemail/messages/$count").at(0);
    EXPECT_EQ(count.target,
              "/v1.0/me/mailFolders/junkemail/messages/$count?%24filter=isRead+eq+false");
    EXPECT_EQ(count.header("ConsistencyLevel"), "eventual");

    auto ref = graph_message_ref("outlook", sent->items[1].uid);
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->graph_id, "old");
    EXPECT_EQ(graph_message_ref("outlook", 9999), std::unexpected(std::string("api: not found")));
    EXPECT_EQ(graph_message_ref("outlook-3", shared),
              std::unexpected(std::string("api: not found")));

    EXPECT_EQ(list("inbox"), std::unexpected(std::string("api: unknown folder")));
    server_.route("GET", "/v1.0/me/mailFolders/drafts/messages",
                  [](const HttpRequest&) { return HttpAnswer::text(413, ""); });
    EXPECT_EQ(list("drafts"), std::unexpected(std::string("tooBig")));
}

TEST_F(OutlookGraph, OpeningFetchesTheSourceOrTakesTheCachedCopy) {
    server_.route("GET", "/v1.0/me/mailFolders/sentitems/messages", [](const HttpRequest&) {
        return HttpAnswer::json(200, {{"value",
                                       {{{"id", "AAMk/1"},
                                         {"webLink", "https://w/1"},
                                         {"receivedDateTime", "2024-03-01T12:34:56Z"}}}}});
    });
    server_.route("GET", "/v1.0/me/messages/AAMk/1/$value", [](const HttpRequest&) {
        return HttpAnswer::text(200, "From: Bo <bo@x.org>\r\nSubject: Lunch\r\n\r\nAt noon?\r\n",
                                "text/plain");
    });
    server_.route("POST", "/v1.0/$batch",
                  [](const HttpRequest&) { return HttpAnswer::json(200, core::Json::object()); });
    auto sent = run(graph_list_messages(services_, "outlook", "sent"));
    ASSERT_TRUE(sent) << sent.error();
    const std::uint32_t number = sent->items.at(0).uid;
    {
        auto& cache = outlook_inbox_cache();
        std::lock_guard lock(cache.mutex);
        InboxSnapshot snapshot;
        snapshot.account = "outlook";
        snapshot.status = "ok";
        snapshot.total = 1;
        snapshot.items.push_back({"outlook", number, "Bo", "bo@x.org", "Lunch", 0, true, ""});
        cache.snapshots["outlook"] = snapshot;
    }

    auto opened = run(mail_open(services_, "outlook", "sent", number));
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->subject, "Lunch");
    EXPECT_EQ(opened->from_address, "bo@x.org");
    EXPECT_EQ(opened->web_url, "https://w/1");
    EXPECT_EQ(opened->date, 1709296496000);
    const auto event = host_.wait_for("mail-inbox", 5s);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->payload["items"][0]["unread"], false);
    EXPECT_EQ(event->payload["total"], 0);
    // Marked read on the server by a task of its own.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (server_.requests_to("/v1.0/$batch").empty() && std::chrono::steady_clock::now() < until)
        io_.run_one_for(50ms);
    ASSERT_EQ(server_.requests_to("/v1.0/$batch").size(), 1u);
    EXPECT_EQ(server_.requests_to("/v1.0/$batch")[0].json()["requests"][0]["url"],
              "/me/messages/AAMk/1");

    mime::OpenedMail copy = *opened;
    copy.subject = "From the cache";
    remember_opened_outlook_message("outlook", number, copy);
    EXPECT_EQ(opened_outlook_cache_size("outlook"), copy.text.size() + copy.html.size() + 512);
    auto cached = run(mail_open(services_, "outlook", "inbox", number));
    ASSERT_TRUE(cached) << cached.error();
    EXPECT_EQ(cached->subject, "From the cache");
    EXPECT_EQ(server_.requests_to("/v1.0/me/messages/AAMk/1/$value").size(), 1u);

    EXPECT_EQ(run(mail_open(services_, "outlook", "sent", 99999)),
              std::unexpected(std::string("api: not found")));
    // A listing without it drops the cached copy.
    server_.route("GET", "/v1.0/me/mailFolders/sentitems/messages", [](const HttpRequest&) {
        return HttpAnswer::json(200, {{"value", core::Json::array()}});
    });
    ASSERT_TRUE(run(graph_list_messages(services_, "outlook", "sent")));
    EXPECT_EQ(opened_outlook_cache_size("outlook"), 0u);
}

}  // namespace
}  // namespace tovel::mail

namespace tovel::mail {
namespace {

core::Json inbox_message(const std::string& id, int minute, bool unread, bool attachments = false) {
    char date[32];
    std::snprintf(date, sizeof date, "2024-03-01T10:%02d:00Z", minute);
    return {{"id", id},
            {"subject", id},
            {"receivedDateTime", date},
            {"isRead", !unread},
            {"hasAttachments", attachments}};
}

class OutlookCheck : public OutlookGraph {
  protected:
    void SetUp() override {
        OutlookGraph::SetUp();
        forget_outlook_state("outlook");
        std::lock_guard lock(outlook_inbox_cache().mutex);
        outlook_inbox_cache().snapshots.clear();
    }
    void TearDown() override {
        forget_outlook_state("outlook");
        OutlookGraph::TearDown();
    }
    void inbox(std::vector<core::Json> messages) {
        server_.route("GET", "/v1.0/me/mailFolders/inbox/messages", [messages](const HttpRequest&) {
            return HttpAnswer::json(200, {{"value", messages}});
        });
    }
    void folder(const std::string& path, std::vector<core::Json> messages) {
        server_.route("GET", "/v1.0/me/mailFolders/" + path + "/messages",
                      [messages](const HttpRequest&) {
                          return HttpAnswer::json(200, {{"value", messages}});
                      });
    }
    void source(const std::string& id, std::string text) {
        server_.route("GET", "/v1.0/me/messages/" + id + "/$value", [text](const HttpRequest&) {
            return HttpAnswer::text(200, "From: Bo <bo@x.org>\r\nSubject: S\r\n\r\n" + text);
        });
    }
    InboxSnapshot check() {
        host_.clear_events();
        testing::run_task(blocking_, testing::ended(outlook_inbox_check(services_, "outlook")));
        std::lock_guard lock(outlook_inbox_cache().mutex);
        return outlook_inbox_cache().snapshots.at("outlook");
    }
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        for (const auto& e : host_.events())
            out.push_back(e.event + " " + e.payload["folder"].get<std::string>());
        return out;
    }
    static std::vector<std::string> subjects(const InboxSnapshot& s) {
        std::vector<std::string> out;
        for (const auto& item : s.items) out.push_back(item.subject);
        return out;
    }
};

TEST_F(OutlookCheck, FreshMessagesTotalsAndAFailedCheck) {
    const std::string kInbox = "/v1.0/me/mailFolders/inbox/messages";
    std::vector<core::Json> messages;
    for (int m = 0; m < 5; ++m) messages.push_back(inbox_message("u" + std::to_string(m), m, true));
    messages.push_back(inbox_message("read", 7, false));
    inbox(messages);
    for (const char* path : {"sentitems", "drafts", "junkemail"}) folder(path, {});
    server_.script("GET", kInbox + "/$count",
                   {HttpAnswer::text(200,
                                     "\xEF\xBB\xBF"
                                     "42\n"),
                    HttpAnswer::text(404, "")});
    for (int m = 0; m < 7; ++m) source("u" + std::to_string(m), "text");
    source("read", "text");

    // The first check after start: nothing is fresh.
    InboxSnapshot first = check();
    EXPECT_EQ(first.status, "ok");
    EXPECT_EQ(subjects(first), (std::vector<std::string>{"read", "u4", "u3", "u2", "u1", "u0"}));
    EXPECT_EQ(first.total, 42u);
    EXPECT_TRUE(first.fresh.empty());
    EXPECT_EQ(events(), (std::vector<std::string>{"mail-inbox inbox", "mail-folder sent",
                                                  "mail-folder drafts", "mail-folder spam"}));
    EXPECT_EQ(server_.requests_to(kInbox).at(0).target,
              kInbox +
                  "?%24filter=inferenceClassification+eq+%27focused%27&%24top=100&%24select=id"
                  "%2Csubject%2Cfrom%2CreceivedDateTime%2CisRead%2ChasAttachments%2CwebLink");
    const auto count = server_.requests_to(kInbox + "/$count").at(0);
    EXPECT_EQ(count.target, kInbox +
                                "/$count?%24filter=inferenceClassification+eq+%27focused%27+"
                                "and+isRead+eq+false");
    EXPECT_EQ(count.header("ConsistencyLevel"), "eventual");

    // One newer unread message is fresh; one as old as the newest seen is not.
    messages.push_back(inbox_message("u5", 4, true));
    messages.push_back(inbox_message("u6", 9, true));
    inbox(messages);
    InboxSnapshot second = check();
    ASSERT_EQ(second.items.size(), 8u);
    EXPECT_EQ(second.items[0].subject, "u6");
    EXPECT_EQ(second.fresh, (std::vector<std::uint32_t>{second.items[0].uid}));
    EXPECT_EQ(second.total, 7u) << "a count that failed: the unread ones listed";
    for (const auto& a : first.items) {
        for (const auto& b : second.items) {
            if (a.subject == b.subject) {
                EXPECT_EQ(a.uid, b.uid) << a.subject;
            }
        }
    }

    // Refused twice: the items and total stay, marked for a new sign-in.
    server_.route("GET", kInbox, [](const HttpRequest&) { return HttpAnswer::text(401, ""); });
    InboxSnapshot failed = check();
    EXPECT_EQ(failed.status, "reconnect");
    EXPECT_EQ(subjects(failed), subjects(second));
    EXPECT_EQ(failed.total, 7u);
    EXPECT_TRUE(failed.fresh.empty());
    EXPECT_EQ(events(), (std::vector<std::string>{"mail-inbox inbox"}));
    EXPECT_NE(test::read_file(core::local_dir() / "tovel.log")
                  .find("mail: outlook check failed (reconnect)"),
              std::string::npos);
}

TEST_F(OutlookCheck, AFolderThatFailsIsLoggedAndTheOthersGoOn) {
    inbox({});
    folder("sentitems", {inbox_message("s1", 1, false)});
    server_.route("GET", "/v1.0/me/mailFolders/drafts/messages",
                  [](const HttpRequest&) { return HttpAnswer::text(500, ""); });
    folder("junkemail", {});
    source("s1", "sent text");
    check();
    EXPECT_EQ(events(), (std::vector<std::string>{"mail-inbox inbox", "mail-folder sent",
                                                  "mail-folder spam"}));
    EXPECT_NE(test::read_file(core::local_dir() / "tovel.log")
                  .find("mail: outlook drafts check failed (api: 500)"),
              std::string::npos);
    // Sent mail is read ahead too.
    EXPECT_GT(opened_outlook_cache_size("outlook"), 0u);
}

TEST_F(OutlookCheck, ReadingAheadKeepsToItsBudget) {
    // About 30 and 20 MiB of text: the second would pass 48 MiB.
    const std::string line(76, 'x');
    std::string big, bigger;
    for (int i = 0; i < 20 * 13'800; ++i) big += line + "\r\n";
    for (int i = 0; i < 30 * 13'800; ++i) bigger += line + "\r\n";
    inbox({inbox_message("bigger", 9, false), inbox_message("big", 8, false),
           inbox_message("small", 7, false), inbox_message("attached", 6, false, true)});
    for (const char* path : {"sentitems", "drafts", "junkemail"}) folder(path, {});
    source("bigger", bigger);
    source("big", big);
    source("small", "small");
    source("attached", "with a file");
    check();
    EXPECT_EQ(server_.requests_to("/v1.0/me/messages/bigger/$value").size(), 1u);
    EXPECT_EQ(server_.requests_to("/v1.0/me/messages/big/$value").size(), 1u);
    EXPECT_TRUE(server_.requests_to("/v1.0/me/messages/small/$value").empty())
        << "reading ahead stops at the message over the budget";
    EXPECT_TRUE(server_.requests_to("/v1.0/me/messages/attached/$value").empty());
    const std::size_t kept = opened_outlook_cache_size("outlook");
    EXPECT_GT(kept, 30u << 20);
    EXPECT_LE(kept, kOutlookBodyBudget);

    // The next check keeps what is cached and asks again only for the rest.
    check();
    EXPECT_EQ(server_.requests_to("/v1.0/me/messages/bigger/$value").size(), 1u);
    EXPECT_EQ(server_.requests_to("/v1.0/me/messages/big/$value").size(), 2u);
    EXPECT_EQ(opened_outlook_cache_size("outlook"), kept);
}

TEST_F(OutlookCheck, AMessageGoneWhileItsBodyCameIsDropped) {
    inbox({});
    folder("sentitems", {inbox_message("gone", 2, false), inbox_message("kept", 1, false)});
    folder("drafts", {});
    folder("junkemail", {});
    source("kept", "kept text");
    server_.route("GET", "/v1.0/me/messages/gone/$value", [](const HttpRequest&) {
        // Listed again meanwhile without it.
        std::vector<GraphItem> left(1);
        left[0].ref.graph_id = "kept";
        replace_folder_table("outlook", "sent", left);
        return HttpAnswer::text(200, "Subject: gone\r\n\r\ngone text");
    });
    check();
    EXPECT_EQ(server_.requests_to("/v1.0/me/messages/gone/$value").size(), 1u);
    auto kept = graph_message_ref("outlook", 2);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->graph_id, "kept");
    const std::size_t cached = opened_outlook_cache_size("outlook");
    EXPECT_GT(cached, 512u);
    EXPECT_LT(cached, 512u + 20) << "only the message still listed";
}

}  // namespace
}  // namespace tovel::mail

namespace tovel::mail {
namespace {

TEST_F(OutlookCheck, PagesAndSearches) {
    const std::string kInbox = "/v1.0/me/mailFolders/inbox/messages";
    const std::string kSent = "/v1.0/me/mailFolders/sentitems/messages";
    const std::string kSelect =
        "%24select=id%2Csubject%2Cfrom%2CtoRecipients%2CreceivedDateTime%2CisRead%2C"
        "hasAttachments%2CwebLink";
    const std::string next = graph_base() + "/me/mailFolders/inbox/messages?%24skip=50";
    const std::vector<core::Json> answers = {
        {{"value", {inbox_message("a", 1, true), inbox_message("b", 3, false)}},
         {"@odata.nextLink", next}},
        {{"value", core::Json::array()}, {"@odata.nextLink", next}},
        {{"value", {inbox_message("b", 3, false), inbox_message("c", 2, false)}}},
        // The inbox check's.
        {{"value", {inbox_message("b", 3, false)}}},
    };
    auto served = std::make_shared<std::atomic<std::size_t>>(0);
    server_.route("GET", kInbox, [answers, served](const HttpRequest&) {
        return HttpAnswer::json(200, answers.at(std::min(answers.size() - 1, (*served)++)));
    });
    const auto page = [&](const char* folder, const char* words, std::optional<std::string> cursor,
                          std::uint64_t skip) {
        return run(mail_page(services_, "outlook", folder, words, cursor, skip));
    };

    auto first = page("inbox", "", std::nullopt, 0);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(server_.requests_to(kInbox).at(0).target,
              kInbox + "?%24top=50&" + kSelect +
                  "&%24filter=inferenceClassification+eq+%27focused%27&%24skip=0");
    ASSERT_EQ(first->items.size(), 2u);
    EXPECT_EQ(first->items[0].subject, "b");
    EXPECT_EQ(first->next, next);
    EXPECT_EQ(to_json(*first).dump().substr(0, 10), R"({"items":[)");

    // A next link with nothing on its page ends the paging.
    auto empty = page("inbox", "", next, 0);
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->items.empty());
    EXPECT_EQ(empty->next, std::nullopt);
    EXPECT_EQ(server_.requests_to(kInbox).at(1).target,
              "/v1.0/me/mailFolders/inbox/messages?%24skip=50");

    // The numbers a page gave stay the same in the inbox check and later pages.
    auto later = page("inbox", "", next, 0);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->items.at(0).uid, first->items[0].uid);
    for (const char* path : {"sentitems", "drafts", "junkemail"}) folder(path, {});
    source("b", "b");
    EXPECT_EQ(check().items.at(0).uid, first->items[0].uid);

    // Search: the quoted words only, no filter and no skip.
    server_.route("GET", kSent, [](const HttpRequest&) {
        return HttpAnswer::json(200, {{"value", core::Json::array()}, {"@odata.nextLink", 7}});
    });
    auto found = page("sent", " say \"hi\"\t\\ now ", std::nullopt, 30);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->next, std::nullopt);
    EXPECT_EQ(server_.requests_to(kSent).back().target,
              kSent + "?%24top=50&" + kSelect + "&%24search=%22say++hi++++now%22");
    // Sent without words: no focused filter, the skip sent.
    ASSERT_TRUE(page("sent", "", std::nullopt, 30));
    EXPECT_EQ(server_.requests_to(kSent).back().target,
              kSent + "?%24top=50&" + kSelect + "&%24skip=30");

    // Cursors elsewhere and unknown folders never reach the network.
    const std::size_t sent_before = server_.requests().size();
    EXPECT_EQ(page("inbox", "", "https://evil.example/v1.0/me/messages", 0),
              std::unexpected(std::string("api: bad cursor")));
    EXPECT_EQ(page("inbox", "", server_.base() + "/v2/me", 0),
              std::unexpected(std::string("api: bad cursor")));
    EXPECT_EQ(page("archive", "", std::nullopt, 0),
              std::unexpected(std::string("api: unknown folder")));
    EXPECT_EQ(server_.requests().size(), sent_before);
}

TEST_F(OutlookCheck, PageReferencesAreEmptiedAtThreeThousandAndOne) {
    const std::string kDrafts = "/v1.0/me/mailFolders/drafts/messages";
    std::vector<core::Json> many;
    for (int i = 0; i < 3001; ++i) many.push_back(inbox_message("m" + std::to_string(i), 1, false));
    server_.script("GET", kDrafts,
                   {HttpAnswer::json(200, {{"value", many}}),
                    HttpAnswer::json(200, {{"value", {inbox_message("last", 2, false)}}})});
    auto big = run(mail_page(services_, "outlook", "drafts", "", std::nullopt, 0));
    ASSERT_TRUE(big) << big.error();
    ASSERT_EQ(big->items.size(), 3001u);
    const std::uint32_t early = big->items[0].uid;
    EXPECT_TRUE(graph_message_ref("outlook", early));
    auto small = run(mail_page(services_, "outlook", "drafts", "", std::nullopt, 0));
    ASSERT_TRUE(small);
    EXPECT_EQ(graph_message_ref("outlook", early), std::unexpected(std::string("api: not found")));
    auto last = graph_message_ref("outlook", small->items.at(0).uid);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->graph_id, "last");
}

}  // namespace
}  // namespace tovel::mail
