// The Gmail inbox check, folder paging and the live watch against dovecot,
// through the proxy that plays what only Gmail has: X-GM-RAW answered from a
// table the test writes, thread ids, a changed UIDVALIDITY, no Junk folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/json.h"
#include "core/log.h"
#include "core/secrets.h"
#include "mail/folder_commands.h"
#include "mail/gmail_check.h"
#include "mail/gmail_connect.h"
#include "mail/inbox.h"
#include "mail/live_watch.h"
#include "mail/message_cache.h"
#include "mail/paging.h"
#include "mail/testing/dovecot.h"
#include "mail/testing/tls_peer.h"
#include "platform/fake/credentials.h"
#include "settings/file.h"
#include "settings/store.h"
#include "tests/support/fake_host.h"
#include "tests/support/programs.h"
#include "tests/support/temp_env.h"

namespace tovel::mail {
namespace {

using namespace std::chrono_literals;
using Uids = std::vector<std::uint32_t>;
constexpr const char* kUser = "ana@x.test";
constexpr const char* kPassword = "app-password-1";

const std::string kHeaders = " (UID FLAGS INTERNALDATE BODY.PEEK[HEADER.FIELDS (FROM TO SUBJECT)])";
const std::string kSizes = " (UID RFC822.SIZE)";
const std::string kBodies = " (UID INTERNALDATE X-GM-THRID BODY.PEEK[])";
const std::string kUnread = R"(UID SEARCH X-GM-RAW "in:inbox is:unread category:primary")";
const std::string kRecent = R"(UID SEARCH X-GM-RAW "in:inbox category:primary newer_than:14d")";
const std::string kYear = R"(UID SEARCH X-GM-RAW "in:inbox category:primary newer_than:1y")";

Uids span_of(std::uint32_t from, std::uint32_t to) {  // ascending
    Uids out;
    for (std::uint32_t u = from; u <= to; ++u) out.push_back(u);
    return out;
}
Uids newest(std::uint32_t from, std::uint32_t to) {
    Uids out = span_of(from, to);
    std::ranges::reverse(out);
    return out;
}

struct Command {
    int connection;
    std::string text;  // without the tag
};

class GmailInbox : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dovecot_ = new testing::DovecotServer(kUser, kPassword);
        if (!dovecot_->ready()) return;
        const auto& certs = testing::test_certs();
        auto out = test::run_program(
            {"/usr/bin/python3", TOVEL_MAIL_SERVERS "/imap_inbox_seed.py",
             std::to_string(dovecot_->port()), certs.ca.string(), kUser, kPassword},
            {}, "", 120s);
        if (!out) return;
        seeded_ = core::Json::parse(*out, nullptr, false);
        if (seeded_.is_discarded()) return;
        const auto base = std::filesystem::temp_directory_path() /
                          ("tovel-gmail-raw-" + std::to_string(::getpid()));
        log_path_ = base.string() + ".log";
        table_path_ = base.string() + ".json";
        proxy_ = test::spawn(
            {"/usr/bin/python3", TOVEL_MAIL_SERVERS "/gmail_proxy.py", certs.server.cert.string(),
             certs.server.key.string(), certs.ca.string(), std::to_string(dovecot_->port()),
             log_path_.string(), table_path_.string()},
            {}, false, true);
        auto line = test::read_until_end(proxy_.out, std::chrono::steady_clock::now() + 20s, true);
        if (line && line->starts_with("READY ")) proxy_port_ = std::stoi(line->substr(6));
    }
    static void TearDownTestSuite() {
        if (proxy_.pid > 0) {
            ::kill(proxy_.pid, SIGTERM);
            test::wait_child(proxy_.pid, 10s);
            ::close(proxy_.out);
        }
        delete dovecot_;
        dovecot_ = nullptr;
        std::error_code ignored;
        std::filesystem::remove(log_path_, ignored);
        std::filesystem::remove(table_path_, ignored);
    }

    void SetUp() override {
        ASSERT_NE(proxy_port_, 0) << "dovecot, the seeding or the proxy did not start";
        ASSERT_EQ(seeded_["INBOX"].size(), 152u);
        folder_message_cache().entries.clear();
        inbox_message_cache().entries.clear();
        gmail_inbox_cache().snapshots.clear();
        gmail_seen().accounts.clear();
        ASSERT_FALSE(save_mail_account(*settings_, nullptr, "gmail", kUser));
        ASSERT_TRUE(secrets_->write_secret("gmail-app-password", kPassword));
        services_.imap.server = {"127.0.0.1", static_cast<std::uint16_t>(proxy_port_)};
        table({});
        mark();
    }

    // The proxy's table: searches by query text, and Gmail's states.
    void table(core::Json searches, core::Json extra = core::Json::object()) {
        extra["searches"] = searches.is_null() ? core::Json::object() : std::move(searches);
        test::write_file(table_path_, extra.dump());
    }
    // The usual inbox: the given unread UIDs, the recent list, no year search.
    void inbox_table(const Uids& unread, const Uids& recent,
                     core::Json extra = core::Json::object()) {
        table({{"in:inbox is:unread category:primary", unread},
               {"in:inbox category:primary newer_than:14d", recent},
               {"in:inbox category:primary newer_than:1y", span_of(1, 150)}},
              std::move(extra));
    }

    static std::vector<std::string> log_lines() {
        std::vector<std::string> lines;
        std::ifstream in(log_path_);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    void mark() { seen_ = log_lines().size(); }
    std::vector<Command> commands() const {
        std::vector<Command> out;
        const auto lines = log_lines();
        for (std::size_t i = seen_; i < lines.size(); ++i) {
            std::istringstream line(lines[i]);
            Command c;
            std::string tag;
            line >> c.connection >> tag;
            if (tag == "CLOSED") {
                c.text = "CLOSED";
            } else {
                std::getline(line, c.text);
                if (!c.text.empty()) c.text.erase(0, 1);
            }
            out.push_back(c);
        }
        // The end of a connection begun before the mark may be logged after it.
        std::erase_if(out, [&out](const Command& c) {
            return c.text == "CLOSED" && std::ranges::none_of(out, [&c](const Command& other) {
                       return other.connection == c.connection && other.text != "CLOSED";
                   });
        });
        return out;
    }
    // The connections since the mark, in the order they began.
    std::vector<int> connections() const {
        std::vector<int> out;
        for (const Command& c : commands())
            if (std::ranges::find(out, c.connection) == out.end()) out.push_back(c.connection);
        return out;
    }
    std::vector<std::string> texts_of(int connection) const {
        std::vector<std::string> out;
        for (const Command& c : commands())
            if (c.connection == connection && !c.text.starts_with("LOGIN")) out.push_back(c.text);
        return out;
    }
    // The proxy logs as it goes: wait until it has seen `n` connections end.
    void wait_closed(std::size_t n) const {
        const auto until = std::chrono::steady_clock::now() + 30s;
        for (;;) {
            std::size_t closed = 0;
            for (const Command& c : commands()) closed += c.text == "CLOSED";
            if (closed >= n || std::chrono::steady_clock::now() >= until) return;
            std::this_thread::sleep_for(20ms);
        }
    }
    std::string program_log() const { return test::read_file(core::local_dir() / "tovel.log"); }

    InboxSnapshot check(std::size_t connections_expected = 3) {
        mark();
        host_.clear_events();
        tasks_.run(testing::ended(gmail_inbox_check(services_, "gmail")));
        wait_closed(connections_expected);
        std::lock_guard lock(gmail_inbox_cache().mutex);
        return gmail_inbox_cache().snapshots.at("gmail");
    }
    static Uids uids_of(const InboxSnapshot& s) {
        Uids out;
        for (const auto& item : s.items) out.push_back(item.uid);
        return out;
    }
    std::size_t cached_inbox() {
        auto lock = lock_inbox_message_cache();
        auto it = inbox_message_cache().entries.find("gmail");
        return it == inbox_message_cache().entries.end() ? 0 : it->second.messages.size();
    }
    std::expected<MailPage, std::string> page(const char* folder, const char* words,
                                              std::optional<std::string> cursor,
                                              std::uint64_t skip) {
        return tasks_.run(mail_page(services_, "gmail", folder, words, cursor, skip));
    }
    void write_priority(bool on, std::vector<std::string> domains) {
        settings::Settings s;
        s.priorityOn = on;
        s.priorityDomains = std::move(domains);
        ASSERT_FALSE(settings::write_settings_file(s));
    }
    ImapOptions direct() const {
        ImapOptions o;
        o.server = {"127.0.0.1", dovecot_->port()};
        return o;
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
    std::size_t seen_ = 0;

    static inline testing::DovecotServer* dovecot_ = nullptr;
    static inline core::Json seeded_;
    static inline test::Spawned proxy_;
    static inline int proxy_port_ = 0;
    static inline std::filesystem::path log_path_, table_path_;
};

TEST_F(GmailInbox, AFirstCheckThenNewMailAndEverythingCached) {
    inbox_table({148, 149, 150}, span_of(1, 150));
    InboxSnapshot first = check();
    EXPECT_EQ(first.status, "ok");
    EXPECT_EQ(uids_of(first), newest(51, 150));
    EXPECT_EQ(first.total, 3u);
    EXPECT_TRUE(first.fresh.empty());
    EXPECT_EQ(first.items[0].subject, "Inbox 150");

    // Three connections: the inbox, the read-ahead, the folders.
    const auto conns = connections();
    ASSERT_EQ(conns.size(), 3u);
    EXPECT_EQ(texts_of(conns[0]),
              (std::vector<std::string>{"EXAMINE INBOX", kUnread, kRecent,
                                        "UID FETCH " + imap_uid_set(newest(51, 150)) + kHeaders,
                                        "LOGOUT", "CLOSED"}));
    EXPECT_EQ(texts_of(conns[1]),
              (std::vector<std::string>{
                  "EXAMINE INBOX", "UID FETCH " + imap_uid_set(newest(51, 150)) + kSizes,
                  "UID FETCH " + imap_uid_set(newest(51, 150)) + kBodies, "LOGOUT", "CLOSED"}));
    const auto folders = texts_of(conns[2]);
    EXPECT_EQ(std::ranges::count(folders, "UID SEARCH ALL"), 3);
    EXPECT_EQ(folders.end()[-2], "LOGOUT");
    EXPECT_EQ(cached_inbox(), 100u);
    {
        auto lock = lock_inbox_message_cache();
        const auto& m = inbox_message_cache().entries.at("gmail").messages.at(150);
        EXPECT_EQ(m.subject, "Inbox 150");
        std::ostringstream thread;
        thread << std::hex << 1'234'567'890'000ull + 150;
        EXPECT_EQ(m.web_url,
                  "https://mail.google.com/mail/?authuser=ana@x.test#all/" + thread.str());
    }
    std::vector<std::string> events;
    for (const auto& e : host_.events())
        events.push_back(e.event + " " + e.payload["folder"].get<std::string>());
    EXPECT_EQ(events, (std::vector<std::string>{"mail-inbox inbox", "mail-folder sent",
                                                "mail-folder drafts", "mail-folder spam"}));
    EXPECT_EQ(host_.events()[1].payload["items"].size(), 100u);

    // One new unread UID above the watermark is fresh; everything listed is
    // cached, so no read-ahead connection.
    inbox_table({149, 150, 152}, span_of(1, 150));
    InboxSnapshot second = check(2);
    EXPECT_EQ(second.fresh, (Uids{152}));
    EXPECT_EQ(second.total, 3u);
    EXPECT_EQ(connections().size(), 2u);
    EXPECT_NE(program_log().find("mail: 1 new in gmail"), std::string::npos);

    // Unread again below the watermark (moved back into the inbox): not new.
    inbox_table({100, 150, 152}, span_of(1, 150));
    EXPECT_TRUE(check(2).fresh.empty());
}

TEST_F(GmailInbox, ThirtyRecentMessagesSearchTheYear) {
    inbox_table({}, span_of(121, 150));
    InboxSnapshot s = check();
    EXPECT_EQ(uids_of(s), newest(51, 150));
    EXPECT_EQ(s.total, 0u);
    const auto first = texts_of(connections().at(0));
    EXPECT_EQ(first.at(2), kRecent);
    EXPECT_EQ(first.at(3), kYear);
}

TEST_F(GmailInbox, ANewUidValidityReportsNothingAndEmptiesTheCache) {
    inbox_table({150}, span_of(141, 150), {});
    check();
    EXPECT_EQ(cached_inbox(), 100u);
    inbox_table({150, 152}, span_of(141, 150), {{"uidvalidity", 4242}});
    InboxSnapshot s = check();
    EXPECT_TRUE(s.fresh.empty());
    EXPECT_EQ(gmail_seen().accounts.at("gmail").uidvalidity, 4242u);
    // The read-ahead ran again for every listed message.
    EXPECT_EQ(texts_of(connections().at(1)).at(1),
              "UID FETCH " + imap_uid_set(newest(51, 150)) + kSizes);
    auto lock = lock_inbox_message_cache();
    EXPECT_EQ(inbox_message_cache().entries.at("gmail").uidvalidity, 4242u);
}

TEST_F(GmailInbox, OnlyMessagesUpToThreeMegabytesAreReadAhead) {
    table({{"in:inbox is:unread category:primary", Uids{}},
           {"in:inbox category:primary newer_than:14d", Uids{151, 152}},
           {"in:inbox category:primary newer_than:1y", Uids{151, 152}}});
    InboxSnapshot s = check();
    EXPECT_EQ(uids_of(s), (Uids{152, 151}));
    const auto reading = texts_of(connections().at(1));
    ASSERT_GE(reading.size(), 3u);
    EXPECT_EQ(reading[1], "UID FETCH 152,151" + kSizes);
    EXPECT_EQ(reading[2], "UID FETCH 151" + kBodies) << "3,145,728 bytes are, one more are not";
    auto lock = lock_inbox_message_cache();
    const auto& cached = inbox_message_cache().entries.at("gmail").messages;
    EXPECT_TRUE(cached.contains(151));
    EXPECT_FALSE(cached.contains(152));
}

TEST_F(GmailInbox, AnEmptyInboxNeverConnectsToReadAhead) {
    table({{"in:inbox is:unread category:primary", Uids{}},
           {"in:inbox category:primary newer_than:14d", Uids{}},
           {"in:inbox category:primary newer_than:1y", Uids{}}});
    InboxSnapshot s = check(2);
    EXPECT_TRUE(s.items.empty());
    EXPECT_EQ(connections().size(), 2u) << "the inbox and the folders only";
    EXPECT_EQ(program_log().find("reading gmail ahead failed"), std::string::npos);
}

TEST_F(GmailInbox, NoJunkFolderSkipsSpamQuietly) {
    inbox_table({}, span_of(141, 150), {{"no_junk", true}});
    check();
    std::vector<std::string> folders;
    for (const auto& e : host_.events())
        if (e.event == "mail-folder") folders.push_back(e.payload["folder"]);
    EXPECT_EQ(folders, (std::vector<std::string>{"sent", "drafts"}));
    EXPECT_EQ(program_log().find("folders check failed"), std::string::npos);
}

TEST_F(GmailInbox, FailuresKeepTheItemsOrForgetThemWithoutAPassword) {
    inbox_table({150}, span_of(141, 150));
    const InboxSnapshot good = check();
    // A search the server refuses: offline, the items kept, one log line.
    table({});
    InboxSnapshot failed = check(1);
    EXPECT_EQ(failed.status, "offline");
    EXPECT_EQ(uids_of(failed), uids_of(good));
    EXPECT_EQ(failed.total, 1u);
    EXPECT_NE(program_log().find(
                  "mail: gmail inbox check failed (api: NO [CANNOT] no such search in the table)"),
              std::string::npos)
        << program_log();
    // A refused password: reconnect, the items still kept.
    ASSERT_TRUE(secrets_->write_secret("gmail-app-password", "wrong"));
    EXPECT_EQ(check(1).status, "reconnect");
    EXPECT_EQ(uids_of(check(1)), uids_of(good));
    // No password at all: an empty snapshot and no log line.
    ASSERT_TRUE(secrets_->delete_secret("gmail-app-password"));
    const std::size_t log_size = program_log().size();
    InboxSnapshot none = check(0);
    EXPECT_EQ(none.status, "reconnect");
    EXPECT_TRUE(none.items.empty());
    EXPECT_EQ(program_log().size(), log_size);
}

TEST_F(GmailInbox, PrioritySendersWidenTheSearches) {
    write_priority(true, {"@B.org", "a@x.test"});
    table(
        {{"in:inbox is:unread {category:primary from:b.org from:a@x.test}", Uids{150}},
         {"in:inbox {category:primary from:b.org from:a@x.test} newer_than:14d", span_of(1, 150)}});
    InboxSnapshot s = check();
    EXPECT_EQ(s.status, "ok");
    EXPECT_EQ(s.total, 1u);
    // A changed sender list gives no fresh mail for one check.
    write_priority(true, {"b.org"});
    table({{"in:inbox is:unread {category:primary from:b.org}", Uids{150, 152}},
           {"in:inbox {category:primary from:b.org} newer_than:14d", span_of(1, 150)}});
    EXPECT_TRUE(check(2).fresh.empty());
}

TEST_F(GmailInbox, PagesOfSentMail) {
    const Uids sent = seeded_["Sent"].get<Uids>();
    ASSERT_EQ(sent, span_of(1, 120));
    struct Case {
        std::optional<std::string> cursor;
        std::uint64_t skip;
        Uids uids;
        std::optional<std::string> next;
    };
    const Case cases[] = {
        {std::nullopt, 0, newest(71, 120), "71"},
        {"71", 0, newest(21, 70), "21"},
        {"+21", 0, newest(1, 20), std::nullopt},
        {std::nullopt, 30, newest(41, 90), "41"},
    };
    for (const Case& c : cases) {
        auto got = page("sent", "", c.cursor, c.skip);
        ASSERT_TRUE(got) << got.error();
        Uids uids;
        for (const auto& item : got->items) uids.push_back(item.uid);
        EXPECT_EQ(uids, c.uids) << c.cursor.value_or("-") << " " << c.skip;
        EXPECT_EQ(got->next, c.next);
    }
    // Past the end: no fetch at all.
    mark();
    auto past = page("sent", "", std::nullopt, 120);
    ASSERT_TRUE(past);
    EXPECT_TRUE(past->items.empty());
    EXPECT_EQ(past->next, std::nullopt);
    wait_closed(1);
    EXPECT_EQ(texts_of(connections().at(0)),
              (std::vector<std::string>{"LIST \"\" \"*\"", "EXAMINE \"Sent\"", "UID SEARCH ALL",
                                        "LOGOUT", "CLOSED"}));

    // Words go in a literal; skip means nothing then, a cursor still does.
    table({{"lunch time", Uids{5, 60, 90}}});
    mark();
    auto found = page("sent", "lunch \t time", "80", 2);
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(found->items.size(), 2u);
    EXPECT_EQ(found->items[0].uid, 60u);
    wait_closed(1);
    EXPECT_EQ(texts_of(connections().at(0)).at(2),
              "UID SEARCH CHARSET UTF-8 X-GM-RAW {10+} lunch time");

    // Refused before any connection.
    mark();
    EXPECT_EQ(page("archive", "", std::nullopt, 0),
              std::unexpected(std::string("api: unknown folder")));
    EXPECT_EQ(page("sent", "", "-1", 0), std::unexpected(std::string("api: bad cursor")));
    EXPECT_TRUE(commands().empty());
}

TEST_F(GmailInbox, TheInboxPageSearchesThePrimaryCategory) {
    write_priority(false, {"b.org"});
    table({{"in:inbox category:primary", span_of(1, 150)},
           {"in:inbox {category:primary from:b.org}", Uids{7}},
           {"in:inbox a\xC3\xA7\xC3\xA3o", Uids{3, 7}}});
    auto plain = page("inbox", "", std::nullopt, 0);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(plain->items.size(), 50u);
    EXPECT_EQ(plain->next, "101");
    wait_closed(1);
    EXPECT_EQ(texts_of(connections().at(0)).at(1),
              R"(UID SEARCH X-GM-RAW "in:inbox category:primary")");

    write_priority(true, {"b.org"});
    auto widened = page("inbox", "", std::nullopt, 0);
    ASSERT_TRUE(widened) << widened.error();
    EXPECT_EQ(widened->items.at(0).uid, 7u);

    auto words = page("inbox", "a\xC3\xA7\xC3\xA3o", std::nullopt, 0);
    ASSERT_TRUE(words) << words.error();
    EXPECT_EQ(words->items.size(), 2u);

    ASSERT_TRUE(secrets_->delete_secret("gmail-app-password"));
    EXPECT_EQ(page("inbox", "", std::nullopt, 0), std::unexpected(std::string("reconnect")));
}

TEST_F(GmailInbox, TheLiteralFramingWorksOnAStandardKey) {
    auto found = tasks_.run([&]() -> asio::awaitable<std::expected<Uids, std::string>> {
        auto session = co_await imap_connect(blocking_, kUser, kPassword, direct());
        if (!session) co_return std::unexpected(session.error());
        (void)co_await imap_read_response(*session, "EXAMINE INBOX");
        auto word = co_await imap_literal_search(*session, "TEXT", "a\xC3\xA7\xC3\xA3o");
        if (!word) co_return word;
        auto subject = co_await imap_literal_search(*session, "TEXT", "Exactly three");
        if (!subject) co_return subject;
        word->insert(word->end(), subject->begin(), subject->end());
        co_await imap_logout(*session);
        co_return word;
    }());
    const Uids inbox = seeded_["INBOX"].get<Uids>();
    EXPECT_EQ(found, (Uids{inbox[2], inbox[6], inbox[150]}));
}

TEST_F(GmailInbox, TheLiveWatchSignalsEachArrivalOnce) {
    const auto arrivals = [&] {
        const std::string log = program_log();
        std::size_t n = 0;
        for (std::size_t at = 0;
             (at = log.find("gmail live watch: something arrived", at)) != std::string::npos; ++at)
            ++n;
        return n;
    };
    const auto wait_until = [](auto done) {
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (!done() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(20ms);
        return done();
    };
    const auto other = [&](std::string command) {
        return tasks_.run([&]() -> asio::awaitable<std::expected<std::string, std::string>> {
            auto session = co_await imap_connect(blocking_, kUser, kPassword, direct());
            if (!session) co_return std::unexpected(session.error());
            auto selected = co_await imap_read_response(*session, "SELECT INBOX");
            if (!selected) co_return selected;
            auto done = co_await imap_read_response(*session, command);
            co_await imap_logout(*session);
            co_return done;
        }());
    };
    const std::string message = "Subject: live\r\n\r\nnow\r\n";
    const std::string append =
        "APPEND INBOX {" + std::to_string(message.size()) + "+}\r\n" + message;
    (void)take_watch_arrival();
    {
        std::lock_guard lock(watched_accounts().mutex);
        watched_accounts().ids = {"gmail"};
    }
    LiveWatchOptions options;
    options.cycle = 1500ms;
    auto watch = tasks_.start(testing::ended(gmail_live_watch(services_, "gmail", options)));
    ASSERT_TRUE(wait_until(
        [&] { return program_log().find("mail: gmail live watch on") != std::string::npos; }));
    ASSERT_TRUE(other(append));
    ASSERT_TRUE(wait_until([&] { return arrivals() == 1; }));
    EXPECT_TRUE(take_watch_arrival());

    // Gone again: nothing arrived. Then one more message: one more arrival.
    ASSERT_TRUE(other("UID STORE " + std::to_string(seeded_["INBOX"].back().get<int>() + 1) +
                      " +FLAGS.SILENT (\\Deleted)"));
    ASSERT_TRUE(other("EXPUNGE"));
    ASSERT_TRUE(other(append));
    ASSERT_TRUE(wait_until([&] { return arrivals() == 2; }));
    EXPECT_TRUE(take_watch_arrival());

    // The short cycle ended with DONE, its completion, then IDLE under the next tag.
    const auto idle_lines = [&] {
        std::vector<std::string> idle;
        for (const std::string& line : log_lines())
            if (line.ends_with(" IDLE") || line.ends_with(" DONE"))
                idle.push_back(line.substr(line.find(' ') + 1));
        return idle;
    };
    ASSERT_TRUE(wait_until([&] { return idle_lines().size() >= 3; }));
    const auto idle = idle_lines();
    EXPECT_EQ(idle[0], "D3 IDLE");
    EXPECT_EQ(idle[1], "DONE");
    EXPECT_EQ(idle[2], "D4 IDLE");

    // The account removed: the watch logs out at its next cycle and ends.
    settings_->change([](settings::Settings& s) { s.mailAccounts.gmail.clear(); });
    ASSERT_EQ(watch.wait_for(30s), std::future_status::ready);
    std::lock_guard lock(watched_accounts().mutex);
    EXPECT_TRUE(watched_accounts().ids.empty());
    EXPECT_EQ(program_log().find("live watch failed"), std::string::npos);
}

}  // namespace
}  // namespace tovel::mail
