// Folders by special use, header records, the message cache's entries and
// the two commands' paths that only a scripted server can show.
#include "mail/folders.h"

#include <gtest/gtest.h>

#include <future>

#include "core/secrets.h"
#include "mail/folder_commands.h"
#include "mail/gmail_connect.h"
#include "mail/message_cache.h"
#include "mail/testing/tls_peer.h"
#include "platform/fake/credentials.h"
#include "settings/store.h"
#include "tests/support/fake_host.h"
#include "tests/support/temp_env.h"

namespace tovel::mail {
namespace {

InboxItem unread_item(std::uint32_t uid) {
    InboxItem item;
    item.account = "gmail";
    item.uid = uid;
    item.unread = true;
    return item;
}

using namespace std::chrono_literals;
using testing::PeerSession;
using testing::TlsPeer;

TEST(ImapFolders, FindsTheMailboxOfTheFlagInTheListAnswer) {
    struct Case {
        const char* name;
        std::string answer;
        std::string_view flag;
        std::expected<std::string, std::string> want;
    };
    const std::expected<std::string, std::string> none =
        std::unexpected(std::string("api: folder not found"));
    const std::vector<Case> cases = {
        {"plain",
         "* LIST (\\HasNoChildren) \"/\" \"INBOX\"\r\n* LIST (\\HasNoChildren \\Sent) \"/\" "
         "\"[Gmail]/Sent Mail\"\r\n",
         "\\Sent", "[Gmail]/Sent Mail"},
        {"the flag in other letter case",
         "* LIST (\\HasNoChildren \\junk) \"/\" \"[Gmail]/Spam\"\r\n", "\\Junk", "[Gmail]/Spam"},
        {"a quoted quote and backslash",
         "* LIST (\\Drafts) \".\" \"My \\\"drafts\\\" \\\\ here\"\r\n", "\\Drafts",
         "My \"drafts\" \\ here"},
        {"a NIL delimiter and a bare name", "* LIST (\\Junk) NIL Spam\r\n", "\\Junk", "Spam"},
        {"a line without \")\" ends the search",
         "* LIST (\\Sent \"/\" Sent\r\n* LIST (\\Sent) \"/\" Other\r\n", "\\Sent", none},
        {"no closing quote of the delimiter", "* LIST (\\Sent) \"/ Sent\r\n", "\\Sent", ""},
        {"a flag that only starts like it", "* LIST (\\SentItems) \"/\" X\r\n", "\\Sent", none},
        {"other lines are not LIST lines", "* LSUB (\\Sent) \"/\" X\r\n* OK\r\n", "\\Sent", none},
    };
    for (const Case& c : cases) EXPECT_EQ(mailbox_with_flag(c.answer, c.flag), c.want) << c.name;
    EXPECT_EQ(special_use_flag("spam"), "\\Junk");
    EXPECT_EQ(special_use_flag("inbox"), "");
    EXPECT_EQ(special_use_flag("Sent"), "");
}

TEST(ImapFolders, ReadsUidValidityAndTheNewestUids) {
    EXPECT_EQ(imap_uidvalidity("* FLAGS ()\r\n* OK [UIDVALIDITY 1735000000] UIDs valid\r\n"),
              1735000000u);
    EXPECT_EQ(imap_uidvalidity("* OK [UIDVALIDITY +7]\r\n"), 7u);
    EXPECT_EQ(imap_uidvalidity("* OK [UIDVALIDITY  42 ]"), 42u);
    EXPECT_EQ(imap_uidvalidity("* 3 EXISTS\r\n"), 0u);
    EXPECT_EQ(imap_uidvalidity("* OK [UIDVALIDITY x]\r\n"), 0u);
    EXPECT_EQ(imap_uidvalidity("* OK [UIDVALIDITY 4294967296]\r\n"), 0u);

    const std::vector<std::uint32_t> sorted = {1, 4, 9, 12};
    EXPECT_EQ(newest_uids(sorted, 3), (std::vector<std::uint32_t>{12, 9, 4}));
    EXPECT_EQ(newest_uids(sorted, 100), (std::vector<std::uint32_t>{12, 9, 4, 1}));
    EXPECT_TRUE(newest_uids({}, 100).empty());
}

std::string header_record(int n, std::string_view uid, std::string_view flags,
                          std::string_view date, std::string_view headers) {
    std::string out = "* " + std::to_string(n) + " FETCH (";
    if (!uid.empty()) out += "UID " + std::string(uid) + " ";
    out += "FLAGS (" + std::string(flags) + ")";
    if (!date.empty()) out += " INTERNALDATE \"" + std::string(date) + "\"";
    out += " BODY[HEADER.FIELDS (FROM TO SUBJECT)] {" + std::to_string(headers.size()) + "}\r\n" +
           std::string(headers) + ")\r\n";
    return out;
}

TEST(ImapFolders, TurnsHeaderRecordsIntoItemsNewestFirst) {
    const std::string answer =
        header_record(
            1, "10", "\\Seen", "21-Dec-2026 10:00:00 +0000",
            "From: =?utf-8?Q?Jo=C3=A3o?= <joao@x.test>\r\nTo: bo@x.test, \"Caio\" <c@x.test>, "
            "d@x.test\r\nSubject: =?utf-8?Q?Ol=C3=A1?=\r\n\r\n") +
        header_record(2, "", "", "22-Dec-2026 10:00:00 +0000", "Subject: no uid\r\n\r\n") +
        header_record(3, "11", "\\SEEN \\Flagged", "23-Dec-2026 10:00:00 -0300",
                      "From: ana@x.test\r\nTo: Bo Reis <bo@x.test>\r\n\r\n") +
        header_record(4, "12", "\\Answered", "", "Subject: undated\r\n\r\n") +
        "* 5 FETCH (UID 13)\r\n";
    const auto items = inbox_items(answer, "gmail-2");
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].uid, 11u);
    EXPECT_EQ(items[0].date, 1798020000000 + 3 * 3600 * 1000);
    EXPECT_FALSE(items[0].unread);
    EXPECT_EQ(items[0].fromAddress, "ana@x.test");
    EXPECT_EQ(items[0].toName, "Bo Reis");
    EXPECT_EQ(items[1].uid, 10u);
    EXPECT_EQ(items[1].account, "gmail-2");
    EXPECT_EQ(items[1].fromName, "João");
    EXPECT_EQ(items[1].subject, "Olá");
    EXPECT_EQ(items[1].toName, "bo@x.test +2");
    EXPECT_FALSE(items[1].unread);
    // No date reads 0 and sorts last; no header block and no FLAGS read as
    // empty headers and unread.
    EXPECT_EQ(items[2].uid, 12u);
    EXPECT_EQ(items[2].date, 0);
    EXPECT_TRUE(items[2].unread);
    EXPECT_EQ(items[2].toName, "");
    EXPECT_EQ(items[3].uid, 13u);
    EXPECT_TRUE(items[3].unread);
    EXPECT_EQ(items[3].subject, "");
}

mime::OpenedMail mail_of(std::uint32_t uid, std::size_t text, std::size_t html = 0) {
    mime::OpenedMail m;
    m.uid = uid;
    m.text.assign(text, 't');
    m.html.assign(html, 'h');
    return m;
}

TEST(MessageCache, EntryOperationsByTheTable) {
    MessageCacheEntry entry;
    EXPECT_TRUE(
        entry.insert_within(mail_of(5, 100, 400), 1012));  // 100 + 400 + 512, exactly the budget
    EXPECT_EQ(entry.size, 1012u);
    EXPECT_FALSE(entry.insert_within(mail_of(6, 0), 1523));  // one byte short
    EXPECT_TRUE(entry.insert_within(mail_of(6, 0), 1524));
    // A replaced UID gives its old cost back, but the budget is checked
    // against the size with it still counted.
    EXPECT_FALSE(entry.insert_within(mail_of(5, 10), 1524 + 522 - 1));
    EXPECT_TRUE(entry.insert_within(mail_of(5, 10), 1524 + 522));
    EXPECT_EQ(entry.size, 512u + 522);
    EXPECT_EQ(entry.messages.at(5).text.size(), 10u);

    const std::vector<std::uint32_t> listed = {7, 6, 5};
    EXPECT_EQ(entry.missing_uids(listed), (std::vector<std::uint32_t>{7}));
    entry.keep_only(std::vector<std::uint32_t>{6, 9});
    EXPECT_EQ(entry.messages.size(), 1u);
    EXPECT_EQ(entry.size, 512u);

    entry.reset_if_changed("", 0);  // the new entry's owner: nothing changes
    EXPECT_EQ(entry.messages.size(), 1u);
    entry.reset_if_changed("ana@x.test", 0);
    EXPECT_TRUE(entry.messages.empty());
    EXPECT_EQ(entry.size, 0u);
    entry.insert_within(mail_of(1, 1), kFolderCacheBudget);
    entry.reset_if_changed("ana@x.test", 0);
    EXPECT_EQ(entry.messages.size(), 1u);
    entry.reset_if_changed("ana@x.test", 9);
    EXPECT_TRUE(entry.messages.empty());
    EXPECT_EQ(entry.address, "ana@x.test");
    EXPECT_EQ(entry.uidvalidity, 9u);
    EXPECT_EQ(kFolderCacheBudget, 16'777'216u);
}

TEST(MessageCache, BuildsTheWebLinkFromTheThread) {
    std::size_t at = 0;
    auto record = [&](std::string text) {
        at = 0;
        return imap_parse_value(text, at)->items;
    };
    const std::string body = "Subject: Hi\r\n\r\nhello\r\n";
    auto m = build_opened_mail(
        "gmail", "ana+x@gmail.com", 7,
        record("(UID 7 X-GM-THRID 1234567890123 INTERNALDATE \"21-Dec-2026 10:00:00 +0000\")"),
        body);
    EXPECT_EQ(m.web_url, "https://mail.google.com/mail/?authuser=ana+x@gmail.com#all/11f71fb04cb");
    EXPECT_EQ(m.date, 1797847200000);
    EXPECT_EQ(m.subject, "Hi");
    EXPECT_EQ(m.uid, 7u);
    m = build_opened_mail("gmail", "a@x.test", 7, record("(UID 7 X-GM-THRID junk)"), body);
    EXPECT_EQ(m.web_url, "https://mail.google.com/mail/?authuser=a@x.test#all/0");
    EXPECT_EQ(m.date, 0);
}

TEST(InboxSnapshots, MarkingReadLowersTheTotalOncePerUnreadItem) {
    test::FakeHost host;
    gmail_inbox_cache().snapshots.clear();
    inbox_cache_mark_read(host, "gmail", 1);  // no snapshot: nothing sent
    EXPECT_TRUE(host.events().empty());
    InboxSnapshot snapshot;
    snapshot.account = "gmail";
    snapshot.total = 1;
    snapshot.items = {unread_item(1), unread_item(1), unread_item(2)};
    snapshot.fresh = {1, 2};
    gmail_inbox_cache().snapshots["gmail"] = snapshot;
    struct Step {
        std::uint32_t uid;
        std::uint64_t total;
    };
    // Two unread items of one UID count twice, but never below 0; a read one not again.
    for (const Step step : {Step{1, 0}, Step{1, 0}, Step{7, 0}}) {
        const std::size_t before = host.events().size();
        inbox_cache_mark_read(host, "gmail", step.uid);
        auto event = host.wait_for("mail-inbox", 5s, before);
        ASSERT_TRUE(event);
        EXPECT_EQ(event->payload["total"], step.total);
        EXPECT_TRUE(event->payload["fresh"].empty());
    }
    const auto& kept = gmail_inbox_cache().snapshots.at("gmail");
    EXPECT_FALSE(kept.items[0].unread);
    EXPECT_TRUE(kept.items[2].unread);
    gmail_inbox_cache().snapshots["gmail"].total = 5;
    inbox_cache_mark_read(host, "gmail", 2);
    EXPECT_EQ(gmail_inbox_cache().snapshots.at("gmail").total, 4u);
}

// The commands against a scripted server that logs what it hears.
class FolderScript : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_message_cache().entries.clear();
        inbox_message_cache().entries.clear();
        gmail_inbox_cache().snapshots.clear();
        ASSERT_FALSE(save_mail_account(*settings_, nullptr, "gmail", "ana@x.test"));
        ASSERT_TRUE(secrets_->write_secret("gmail-app-password", "pw"));
    }
    void serve(TlsPeer& peer) { services_.imap.server = {"127.0.0.1", peer.port()}; }

    // Greets, takes the LOGIN and answers each later command from `answers`
    // by its text without the tag ("" ends the connection).
    TlsPeer::Script script(std::function<std::string(const std::string&)> answers) {
        return [this, answers](PeerSession& s) {
            s.send("* OK ready\r\n");
            if (!s.read_line()) return;
            s.send("D1 OK logged in\r\n");
            for (;;) {
                auto line = s.read_line();
                if (!line) return;
                std::string command = line->substr(line->find(' ') + 1);
                command.resize(command.size() - 2);
                const std::string tag = line->substr(0, line->find(' '));
                {
                    std::lock_guard lock(mutex_);
                    heard_.push_back(command);
                }
                const std::string answer = answers(command);
                if (answer.empty()) return;
                s.send(answer + tag + " OK done\r\n");
            }
        };
    }
    std::vector<std::string> heard() {
        std::lock_guard lock(mutex_);
        return heard_;
    }

    test::TempEnv env_;
    test::ScopedEnv ca_{"TOVEL_TEST_MAIL_CA", testing::test_certs().ca.string()};
    test::FakeHost host_;
    platform::fake::FakeCredentials store_;
    std::shared_ptr<secrets::Secrets> secrets_ = std::make_shared<secrets::Secrets>(store_);
    std::shared_ptr<settings::SettingsStore> settings_ =
        std::make_shared<settings::SettingsStore>(settings::Settings{});
    asio::thread_pool blocking_{2};
    testing::TaskThread tasks_;
    MailServices services_{settings_, host_, secrets_, blocking_, tasks_.executor(), {}, {}, {}};
    std::mutex mutex_;
    std::vector<std::string> heard_;
};

TEST_F(FolderScript, AnUnescapedNameIsQuotedAgainAndARecordWithoutBodyIsEmpty) {
    TlsPeer peer(script([](const std::string& command) -> std::string {
        if (command.starts_with("LIST"))
            return "* LIST (\\HasNoChildren \\Drafts) \"/\" \"My \\\"drafts\\\" \\\\ box\"\r\n";
        if (command.starts_with("EXAMINE")) return "* OK [UIDVALIDITY 3] ok\r\n";
        if (command.starts_with("UID FETCH"))
            return "* 1 FETCH (UID 4 INTERNALDATE \"21-Dec-2026 10:00:00 +0000\")\r\n";
        return "";
    }));
    serve(peer);
    EXPECT_EQ(tasks_.run(mail_open(services_, "gmail", "drafts", 4)),
              std::unexpected(std::string("api: empty")));
    EXPECT_EQ(heard(), (std::vector<std::string>{
                           "LIST \"\" \"*\"", "EXAMINE \"My \\\"drafts\\\" \\\\ box\"",
                           "UID FETCH 4 (UID INTERNALDATE X-GM-THRID BODY.PEEK[]<0.12582912>)"}));
}

TEST_F(FolderScript, AnEntryFilledForAnotherAddressIsNotUsed) {
    {
        std::lock_guard lock(folder_message_cache().mutex);
        auto& entry = folder_message_cache().entries[{"gmail", "sent"}];
        entry.reset_if_changed("old@x.test", 0);
        entry.insert_within(mail_of(4, 3), kFolderCacheBudget);
    }
    TlsPeer peer(script([](const std::string& command) -> std::string {
        if (command.starts_with("LIST")) return "* LIST (\\Sent) \"/\" Sent\r\n";
        if (command.starts_with("EXAMINE")) return "* OK\r\n";
        if (command.starts_with("UID FETCH"))
            return "* 1 FETCH (UID 4 X-GM-THRID 255 BODY[]<0> {18}\r\nSubject: Fresh\r\n\r\n)\r\n";
        if (command == "LOGOUT") return "* BYE\r\n";
        return "";
    }));
    serve(peer);
    auto opened = tasks_.run(mail_open(services_, "gmail", "sent", 4));
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->subject, "Fresh");
    EXPECT_EQ(opened->web_url, "https://mail.google.com/mail/?authuser=ana@x.test#all/ff");
    EXPECT_EQ(heard().back(), "LOGOUT");
    EXPECT_TRUE(host_.events().empty());
}

TEST_F(FolderScript, ACachedMessageAnswersWhileAnotherTaskWaitsOnASlowServer) {
    std::promise<void> release;
    auto released = release.get_future().share();
    TlsPeer peer([&, released](PeerSession& s) {
        s.send("* OK ready\r\n");
        if (!s.read_line()) return;
        s.send("D1 OK logged in\r\n");
        (void)s.read_line();
        (void)released.wait_for(20s);  // the slow server, until the test lets go
    });
    serve(peer);
    auto slow = tasks_.start(mail_folder(services_, "gmail", "spam"));
    {
        std::lock_guard lock(inbox_message_cache().mutex);
        auto& entry = inbox_message_cache().entries["gmail"];
        entry.reset_if_changed("ana@x.test", 1);
        auto m = mail_of(8, 5);
        m.subject = "Cached";
        entry.insert_within(m, kFolderCacheBudget);
    }
    {
        std::lock_guard lock(gmail_inbox_cache().mutex);
        InboxSnapshot snapshot;
        snapshot.account = "gmail";
        snapshot.status = "ok";
        snapshot.total = 4;
        snapshot.items = {unread_item(8)};
        snapshot.fresh = {8};
        gmail_inbox_cache().snapshots["gmail"] = snapshot;
    }
    auto cached = tasks_.start(mail_open(services_, "gmail", "inbox", 8));
    ASSERT_EQ(cached.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(slow.wait_for(0s), std::future_status::timeout);
    auto opened = *cached.get();
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->subject, "Cached");
    auto event = host_.wait_for("mail-inbox", 5s);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->label, "");
    EXPECT_EQ(event->payload["total"], 3);
    EXPECT_EQ(event->payload["items"][0]["unread"], false);
    EXPECT_TRUE(event->payload["fresh"].empty());
    release.set_value();
    ASSERT_EQ(slow.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(*slow.get(), std::unexpected(std::string("offline")));
}

TEST_F(FolderScript, OutlookAndMissingPasswordsAnswerWithoutAConnection) {
    EXPECT_EQ(tasks_.run(mail_folder(services_, "outlook-2", "sent")),
              std::unexpected(std::string("reconnect")));
    // An Outlook message its account's table has never listed.
    EXPECT_EQ(tasks_.run(mail_open(services_, "outlook", "inbox", 1)),
              std::unexpected(std::string("api: not found")));
    EXPECT_EQ(tasks_.run(mail_folder(services_, "gmail-3", "sent")),
              std::unexpected(std::string("reconnect")));
    EXPECT_EQ(tasks_.run(mail_open(services_, "gmail-3", "sent", 1)),
              std::unexpected(std::string("reconnect")));
}

}  // namespace
}  // namespace tovel::mail
