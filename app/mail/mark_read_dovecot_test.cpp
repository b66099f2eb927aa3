// Marking Gmail mail read against dovecot, through the proxy that logs every
// command as the program sent it and answers X-GM-RAW from a table; the
// flags are read back from dovecot itself.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/json.h"
#include "core/log.h"
#include "core/secrets.h"
#include "mail/gmail_connect.h"
#include "mail/mark_read.h"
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
const std::string kUnread = R"(UID SEARCH X-GM-RAW "in:inbox is:unread category:primary")";

std::string store(const Uids& uids, std::size_t from, std::size_t to) {
    const Uids chunk(uids.begin() + from, uids.begin() + to);
    return "UID STORE " + imap_uid_set(chunk) + " +FLAGS.SILENT (\\Seen)";
}

class GmailMarkRead : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dovecot_ = new testing::DovecotServer(kUser, kPassword);
        if (!dovecot_->ready()) return;
        const auto& certs = testing::test_certs();
        auto out = test::run_program(
            {"/usr/bin/python3", TOVEL_MAIL_SERVERS "/imap_mark_read_seed.py",
             std::to_string(dovecot_->port()), certs.ca.string(), kUser, kPassword},
            {}, "", 120s);
        if (!out) return;
        seeded_ = core::Json::parse(*out, nullptr, false);
        if (seeded_.is_discarded()) return;
        const auto base = std::filesystem::temp_directory_path() /
                          ("tovel-mark-read-" + std::to_string(::getpid()));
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
        inbox_ = seeded_["INBOX"].get<Uids>();
        junk_ = seeded_["Junk"].get<Uids>();
        ASSERT_EQ(inbox_.size(), 1000u);
        gmail_inbox_cache().snapshots.clear();
        ASSERT_FALSE(save_mail_account(*settings_, nullptr, "gmail", kUser));
        ASSERT_TRUE(secrets_->write_secret("gmail-app-password", kPassword));
        services_.imap.server = {"127.0.0.1", static_cast<std::uint16_t>(proxy_port_)};
        test::write_file(table_path_, R"({"searches": {}})");
        // Every message unseen again.
        for (const char* mailbox : {"INBOX", "Junk"})
            ASSERT_EQ(
                direct(std::string("SELECT ") + mailbox, "UID STORE 1:* -FLAGS.SILENT (\\Seen)"),
                Uids{});
        (void)take_inbox_stale();
        mark();
    }

    // Two commands on a session straight to dovecot; the UIDs the second found.
    Uids direct(std::string first, std::string second) {
        return tasks_.run([&]() -> asio::awaitable<Uids> {
            ImapOptions o;
            o.server = {"127.0.0.1", dovecot_->port()};
            auto session = co_await imap_connect(blocking_, kUser, kPassword, o);
            if (!session) co_return Uids{0};
            if (!co_await imap_read_response(*session, first)) co_return Uids{0};
            auto answer = co_await imap_read_response(*session, second);
            co_await imap_logout(*session);
            co_return answer ? imap_search_uids(*answer) : Uids{0};
        }());
    }
    Uids unseen(const char* mailbox) {
        return direct(std::string("EXAMINE ") + mailbox, "UID SEARCH UNSEEN");
    }

    static std::vector<std::string> log_lines() {
        std::vector<std::string> lines;
        std::ifstream in(log_path_);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    void mark() { seen_ = log_lines().size(); }
    // The commands of the connections begun since the mark, LOGIN left out,
    // once the program has closed `n` of them.
    std::vector<std::string> commands(std::size_t n = 1) const {
        const auto until = std::chrono::steady_clock::now() + 30s;
        for (;;) {
            std::vector<std::string> out;
            std::size_t closed = 0;
            const auto lines = log_lines();
            for (std::size_t i = seen_; i < lines.size(); ++i) {
                std::istringstream line(lines[i]);
                std::string connection, tag, text;
                line >> connection >> tag;
                std::getline(line, text);
                if (tag == "CLOSED") {
                    ++closed;
                    out.push_back("CLOSED");
                } else if (!text.starts_with(" LOGIN")) {
                    out.push_back(text.substr(1));
                }
            }
            if (closed >= n || std::chrono::steady_clock::now() >= until) return out;
            // The proxy writes its log as it goes; nothing to wait on but the file.
            std::this_thread::sleep_for(20ms);
        }
    }
    void cache_inbox(std::uint64_t total, const Uids& uids) {
        InboxSnapshot s;
        s.account = "gmail";
        s.status = "ok";
        s.total = total;
        for (std::uint32_t uid : uids) {
            InboxItem item;
            item.account = "gmail";
            item.uid = uid;
            item.unread = true;
            s.items.push_back(item);
        }
        s.fresh = {uids.front()};
        std::lock_guard lock(gmail_inbox_cache().mutex);
        gmail_inbox_cache().snapshots["gmail"] = s;
    }
    InboxSnapshot cached() {
        std::lock_guard lock(gmail_inbox_cache().mutex);
        return gmail_inbox_cache().snapshots.at("gmail");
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
    Uids inbox_, junk_;

    static inline testing::DovecotServer* dovecot_ = nullptr;
    static inline core::Json seeded_;
    static inline test::Spawned proxy_;
    static inline int proxy_port_ = 0;
    static inline std::filesystem::path log_path_, table_path_;
};

TEST_F(GmailMarkRead, AThousandUidsGoFourHundredToACommand) {
    cache_inbox(1, {inbox_[0], inbox_[1], 5000});
    ASSERT_TRUE(tasks_.run(gmail_mark_seen(services_, "gmail", "inbox", inbox_)));
    EXPECT_EQ(commands(), (std::vector<std::string>{"SELECT \"INBOX\"", store(inbox_, 0, 400),
                                                    store(inbox_, 400, 800),
                                                    store(inbox_, 800, 1000), "LOGOUT", "CLOSED"}));
    EXPECT_EQ(unseen("INBOX"), Uids{});
    EXPECT_EQ(direct("EXAMINE INBOX", "UID SEARCH SEEN").size(), 1000u);

    // The listed ones read, the total never below 0, fresh emptied.
    const InboxSnapshot after = cached();
    EXPECT_EQ(unread_flags(after), (std::vector<bool>{false, false, true}));
    EXPECT_EQ(after.total, 0u);
    EXPECT_TRUE(after.fresh.empty());
    const auto event = host_.wait_for("mail-inbox", 1s);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->payload["total"], 0);
    EXPECT_TRUE(take_inbox_stale());

    // Nothing to mark: no connection at all.
    mark();
    ASSERT_TRUE(tasks_.run(gmail_mark_seen(services_, "gmail", "inbox", {})));
    EXPECT_EQ(log_lines().size(), seen_);
}

TEST_F(GmailMarkRead, OnlyTheInboxsUidsChangeTheCachedInbox) {
    // Spam's UIDs are numbered apart: the same numbers as inbox items.
    cache_inbox(0, {junk_[0], inbox_[5]});
    ASSERT_EQ(junk_[0], inbox_[0]);
    ASSERT_TRUE(tasks_.run(gmail_mark_seen(services_, "gmail", "spam", {junk_[0]})));
    EXPECT_EQ(commands(), (std::vector<std::string>{"LIST \"\" \"*\"", "SELECT \"Junk\"",
                                                    store(junk_, 0, 1), "LOGOUT", "CLOSED"}));
    EXPECT_EQ(unseen("Junk"), (Uids{junk_[1], junk_[2]}));
    EXPECT_EQ(unread_flags(cached()), (std::vector<bool>{true, true}));
    EXPECT_EQ(inbox_events(), 0u);
    EXPECT_TRUE(take_inbox_stale());

    // An inbox item still unread under a total of 0: read, the total stays 0.
    ASSERT_TRUE(tasks_.run(gmail_mark_seen(services_, "gmail", "inbox", {inbox_[5]})));
    EXPECT_EQ(unread_flags(cached()), (std::vector<bool>{true, false}));
    EXPECT_EQ(cached().total, 0u);
    EXPECT_EQ(inbox_events(), 1u);

    // No cached inbox: the server is told, nothing is sent, a refresh is asked.
    gmail_inbox_cache().snapshots.clear();
    ASSERT_TRUE(tasks_.run(gmail_mark_seen(services_, "gmail", "inbox", {inbox_[6]})));
    EXPECT_EQ(unseen("INBOX").size(), 998u);
    EXPECT_EQ(inbox_events(), 1u);
    EXPECT_TRUE(take_inbox_stale());
}

TEST_F(GmailMarkRead, AWrongPasswordChangesNothing) {
    cache_inbox(3, {inbox_[0], inbox_[1]});
    ASSERT_TRUE(secrets_->write_secret("gmail-app-password", "wrong"));
    EXPECT_EQ(tasks_.run(gmail_mark_seen(services_, "gmail", "inbox", {inbox_[0]})),
              std::unexpected(std::string("badPassword")));
    EXPECT_EQ(tasks_.run(mail_mark_all_read(services_, "gmail", "inbox")),
              std::unexpected(std::string("badPassword")));
    EXPECT_EQ(unread_flags(cached()), (std::vector<bool>{true, true}));
    EXPECT_EQ(cached().total, 3u);
    EXPECT_EQ(cached().fresh, Uids{inbox_[0]});
    EXPECT_EQ(inbox_events(), 0u);
    EXPECT_FALSE(take_inbox_stale());
    EXPECT_EQ(program_log().find("email(s) read"), std::string::npos);

    // Without an app password at all: "reconnect", and the background task logs it.
    ASSERT_TRUE(secrets_->delete_secret("gmail-app-password"));
    EXPECT_EQ(tasks_.run(mail_mark_read(services_, "gmail", "inbox", {inbox_[0]})),
              std::unexpected(std::string("reconnect")));
    tasks_.run(testing::ended(mark_read_inbox_task(services_, "gmail", inbox_[0])));
    EXPECT_NE(program_log().find("mail: marking read failed (reconnect)"), std::string::npos);
    // The spam task, with no folder marked as junk.
    test::write_file(table_path_, R"({"searches": {}, "no_junk": true})");
    tasks_.run(testing::ended(mark_read_spam_task(services_, kUser, kPassword, junk_[0])));
    EXPECT_NE(program_log().find("mail: marking read failed (api: folder not found)"),
              std::string::npos);
    EXPECT_EQ(unseen("INBOX").size(), 1000u);
    EXPECT_EQ(unseen("Junk").size(), 3u);
    EXPECT_EQ(cached().total, 3u);
}

TEST_F(GmailMarkRead, AllOfTheInboxForEveryFolderButSpam) {
    const Uids primary(inbox_.begin(), inbox_.begin() + 450);
    test::write_file(
        table_path_,
        core::Json{{"searches", {{"in:inbox is:unread category:primary", primary}}}}.dump());
    for (const char* folder : {"sent", "inbox"}) {
        SCOPED_TRACE(folder);
        cache_inbox(450, {inbox_[0], 5000});
        host_.clear_events();
        mark();
        EXPECT_EQ(tasks_.run(mail_mark_all_read(services_, "gmail", folder)), 450u);
        EXPECT_EQ(commands(),
                  (std::vector<std::string>{"SELECT \"INBOX\"", kUnread, store(primary, 0, 400),
                                            store(primary, 400, 450), "LOGOUT", "CLOSED"}));
        EXPECT_EQ(unseen("INBOX"), Uids(inbox_.begin() + 450, inbox_.end()));
        // Every cached item read, even one the search did not name; total 0.
        EXPECT_EQ(unread_flags(cached()), (std::vector<bool>{false, false}));
        EXPECT_EQ(cached().total, 0u);
        EXPECT_TRUE(cached().fresh.empty());
        EXPECT_EQ(inbox_events(), 1u);
        EXPECT_TRUE(take_inbox_stale());
    }
    EXPECT_NE(program_log().find("mail: marked 450 email(s) read in gmail"), std::string::npos);

    // Spam: its unseen mail, the cached inbox left as it is.
    cache_inbox(4, {inbox_[0]});
    host_.clear_events();
    mark();
    EXPECT_EQ(tasks_.run(mail_mark_all_read(services_, "gmail", "spam")), 3u);
    EXPECT_EQ(commands(),
              (std::vector<std::string>{"LIST \"\" \"*\"", "SELECT \"Junk\"", "UID SEARCH UNSEEN",
                                        store(junk_, 0, 3), "LOGOUT", "CLOSED"}));
    EXPECT_EQ(unseen("Junk"), Uids{});
    EXPECT_EQ(cached().total, 4u);
    EXPECT_EQ(inbox_events(), 0u);
    EXPECT_TRUE(take_inbox_stale());
    EXPECT_NE(program_log().find("mail: marked 3 email(s) read in gmail"), std::string::npos);

    // Nothing unread, the priority senders in the query: no STORE, total 0.
    settings::Settings priority;
    priority.priorityOn = true;
    priority.priorityDomains = {"@Chefe.test"};
    ASSERT_FALSE(settings::write_settings_file(priority));
    test::write_file(
        table_path_,
        R"({"searches": {"in:inbox is:unread {category:primary from:chefe.test}": []}})");
    mark();
    EXPECT_EQ(tasks_.run(mail_mark_all_read(services_, "gmail", "drafts")), 0u);
    EXPECT_EQ(commands(),
              (std::vector<std::string>{
                  "SELECT \"INBOX\"",
                  R"(UID SEARCH X-GM-RAW "in:inbox is:unread {category:primary from:chefe.test}")",
                  "LOGOUT", "CLOSED"}));
    EXPECT_EQ(cached().total, 0u);
    EXPECT_NE(program_log().find("mail: marked 0 email(s) read in gmail"), std::string::npos);
}

}  // namespace
}  // namespace tovel::mail
