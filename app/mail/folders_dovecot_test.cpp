// Listing folders and opening messages against dovecot, through a small
// proxy that plays Gmail's thread ids (dovecot has none) and logs every
// command as the program sent it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/json.h"
#include "core/secrets.h"
#include "mail/folder_commands.h"
#include "mail/folders.h"
#include "mail/gmail_connect.h"
#include "mail/message_cache.h"
#include "mail/testing/dovecot.h"
#include "mail/testing/tls_peer.h"
#include "platform/fake/credentials.h"
#include "settings/store.h"
#include "tests/support/fake_host.h"
#include "tests/support/programs.h"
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
constexpr const char* kUser = "ana@x.test";
constexpr const char* kPassword = "app-password-1";
constexpr std::uint64_t kThreadBase = 1'234'567'890'000;

struct Command {
    int connection;
    std::string text;  // without the tag
    bool operator==(const Command&) const = default;
};

class GmailFolders : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dovecot_ = new testing::DovecotServer(kUser, kPassword);
        if (!dovecot_->ready()) return;
        auto seeded = seed({"seed"});
        if (!seeded) return;
        uids_ = *seeded;
        const auto& certs = testing::test_certs();
        log_path_ = std::filesystem::temp_directory_path() /
                    ("tovel-gmail-proxy-" + std::to_string(::getpid()) + ".log");
        proxy_ =
            test::spawn({"/usr/bin/python3", TOVEL_MAIL_SERVERS "/gmail_proxy.py",
                         certs.server.cert.string(), certs.server.key.string(), certs.ca.string(),
                         std::to_string(dovecot_->port()), log_path_.string()},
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
    }
    // The seeding script's UIDs by mailbox.
    static std::optional<core::Json> seed(std::vector<std::string> args) {
        const auto& certs = testing::test_certs();
        std::vector<std::string> argv = {"/usr/bin/python3",
                                         TOVEL_MAIL_SERVERS "/imap_folders_seed.py",
                                         std::to_string(dovecot_->port()),
                                         certs.ca.string(),
                                         kUser,
                                         kPassword};
        argv.insert(argv.end(), args.begin(), args.end());
        auto out = test::run_program(argv, {}, "", 120s);
        if (!out) return std::nullopt;
        auto json = core::Json::parse(*out, nullptr, false);
        if (json.is_discarded()) return std::nullopt;
        return json;
    }

    void SetUp() override {
        ASSERT_NE(proxy_port_, 0) << "dovecot, the seeding or the proxy did not start";
        folder_message_cache().entries.clear();
        inbox_message_cache().entries.clear();
        gmail_inbox_cache().snapshots.clear();
        ASSERT_FALSE(save_mail_account(*settings_, nullptr, "gmail", kUser));
        ASSERT_TRUE(secrets_->write_secret("gmail-app-password", kPassword));
        services_.imap.server = {"127.0.0.1", static_cast<std::uint16_t>(proxy_port_)};
        mark();
    }

    static std::vector<std::string> log_lines() {
        std::ifstream in(log_path_);
        std::stringstream text;
        text << in.rdbuf();
        std::vector<std::string> lines;
        std::string all = text.str();
        for (std::size_t at = 0, end; (end = all.find('\n', at)) != std::string::npos; at = end + 1)
            lines.push_back(all.substr(at, end - at));
        return lines;
    }
    void mark() { seen_ = log_lines().size(); }
    // The commands logged since the mark, connection by connection.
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
        return out;
    }
    std::vector<std::string> texts_of(int connection) const {
        std::vector<std::string> out;
        for (const Command& c : commands())
            if (c.connection == connection && !c.text.starts_with("LOGIN")) out.push_back(c.text);
        return out;
    }
    // Waits for a connection since the mark to be closed by the program.
    std::optional<int> wait_closed(std::size_t nth = 0, std::chrono::seconds deadline = 30s) const {
        const auto until = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            std::size_t n = 0;
            for (const Command& c : commands())
                if (c.text == "CLOSED" && n++ == nth) return c.connection;
            if (std::chrono::steady_clock::now() >= until) return std::nullopt;
            // The proxy writes its log as it goes; nothing to wait on but the file.
            std::this_thread::sleep_for(20ms);
        }
    }
    std::vector<std::uint32_t> uids(const char* mailbox, bool newest_first = false) const {
        std::vector<std::uint32_t> out = uids_[mailbox].get<std::vector<std::uint32_t>>();
        if (newest_first) std::ranges::reverse(out);
        return out;
    }
    static std::string set(const std::vector<std::uint32_t>& u) { return imap_uid_set(u); }
    static std::string hex_thread(std::uint32_t uid) {
        std::ostringstream out;
        out << std::hex << kThreadBase + uid;
        return out.str();
    }

    ImapOptions direct() const {
        ImapOptions o;
        o.server = {"127.0.0.1", dovecot_->port()};
        return o;
    }
    std::size_t cached(const std::string& account, const std::string& folder) {
        std::lock_guard lock(folder_message_cache().mutex);
        auto found = folder_message_cache().entries.find({account, folder});
        return found == folder_message_cache().entries.end() ? 0 : found->second.messages.size();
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
    static inline core::Json uids_;
    static inline test::Spawned proxy_;
    static inline int proxy_port_ = 0;
    static inline std::filesystem::path log_path_;
};

const std::string kHeaders = " (UID FLAGS INTERNALDATE BODY.PEEK[HEADER.FIELDS (FROM TO SUBJECT)])";
const std::string kSizes = " (UID RFC822.SIZE)";
const std::string kBodies = " (UID INTERNALDATE X-GM-THRID BODY.PEEK[])";

TEST_F(GmailFolders, ListsFoldersAndReadsTheirMessagesAhead) {
    // Sent: three items, total 0, and the bodies read ahead on the same session.
    auto sent = tasks_.run(mail_folder(services_, "gmail", "sent"));
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_EQ(sent->folder, "sent");
    EXPECT_EQ(sent->status, "ok");
    EXPECT_EQ(sent->total, 0u);
    ASSERT_EQ(sent->items.size(), 3u);
    EXPECT_EQ(sent->items[0].subject, "Sent 2");
    EXPECT_EQ(sent->items[0].toName, "Bo");
    EXPECT_FALSE(sent->items[0].unread);
    auto first = wait_closed();
    ASSERT_TRUE(first);
    const auto newest_sent = uids("Sent", true);
    EXPECT_EQ(
        texts_of(*first),
        (std::vector<std::string>{"LIST \"\" \"*\"", "EXAMINE \"Sent\"", "UID SEARCH ALL",
                                  "UID FETCH " + set(newest_sent) + kHeaders,
                                  "UID FETCH " + set(newest_sent) + kSizes,
                                  "UID FETCH " + set(newest_sent) + kBodies, "LOGOUT", "CLOSED"}));
    {
        std::lock_guard lock(folder_message_cache().mutex);
        const auto& entry = folder_message_cache().entries.at({"gmail", "sent"});
        ASSERT_EQ(entry.messages.size(), 3u);
        const auto& m = entry.messages.at(newest_sent[0]);
        EXPECT_EQ(m.subject, "Sent 2");
        EXPECT_EQ(m.web_url, "https://mail.google.com/mail/?authuser=ana@x.test#all/" +
                                 hex_thread(newest_sent[0]));
        EXPECT_NE(entry.uidvalidity, 0u);
    }

    // A second listing finds everything cached: only LOGOUT after the listing.
    mark();
    ASSERT_TRUE(tasks_.run(mail_folder(services_, "gmail", "sent")));
    auto second = wait_closed();
    ASSERT_TRUE(second);
    EXPECT_EQ(texts_of(*second).end()[-3], "UID FETCH " + set(newest_sent) + kHeaders);
    EXPECT_EQ(texts_of(*second).end()[-2], "LOGOUT");

    // Spam: the 100 largest UIDs, largest first, total the unseen count, and
    // nothing in the folder marked seen.
    mark();
    auto spam = tasks_.run(mail_folder(services_, "gmail", "spam"));
    ASSERT_TRUE(spam) << spam.error();
    EXPECT_EQ(spam->total, 7u);
    ASSERT_EQ(spam->items.size(), 100u);
    const auto junk = uids("Junk", true);
    const std::vector<std::uint32_t> newest_junk(junk.begin(), junk.begin() + 100);
    auto third = wait_closed();
    ASSERT_TRUE(third);
    const auto spam_commands = texts_of(*third);
    ASSERT_GE(spam_commands.size(), 5u);
    EXPECT_EQ(spam_commands[1], "EXAMINE \"Junk\"");
    EXPECT_EQ(spam_commands[3], "UID SEARCH UNSEEN");
    EXPECT_EQ(spam_commands[4], "UID FETCH " + set(newest_junk) + kHeaders);
    EXPECT_EQ(cached("gmail", "spam"), 100u);
    auto unseen = tasks_.run([&]() -> asio::awaitable<std::size_t> {
        auto session = co_await imap_connect(blocking_, kUser, kPassword, direct());
        if (!session) co_return 0;
        (void)co_await imap_read_response(*session, "EXAMINE \"Junk\"");
        auto found = co_await imap_read_response(*session, "UID SEARCH UNSEEN");
        co_return found ? imap_search_uids(*found).size() : 0;
    }());
    EXPECT_EQ(unseen, 7u);

    // The read-ahead's budgets: a 5 MiB message skipped, one of exactly
    // 3,145,728 bytes and one of 2 MiB in one batch; nine of 2 MiB in 4, 4, 1.
    struct Sizes {
        const char* mailbox;
        std::vector<std::vector<std::uint32_t>> batches;
        std::size_t kept;
    };
    const auto sizes = uids("Sizes");
    const auto nine = uids("Nine", true);
    const std::vector<Sizes> cases = {
        {"Sizes", {{sizes[2], sizes[1]}}, 2},
        {"Nine",
         {{nine.begin(), nine.begin() + 4}, {nine.begin() + 4, nine.begin() + 8}, {nine[8]}},
         9},
    };
    for (const Sizes& c : cases) {
        mark();
        auto listed = uids(c.mailbox, true);
        auto done = tasks_.run([&]() -> asio::awaitable<std::string> {
            auto session = co_await imap_connect(blocking_, kUser, kPassword, services_.imap);
            if (!session) co_return session.error();
            auto examined =
                co_await imap_read_response(*session, "EXAMINE \"" + std::string(c.mailbox) + "\"");
            if (!examined) co_return examined.error();
            ReadAheadJob job{std::move(*session),         "gmail-4", kUser, c.mailbox,
                             imap_uidvalidity(*examined), listed};
            auto read = co_await imap_read_ahead(job);
            co_await imap_logout(job.session);
            co_return read ? "" : read.error();
        }());
        EXPECT_EQ(done, "") << c.mailbox;
        std::vector<std::string> want;
        want.push_back("EXAMINE \"" + std::string(c.mailbox) + "\"");
        want.push_back("UID FETCH " + set(listed) + kSizes);
        for (const auto& batch : c.batches) want.push_back("UID FETCH " + set(batch) + kBodies);
        want.push_back("LOGOUT");
        auto closed = wait_closed();
        ASSERT_TRUE(closed);
        auto got = texts_of(*closed);
        got.pop_back();  // CLOSED
        EXPECT_EQ(got, want) << c.mailbox;
        EXPECT_EQ(cached("gmail-4", c.mailbox), c.kept) << c.mailbox;
    }

    // A recreated mailbox has a new UIDVALIDITY: its entry is emptied.
    mark();
    ASSERT_TRUE(tasks_.run(mail_folder(services_, "gmail", "drafts")));
    ASSERT_TRUE(wait_closed());
    EXPECT_EQ(cached("gmail", "drafts"), 2u);
    auto again = seed({"recreate", "Drafts"});
    ASSERT_TRUE(again);
    mark();
    auto drafts = tasks_.run(mail_folder(services_, "gmail", "drafts"));
    ASSERT_TRUE(drafts) << drafts.error();
    ASSERT_EQ(drafts->items.size(), 1u);
    ASSERT_TRUE(wait_closed());
    std::lock_guard lock(folder_message_cache().mutex);
    const auto& entry = folder_message_cache().entries.at({"gmail", "drafts"});
    ASSERT_EQ(entry.messages.size(), 1u);
    EXPECT_EQ(entry.messages.begin()->second.subject, "Again");
}

TEST_F(GmailFolders, OpensMessagesFromTheCacheAndFromTheServer) {
    // A cached spam message answers before any command for it; the background
    // task then marks it seen on its own session.
    ASSERT_TRUE(tasks_.run(mail_folder(services_, "gmail", "spam")));
    ASSERT_TRUE(wait_closed());
    const std::uint32_t spam_uid = uids("Junk", true)[0];
    mark();
    auto cached = tasks_.run(mail_open(services_, "gmail", "spam", spam_uid));
    ASSERT_TRUE(cached) << cached.error();
    EXPECT_EQ(cached->subject, "Spam 249");
    for (const Command& c : commands())
        EXPECT_EQ(c.text.find("FETCH"), std::string::npos) << c.text;
    auto marked = wait_closed();
    ASSERT_TRUE(marked);
    EXPECT_EQ(texts_of(*marked), (std::vector<std::string>{"LIST \"\" \"*\"", "SELECT \"Junk\"",
                                                           "UID STORE " + std::to_string(spam_uid) +
                                                               " +FLAGS.SILENT (\\Seen)",
                                                           "LOGOUT", "CLOSED"}));

    // An uncached inbox message: SELECT INBOX, the partial FETCH, STORE and
    // LOGOUT; the snapshot's total one lower, once.
    const auto inbox = uids("INBOX");
    {
        std::lock_guard lock(gmail_inbox_cache().mutex);
        InboxSnapshot snapshot;
        snapshot.account = "gmail";
        snapshot.status = "ok";
        snapshot.total = 3;
        for (std::uint32_t uid : inbox) snapshot.items.push_back(unread_item(uid));
        gmail_inbox_cache().snapshots["gmail"] = snapshot;
    }
    (void)take_inbox_stale();
    for (int round = 0; round < 2; ++round) {
        mark();
        const std::size_t events = host_.events().size();
        auto opened = tasks_.run(mail_open(services_, "gmail", "inbox", inbox[0]));
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ(opened->subject, "Hello");
        EXPECT_EQ(opened->from_name, "Ana Silva");
        EXPECT_EQ(opened->to, (std::vector<std::string>{"bo@x.test", "c@x.test", "d@x.test"}));
        EXPECT_EQ(opened->message_id, "<Hello@x.test>");
        EXPECT_EQ(opened->web_url,
                  "https://mail.google.com/mail/?authuser=ana@x.test#all/" + hex_thread(inbox[0]));
        auto closed = wait_closed();
        ASSERT_TRUE(closed);
        const std::string uid = std::to_string(inbox[0]);
        EXPECT_EQ(texts_of(*closed),
                  (std::vector<std::string>{
                      "SELECT INBOX",
                      "UID FETCH " + uid + " (UID INTERNALDATE X-GM-THRID BODY.PEEK[]<0.12582912>)",
                      "UID STORE " + uid + " +FLAGS.SILENT (\\Seen)", "LOGOUT", "CLOSED"}));
        auto event = host_.wait_for("mail-inbox", 5s, events);
        ASSERT_TRUE(event);
        EXPECT_EQ(event->payload["total"], 2) << "round " << round;
        EXPECT_TRUE(take_inbox_stale());
    }

    // Sent: EXAMINE, no STORE, no event.
    const std::size_t events = host_.events().size();
    mark();
    auto sent = tasks_.run(mail_open(services_, "gmail", "sent", uids("Sent")[0]));
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_EQ(sent->subject, "Sent 0");
    auto closed = wait_closed();
    ASSERT_TRUE(closed);
    const auto sent_commands = texts_of(*closed);
    EXPECT_EQ(sent_commands[1], "EXAMINE \"Sent\"");
    EXPECT_EQ(sent_commands[3], "LOGOUT");
    EXPECT_EQ(host_.events().size(), events);

    // A UID the folder does not hold: "api: not found", dropped without LOGOUT.
    mark();
    EXPECT_EQ(tasks_.run(mail_open(services_, "gmail", "spam", 99999)),
              std::unexpected(std::string("api: not found")));
    closed = wait_closed();
    ASSERT_TRUE(closed);
    EXPECT_EQ(texts_of(*closed).end()[-2],
              "UID FETCH 99999 (UID INTERNALDATE X-GM-THRID BODY.PEEK[]<0.12582912>)");

    // Without the app password: "reconnect" even for a word that is no folder.
    EXPECT_EQ(tasks_.run(mail_folder(services_, "gmail", "inbox")),
              std::unexpected(std::string("api: unknown folder")));
    ASSERT_TRUE(secrets_->delete_secret("gmail-app-password"));
    EXPECT_EQ(tasks_.run(mail_folder(services_, "gmail", "inbox")),
              std::unexpected(std::string("reconnect")));
    EXPECT_EQ(tasks_.run(mail_open(services_, "gmail", "inbox", inbox[1])),
              std::unexpected(std::string("reconnect")));
}

}  // namespace
}  // namespace tovel::mail
