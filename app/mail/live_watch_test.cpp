// The live watch against a scripted IMAP server: what only a misbehaving or
// vanishing server shows (a refused IDLE, a close during IDLE) and the delays
// between connections, told by a sleep that only records them.
#include "mail/live_watch.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/secrets.h"
#include "mail/gmail_connect.h"
#include "mail/inbox.h"
#include "mail/testing/tls_peer.h"
#include "platform/fake/credentials.h"
#include "settings/store.h"
#include "tests/support/fake_host.h"
#include "tests/support/temp_env.h"

namespace tovel::mail {
namespace {

using namespace std::chrono_literals;

// Greets, takes LOGIN and EXAMINE; true when the IDLE line came next.
bool up_to_idle(testing::PeerSession& peer) {
    peer.send("* OK ready\r\n");
    if (!peer.read_line()) return false;
    peer.send("D1 OK logged in\r\n");
    if (!peer.read_line()) return false;
    peer.send("* 4 EXISTS\r\nD2 OK [READ-ONLY] done\r\n");
    auto idle = peer.read_line();
    return idle && *idle == "D3 IDLE\r\n";
}

class LiveWatch : public ::testing::Test {
  protected:
    void SetUp() override {
        settings_->change([](settings::Settings& s) { s.mailAccounts.gmail = "ana@x.test"; });
        ASSERT_TRUE(secrets_->write_secret("gmail-app-password", "pw"));
        std::lock_guard lock(watched_accounts().mutex);
        watched_accounts().ids = {"gmail"};
        (void)take_watch_arrival();
    }
    // Runs the watch to its end; the sleep records each delay and, at the
    // `last` one, removes the account.
    void watch(testing::TlsPeer& peer, std::size_t last) {
        services_.imap.server = {"127.0.0.1", peer.port()};
        LiveWatchOptions options;
        options.cycle = 300ms;
        options.sleep = [this, last](std::chrono::milliseconds delay) -> asio::awaitable<void> {
            delays_.push_back(std::chrono::duration_cast<std::chrono::seconds>(delay).count());
            if (delays_.size() == last)
                settings_->change([](settings::Settings& s) { s.mailAccounts.gmail.clear(); });
            co_return;
        };
        tasks_.run(testing::ended(gmail_live_watch(services_, "gmail", options)));
        std::lock_guard lock(watched_accounts().mutex);
        EXPECT_TRUE(watched_accounts().ids.empty());
    }
    std::string program_log() const { return test::read_file(core::local_dir() / "tovel.log"); }
    std::size_t count(const std::string& text) const {
        const std::string log = program_log();
        std::size_t n = 0;
        for (std::size_t at = 0; (at = log.find(text, at)) != std::string::npos; at += text.size())
            ++n;
        return n;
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
    std::vector<long> delays_;
};

TEST_F(LiveWatch, ARefusedIdleIsRetriedLaterAndARemovedAccountEndsTheWatch) {
    testing::TlsPeer peer([](testing::PeerSession& s) {
        if (up_to_idle(s)) s.send("D3 NO IDLE is not offered\r\n");
        s.hold();
    });
    watch(peer, 1);
    EXPECT_EQ(delays_, (std::vector<long>{15}));
    EXPECT_NE(program_log().find(
                  "mail: gmail live watch failed (api: D3 NO IDLE is not offered), again in 15s"),
              std::string::npos);
    // Removed while waiting: no second connection.
    EXPECT_EQ(peer.connections(), 1);
}

TEST_F(LiveWatch, AServerThatClosesDuringIdleIsTriedWithGrowingDelays) {
    testing::TlsPeer peer([](testing::PeerSession& s) {
        if (up_to_idle(s)) s.send("+ idling\r\n");
    });
    watch(peer, 7);
    EXPECT_EQ(delays_, (std::vector<long>{15, 30, 60, 120, 240, 300, 300}));
    EXPECT_EQ(count("mail: gmail live watch failed (offline), again in 15s"), 1u);
    EXPECT_EQ(count("mail: gmail live watch failed (offline), again in 300s"), 2u);
    EXPECT_EQ(peer.connections(), 7);
}

TEST_F(LiveWatch, OnlyAGrownCountIsAnArrivalAndCyclesGoOnUnderTheNextTag) {
    std::atomic<bool> next_idle{false};
    testing::TlsPeer peer([&](testing::PeerSession& s) {
        if (!up_to_idle(s)) return;
        s.send("* 2 EXPUNGE\r\n+ idling\r\n* 3 EXPUNGE\r\n* 2 FETCH (FLAGS (\\Seen))\r\n");
        s.send("* 5 EXISTS\r\n");
        auto done = s.read_line();
        if (!done || *done != "DONE\r\n") return;
        s.send("* 6 EXISTS\r\nD3 OK IDLE terminated\r\n");
        auto again = s.read_line();
        next_idle = again && *again == "D4 IDLE\r\n";
    });
    watch(peer, 1);
    EXPECT_TRUE(next_idle);
    // The count that came after DONE is the completion's, not an IDLE line.
    EXPECT_EQ(count("mail: gmail live watch: something arrived"), 1u);
    EXPECT_TRUE(take_watch_arrival());
    EXPECT_EQ(count("mail: gmail live watch on"), 1u);
}

TEST_F(LiveWatch, MissingCredentialsAreRetriedLikeAnyFailure) {
    ASSERT_TRUE(secrets_->delete_secret("gmail-app-password"));
    testing::TlsPeer peer([](testing::PeerSession& s) { s.hold(); });
    watch(peer, 2);
    EXPECT_EQ(delays_, (std::vector<long>{15, 30}));
    EXPECT_EQ(count("mail: gmail live watch failed (reconnect), again in 15s"), 1u);
    EXPECT_EQ(peer.connections(), 0);
}

}  // namespace
}  // namespace tovel::mail
