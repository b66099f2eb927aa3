// The IMAP session against a real server: Debian's dovecot, started from a
// configuration of the test's own on a loopback port, its mailbox seeded
// with Python's imaplib.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "mail/imap.h"
#include "mail/testing/dovecot.h"
#include "mail/testing/tls_peer.h"
#include "tests/support/programs.h"
#include "tests/support/temp_env.h"

namespace tovel::mail {
namespace {

using namespace std::chrono_literals;
constexpr const char* kUser = "ana@x.test";
constexpr const char* kPassword = "app-password-1";
constexpr int kBigMib = 14;

class Dovecot : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        server_ = new testing::DovecotServer(kUser, kPassword);
        if (!server_->ready()) return;
        const auto& certs = testing::test_certs();
        auto seeded = test::run_program({"/usr/bin/python3", TOVEL_MAIL_SERVERS "/imap_seed.py",
                                         std::to_string(server_->port()), certs.ca.string(), kUser,
                                         kPassword, std::to_string(kBigMib)},
                                        {}, "", 120s);
        if (seeded) {
            std::istringstream lines(*seeded);
            for (std::uint32_t uid; lines >> uid;) uids_.push_back(uid);
        }
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override { ASSERT_EQ(uids_.size(), 4u) << "dovecot did not start or seed"; }

    ImapOptions options() const {
        ImapOptions o;
        o.server = {"127.0.0.1", server_->port()};
        return o;
    }

    test::ScopedEnv ca_{"TOVEL_TEST_MAIL_CA", testing::test_certs().ca.string()};
    asio::thread_pool blocking_{2};
    static inline testing::DovecotServer* server_ = nullptr;
    static inline std::vector<std::uint32_t> uids_;
};

TEST_F(Dovecot, ASessionListsSearchesAndFetches) {
    auto result = testing::run_task(blocking_, [&]() -> asio::awaitable<std::string> {
        auto session = co_await imap_connect(blocking_, kUser, kPassword, options());
        if (!session) co_return "connect: " + session.error();
        EXPECT_EQ(session->tag, 1u);  // the LOGIN was D1

        auto list = co_await imap_read_response(*session, "LIST \"\" \"*\"");
        EXPECT_EQ(session->tag, 2u);
        if (!list) co_return "LIST: " + list.error();
        EXPECT_NE(list->find("INBOX"), std::string::npos) << *list;

        auto examine = co_await imap_read_response(*session, "EXAMINE " + *imap_quote("INBOX"));
        if (!examine) co_return "EXAMINE: " + examine.error();
        EXPECT_NE(examine->find("4 EXISTS"), std::string::npos) << *examine;

        auto unseen = co_await imap_read_response(*session, "UID SEARCH UNSEEN");
        if (!unseen) co_return "SEARCH: " + unseen.error();
        EXPECT_EQ(imap_search_uids(*unseen),
                  (std::vector<std::uint32_t>{uids_[0], uids_[2], uids_[3]}));

        const std::vector<std::uint32_t> small(uids_.begin(), uids_.begin() + 3);
        auto fetched = co_await imap_read_response(
            *session,
            "UID FETCH " + imap_uid_set(small) +
                " (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER.FIELDS (SUBJECT FROM)] "
                "BODY.PEEK[])");
        if (!fetched) co_return "FETCH: " + fetched.error();
        const auto records = imap_fetch_records(*fetched);
        EXPECT_EQ(records.size(), 3u);
        const char* subjects[] = {"First", "Second (seen)", "Third"};
        for (std::size_t i = 0; i < records.size() && i < 3; ++i) {
            EXPECT_EQ(fetch_item_u32(records[i], "UID"), small[i]);
            auto header = fetch_item_text(records[i], "BODY[HEADER.FIELDS");
            EXPECT_TRUE(header &&
                        header->find(std::string("Subject: ") + subjects[i]) != std::string::npos);
            auto body = fetch_item_bytes(records[i], "BODY[]");
            EXPECT_TRUE(body && body->find("From: Ana Silva <ana@x.test>") == 0);
            EXPECT_EQ(fetch_item_text(records[i], "INTERNALDATE"), "21-Dec-2026 10:00:00 +0000");
            EXPECT_GT(fetch_item_u32(records[i], "RFC822.SIZE").value_or(0), 0u);
            const ImapValue* flags = find_fetch_item(records[i], "FLAGS");
            EXPECT_TRUE(flags && flags->kind == ImapValue::Kind::list);
            const bool seen = flags && std::ranges::find(flags->items, ImapValue::atom("\\Seen")) !=
                                           flags->items.end();
            EXPECT_EQ(seen, i == 1);
        }

        // The big message's bytes are refused at their announcement.
        auto big = co_await imap_read_response(
            *session, "UID FETCH " + std::to_string(uids_[3]) + " BODY.PEEK[]");
        EXPECT_EQ(big, std::unexpected(std::string("api: answer too large")));
        co_return "";
    }());
    EXPECT_EQ(result, "");
}

TEST_F(Dovecot, RefusalsAndLogout) {
    auto result = testing::run_task(blocking_, [&]() -> asio::awaitable<std::string> {
        auto bad = co_await imap_connect(blocking_, kUser, "wrong", options());
        EXPECT_EQ(bad ? std::string("logged in") : bad.error(), "badPassword");

        auto session = co_await imap_connect(blocking_, kUser, kPassword, options());
        if (!session) co_return "connect: " + session.error();
        auto missing = co_await imap_read_response(*session, "EXAMINE " + *imap_quote("Nowhere"));
        EXPECT_TRUE(!missing && missing.error().starts_with("api: NO "))
            << (missing ? *missing : missing.error());
        auto logout = co_await imap_read_response(*session, "LOGOUT");
        if (!logout) co_return "LOGOUT: " + logout.error();
        EXPECT_NE(logout->find("* BYE"), std::string::npos);
        co_return "";
    }());
    EXPECT_EQ(result, "");
}

}  // namespace
}  // namespace tovel::mail
