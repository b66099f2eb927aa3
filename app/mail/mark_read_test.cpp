// Marking Outlook mail read against a loopback Graph, and the two commands'
// arguments.
#include "mail/mark_read.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/secrets.h"
#include "mail/gmail_connect.h"
#include "mail/outlook.h"
#include "mail/outlook_inbox.h"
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
using Uids = std::vector<std::uint32_t>;

const std::string kInbox = "/v1.0/me/mailFolders/inbox/messages";
const std::string kJunk = "/v1.0/me/mailFolders/junkemail/messages";
const std::string kBatch = "/v1.0/$batch";

core::Json ids_page(int from, int to, std::optional<std::string> next = std::nullopt) {
    core::Json value = core::Json::array();
    for (int n = from; n < to; ++n) value.push_back({{"id", "m" + std::to_string(n)}});
    core::Json page = {{"value", std::move(value)}};
    if (next) page["@odata.nextLink"] = *next;
    return page;
}

InboxItem unread(std::uint32_t uid) {
    InboxItem item;
    item.account = "outlook";
    item.uid = uid;
    item.unread = true;
    return item;
}

class OutlookMarkRead : public ::testing::Test {
  protected:
    void SetUp() override {
        services_->http = http_;
        settings_->change([](settings::Settings& s) {
            s.mailAccounts.outlook = "ana@contoso.com";
            s.mailAccounts.outlookClient = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";
        });
        ASSERT_TRUE(secrets_->write_secret("outlook-token-1", "rt"));
        server_.route("POST", "/common/oauth2/v2.0/token", [](const HttpRequest&) {
            return HttpAnswer::json(200, {{"access_token", "fresh"}, {"expires_in", 3600}});
        });
        cache_access_token("outlook", {"cached", 3600, {}, {}});
        server_.route("POST", kBatch, [](const HttpRequest&) {
            return HttpAnswer::json(200, {{"responses", core::Json::array()}});
        });
        forget_outlook_state("outlook");
        std::lock_guard lock(outlook_inbox_cache().mutex);
        outlook_inbox_cache().snapshots.clear();
        (void)take_inbox_stale();
    }
    void TearDown() override {
        http_->stop();
        forget_outlook_token("outlook");
        forget_outlook_state("outlook");
    }
    // A cached inbox of three unread items, with a fresh one.
    void cache_inbox(std::uint64_t total, Uids uids = {1, 2, 3}) {
        InboxSnapshot s;
        s.account = "outlook";
        s.status = "ok";
        s.total = total;
        for (std::uint32_t uid : uids) s.items.push_back(unread(uid));
        s.fresh = {uids.front()};
        std::lock_guard lock(outlook_inbox_cache().mutex);
        outlook_inbox_cache().snapshots["outlook"] = s;
    }
    InboxSnapshot cached() {
        std::lock_guard lock(outlook_inbox_cache().mutex);
        return outlook_inbox_cache().snapshots.at("outlook");
    }
    static std::vector<bool> unread_flags(const InboxSnapshot& s) {
        std::vector<bool> out;
        for (const auto& item : s.items) out.push_back(item.unread);
        return out;
    }
    std::size_t inbox_events() const {
        std::size_t n = 0;
        for (const auto& e : host_.events()) n += e.event == "mail-inbox";
        return n;
    }
    std::string program_log() const { return test::read_file(core::local_dir() / "tovel.log"); }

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
    testing::TaskThread tasks_;
    std::shared_ptr<MailServices> services_ =
        std::make_shared<MailServices>(settings_, host_, secrets_, blocking_, tasks_.executor());
};

TEST_F(OutlookMarkRead, AllOfTheFocusedInboxPageByPageInBatchesOfTwenty) {
    const std::string second = graph_base() + "/me/mailFolders/inbox/messages?%24skiptoken=A";
    const std::string third = graph_base() + "/me/mailFolders/inbox/messages?%24skiptoken=B";
    server_.script("GET", kInbox,
                   {HttpAnswer::json(200, ids_page(0, 100, second)),
                    HttpAnswer::json(200, ids_page(100, 200, third)),
                    HttpAnswer::json(200, ids_page(200, 250))});
    cache_inbox(5);

    EXPECT_EQ(tasks_.run(mail_mark_all_read(*services_, "outlook", "sent")), 250u)
        << "every folder but spam marks the inbox";
    const auto gets = server_.requests_to(kInbox);
    ASSERT_EQ(gets.size(), 3u);
    EXPECT_EQ(gets[0].target, kInbox +
                                  "?%24filter=inferenceClassification+eq+%27focused%27+and+isRead+"
                                  "eq+false&%24select=id&%24top=100");
    EXPECT_EQ(gets[1].target, "/v1.0/me/mailFolders/inbox/messages?%24skiptoken=A");
    EXPECT_EQ(gets[2].target, "/v1.0/me/mailFolders/inbox/messages?%24skiptoken=B");
    const auto batches = server_.requests_to(kBatch);
    ASSERT_EQ(batches.size(), 13u);
    std::vector<std::string> marked;
    for (const auto& b : batches) {
        const auto requests = b.json().at("requests");
        EXPECT_LE(requests.size(), 20u);
        for (const auto& r : requests) marked.push_back(r["url"]);
    }
    ASSERT_EQ(marked.size(), 250u);
    EXPECT_EQ(marked.front(), "/me/messages/m0");
    EXPECT_EQ(marked.back(), "/me/messages/m249");

    const InboxSnapshot after = cached();
    EXPECT_EQ(after.total, 0u);
    EXPECT_EQ(unread_flags(after), (std::vector<bool>{false, false, false}));
    EXPECT_TRUE(after.fresh.empty());
    const auto event = host_.wait_for("mail-inbox", 1s);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->payload["items"][0]["unread"], false);
    EXPECT_TRUE(take_inbox_stale());
    EXPECT_NE(program_log().find("mail: marked 250 email(s) read in outlook"), std::string::npos);
}

TEST_F(OutlookMarkRead, SpamLeavesTheInboxAloneButWakesTheRefresher) {
    server_.route("GET", kJunk,
                  [](const HttpRequest&) { return HttpAnswer::json(200, ids_page(0, 3)); });
    cache_inbox(3);
    EXPECT_EQ(tasks_.run(mail_mark_all_read(*services_, "outlook", "spam")), 3u);
    EXPECT_EQ(server_.requests_to(kJunk).at(0).target,
              kJunk + "?%24filter=isRead+eq+false&%24select=id&%24top=100");
    EXPECT_EQ(server_.requests_to(kBatch).size(), 1u);
    const InboxSnapshot after = cached();
    EXPECT_EQ(after.total, 3u);
    EXPECT_EQ(unread_flags(after), (std::vector<bool>{true, true, true}));
    EXPECT_EQ(inbox_events(), 0u);
    EXPECT_TRUE(take_inbox_stale());
    EXPECT_NE(program_log().find("mail: marked 3 email(s) read in outlook"), std::string::npos);
}

TEST_F(OutlookMarkRead, ANextLinkOffGraphNeverGetsTheTokenAndNothingIsMarked) {
    test::LoopbackServer elsewhere;
    const std::string foreign[] = {
        elsewhere.base() + "/v1.0/me/mailFolders/inbox/messages?%24skiptoken=A",
        graph_base() + "?x",
    };
    cache_inbox(2);
    for (const std::string& link : foreign) {
        server_.script("GET", kInbox, {HttpAnswer::json(200, ids_page(0, 100, link))});
        EXPECT_EQ(tasks_.run(mail_mark_all_read(*services_, "outlook", "inbox")),
                  std::unexpected(std::string("api: bad cursor")))
            << link;
    }
    EXPECT_TRUE(elsewhere.requests().empty());
    EXPECT_TRUE(server_.requests_to(kBatch).empty());
    EXPECT_EQ(cached().total, 2u);
    EXPECT_EQ(inbox_events(), 0u);
    EXPECT_FALSE(take_inbox_stale());

    // A failing page or batch: its error, the cache as it was.
    server_.script("GET", kInbox, {HttpAnswer::json(503, {{"error", {{"message", "Busy."}}}})});
    EXPECT_EQ(tasks_.run(mail_mark_all_read(*services_, "outlook", "inbox")),
              std::unexpected(std::string("api: 503 Busy.")));
    server_.script("GET", kInbox, {HttpAnswer::json(200, ids_page(0, 1))});
    server_.script("POST", kBatch, {HttpAnswer::text(500, "")});
    EXPECT_EQ(tasks_.run(mail_mark_all_read(*services_, "outlook", "inbox")),
              std::unexpected(std::string("api: 500")));
    EXPECT_EQ(cached().total, 2u);
    EXPECT_EQ(inbox_events(), 0u);
    EXPECT_EQ(program_log().find("email(s) read"), std::string::npos);
}

TEST_F(OutlookMarkRead, ChosenMessagesByTheirNumbers) {
    std::vector<GraphItem> listed(2);
    listed[0].ref.graph_id = "AAMk/1";
    listed[1].ref.graph_id = "AAMk/2";
    replace_folder_table("outlook", "sent", listed);
    const std::uint32_t one = listed[0].item.uid, two = listed[1].item.uid;
    cache_inbox(0, {one, 900, two});

    // Numbers no table knows: no batch, yet fresh emptied and announced.
    ASSERT_TRUE(tasks_.run(mail_mark_read(*services_, "outlook", "inbox", {777, 778})));
    EXPECT_TRUE(server_.requests_to(kBatch).empty());
    EXPECT_TRUE(cached().fresh.empty());
    EXPECT_EQ(inbox_events(), 1u);

    // Known ones in the order given; total 0 stays 0.
    ASSERT_TRUE(tasks_.run(mail_mark_read(*services_, "outlook", "sent", {two, 777, one})));
    const auto batches = server_.requests_to(kBatch);
    ASSERT_EQ(batches.size(), 1u);
    const auto requests = batches[0].json()["requests"];
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["url"], "/me/messages/AAMk/2");
    EXPECT_EQ(requests[1]["url"], "/me/messages/AAMk/1");
    EXPECT_EQ(unread_flags(cached()), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(cached().total, 0u);

    // A refused batch changes nothing.
    cache_inbox(3, {one, two});
    server_.script("POST", kBatch, {HttpAnswer::text(401, ""), HttpAnswer::text(401, "")});
    EXPECT_EQ(tasks_.run(mail_mark_read(*services_, "outlook", "inbox", {one})),
              std::unexpected(std::string("reconnect")));
    EXPECT_EQ(unread_flags(cached()), (std::vector<bool>{true, true}));
    EXPECT_EQ(cached().fresh, Uids{one});
}

// Calls a row of the table as the dispatcher would and waits for its answer.
core::Reply call(const std::vector<core::CommandSpec>& rows, const std::string& command,
                 core::Json args) {
    std::promise<core::Reply> answer;
    auto got = answer.get_future();
    for (const auto& row : rows)
        if (row.name == command)
            row.handler({command, std::move(args), "island", {}, {}, false},
                        [&answer](core::Reply r) { answer.set_value(std::move(r)); });
    if (got.wait_for(20s) != std::future_status::ready) std::abort();
    return got.get();
}

TEST_F(OutlookMarkRead, TheCommandsArgumentsAndAnswers) {
    const auto rows = mark_read_command_rows(services_);
    const core::Json bad_uids[] = {core::Json(5), core::Json::array({1, -1}),
                                   core::Json::array({1, 4294967296LL}), core::Json::array({"1"}),
                                   core::Json::array({1.5})};
    for (const auto& uids : bad_uids) {
        auto r = call(rows, "mail_mark_read",
                      {{"account", "outlook"}, {"folder", "inbox"}, {"uids", uids}});
        ASSERT_FALSE(r) << uids.dump();
        EXPECT_NE(r.error().find("uids"), std::string::npos) << r.error();
    }
    EXPECT_FALSE(call(rows, "mail_mark_all_read", {{"account", "outlook"}}));
    EXPECT_TRUE(server_.requests().empty());

    const auto largest = call(
        rows, "mail_mark_read",
        {{"account", "outlook"}, {"folder", "inbox"}, {"uids", core::Json::array({4294967295LL})}});
    EXPECT_EQ(largest, core::Reply(core::Json(nullptr))) << (largest ? "" : largest.error());
    server_.route("GET", kInbox,
                  [](const HttpRequest&) { return HttpAnswer::json(200, ids_page(0, 2)); });
    EXPECT_EQ(call(rows, "mail_mark_all_read", {{"account", "outlook"}, {"folder", "inbox"}}),
              core::Reply(core::Json(2)));
}

}  // namespace
}  // namespace tovel::mail
