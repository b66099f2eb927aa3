#include "mail/imap.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "core/secrets.h"
#include "mail/accounts.h"
#include "mail/testing/tls_peer.h"
#include "platform/fake/credentials.h"
#include "settings/store.h"
#include "tests/support/loopback_server.h"
#include "tests/support/programs.h"
#include "tests/support/temp_env.h"

namespace tovel::mail {
namespace {

using namespace std::chrono_literals;
using testing::PeerSession;
using testing::run_task;
using testing::TlsPeer;
using V = ImapValue;

std::optional<V> parse(std::string_view text) {
    std::size_t at = 0;
    return imap_parse_value(text, at);
}

TEST(ImapParse, ReadsTokensByTheTable) {
    struct Case {
        std::string input;
        std::optional<V> want;
    };
    const std::vector<Case> cases = {
        {"  FLAGS", V::atom("FLAGS")},
        {"12)", V::atom("12")},
        {R"("a \"q\" and \\ b")", V::bytes(R"(a "q" and \ b)")},
        {R"("cut off)", V::bytes("cut off")},
        {"NIL", V::bytes("")},
        {"nIl", V::bytes("")},
        {"NILS", V::atom("NILS")},
        {"{5}\r\nhello rest", V::bytes("hello")},
        {"{+5}\nhello", V::bytes("hello")},
        {"{0}\r\n", V::bytes("")},
        {"{9}\r\nshort", V::bytes("short")},
        {"{x}\r\nabc", std::nullopt},
        {"{5", std::nullopt},
        {"(\\Seen \\Flagged)", V::list({V::atom("\\Seen"), V::atom("\\Flagged")})},
        {"(a (b c) \r\n d)",
         V::list({V::atom("a"), V::list({V::atom("b"), V::atom("c")}), V::atom("d")})},
        {"(a b", std::nullopt},
        {"BODY[HEADER.FIELDS (SUBJECT FROM)] {3}", V::atom("BODY[HEADER.FIELDS (SUBJECT FROM)]")},
        {"BODY[]<0> x", V::atom("BODY[]<0>")},
        {")\rX", V::atom("X")},
        {"   ", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse(c.input), c.want) << c.input;

    // The cursor moves past what was read.
    std::size_t at = 0;
    const std::string_view two = "{3}\r\nabc NIL";
    EXPECT_EQ(imap_parse_value(two, at), V::bytes("abc"));
    EXPECT_EQ(at, 8u);
    EXPECT_EQ(imap_parse_value(two, at), V::bytes(""));
    EXPECT_EQ(imap_parse_value(two, at), std::nullopt);
}

TEST(ImapFetch, ReadsRecordsAndTheirItems) {
    const std::string answer =
        "* 3 FETCH (UID 12 FLAGS (\\Seen) BODY[] {5}\r\nhello)\r\n"
        "* OK [HIGHESTMODSEQ 4] noise\r\n"
        "* 4 FETCH (uid 13 rfc822.size 2048 BODY[]<0> {3}\r\nabc \"UID\" 99 INTERNALDATE "
        "\"21-Dec-2026 10:00:00 +0000\" BODY[HEADER.FIELDS (SUBJECT)] {11}\r\nSubject: x\n odd)\r\n"
        "* 5 FETCH (UID +14 FLAGS ())\r\n"
        "* 6 FETCH (UID 15";
    const auto records = imap_fetch_records(answer);
    ASSERT_EQ(records.size(), 3u);

    const FetchRecord& first = records[0];
    ASSERT_EQ(first.size(), 6u);
    EXPECT_EQ(first[1], V::atom("12"));
    EXPECT_EQ(first[3], V::list({V::atom("\\Seen")}));
    EXPECT_EQ(first[5], V::bytes("hello"));
    EXPECT_EQ(fetch_item_u32(first, "UID"), 12u);
    EXPECT_EQ(fetch_item_bytes(first, "BODY[]"), "hello");
    EXPECT_EQ(fetch_item_bytes(first, "FLAGS"), std::nullopt);  // a list

    const FetchRecord& second = records[1];
    EXPECT_EQ(fetch_item_u32(second, "UID"), 13u);  // lower-case names
    EXPECT_EQ(fetch_item_u32(second, "RFC822.SIZE"), 2048u);
    EXPECT_EQ(fetch_item_bytes(second, "BODY[]"), "abc");  // BODY[]<0>
    EXPECT_EQ(fetch_item_text(second, "INTERNALDATE"), "21-Dec-2026 10:00:00 +0000");
    EXPECT_EQ(fetch_item_text(second, "BODY[HEADER.FIELDS"), "Subject: x\n");
    // A quoted name never matches, and the odd last value is never a name.
    EXPECT_EQ(find_fetch_item(second, "ODD"), nullptr);
    EXPECT_EQ(second.back(), V::atom("odd"));
    EXPECT_EQ(fetch_item_u32(records[2], "UID"), 14u);
    EXPECT_EQ(fetch_item_u32(records[2], "FLAGS"), std::nullopt);
    EXPECT_EQ(fetch_item_u32(records[2], "X-GM-THRID"), std::nullopt);
}

TEST(ImapText, QuotesSetsAndSearches) {
    EXPECT_EQ(imap_quote("plain"), "\"plain\"");
    EXPECT_EQ(imap_quote(R"(say "hi" \ bye)"), R"("say \"hi\" \\ bye")");
    for (std::string bad : {std::string("a\rb"), std::string("a\nb"), std::string("a\0b", 3)}) {
        auto quoted = imap_quote(bad);
        ASSERT_FALSE(quoted);
        EXPECT_TRUE(quoted.error().starts_with("api: "));
    }
    const std::uint32_t uids[] = {4, 9, 4000000000u};
    EXPECT_EQ(imap_uid_set(uids), "4,9,4000000000");
    EXPECT_EQ(imap_uid_set({}), "");
    EXPECT_EQ(imap_search_uids("* SEARCH 4 9 x 7\r\n"), (std::vector<std::uint32_t>{4, 9, 7}));
    EXPECT_EQ(imap_search_uids("* SEARCH\r\n"), std::vector<std::uint32_t>{});
    EXPECT_EQ(imap_search_uids("* SEARCH 1 2\r\n* OK x 5\r\n* SEARCH 3\n* SEARCH 99999999999"),
              (std::vector<std::uint32_t>{1, 2, 3}));
}

TEST(ImapCredentials, NeedAnAddressAndAPassword) {
    test::TempEnv env;
    settings::SettingsStore store(settings::Settings{});
    platform::fake::FakeCredentials credentials;
    secrets::Secrets secrets(credentials);
    (void)save_mail_account(store, nullptr, "gmail-2", "bo@x.com");
    EXPECT_EQ(gmail_credentials(store, secrets, "gmail-2"),
              std::unexpected(std::string("reconnect")));
    ASSERT_TRUE(secrets.write_secret("gmail-app-password-2", "pw"));
    auto found = gmail_credentials(store, secrets, "gmail-2");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->address, "bo@x.com");
    EXPECT_EQ(found->app_password, "pw");
    ASSERT_TRUE(secrets.write_secret("gmail-app-password", "pw"));
    EXPECT_EQ(gmail_credentials(store, secrets, "gmail"),
              std::unexpected(std::string("reconnect")));
}

// A scripted IMAP server: greets, takes LOGIN, then answers each command in turn.
class ImapScript : public ::testing::Test {
  protected:
    test::ScopedEnv ca_{"TOVEL_TEST_MAIL_CA", testing::test_certs().ca.string()};
    asio::thread_pool blocking_{2};

    // Runs `command` after a good login against a peer that answers it with
    // `answer`; the command's result, or the connect's error.
    std::expected<std::string, std::string> run(std::string answer, std::string command = "NOOP",
                                                std::chrono::milliseconds line_limit = 5s,
                                                std::string greeting = "* OK ready\r\n") {
        heard_.clear();
        TlsPeer peer([&](PeerSession& s) {
            s.send(greeting);
            auto login = s.read_line();
            if (!login) return;
            heard_.push_back(*login);
            s.send("D1 OK logged in\r\n");
            auto line = s.read_line();
            if (!line) return;
            heard_.push_back(*line);
            s.send(answer);
            s.hold();
        });
        ImapOptions options;
        options.server = {"127.0.0.1", peer.port()};
        options.line_limit = line_limit;
        return run_task(
            blocking_, [&]() -> asio::awaitable<std::expected<std::string, std::string>> {
                auto session = co_await imap_connect(blocking_, "ana@x.com", "pass \"w\\", options);
                if (!session) co_return std::unexpected("connect: " + session.error());
                EXPECT_EQ(session->tag, 1u);
                auto got = co_await imap_read_response(*session, command);
                EXPECT_EQ(session->tag, 2u);
                co_return got;
            }());
    }
    std::vector<std::string> heard_;
};

TEST_F(ImapScript, TagsLoginD1AndTheNextD2) {
    auto got = run("* 1 FETCH (UID 7 BODY[] {5}\r\nhi\r\n!)\r\n* SEARCH 7\r\nD2 OK done\r\n",
                   "UID FETCH 7 BODY[]");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, "* 1 FETCH (UID 7 BODY[] {5}\r\nhi\r\n!)\r\n* SEARCH 7\r\n");
    ASSERT_EQ(heard_.size(), 2u);
    EXPECT_EQ(heard_[0], "D1 LOGIN \"ana@x.com\" \"pass \\\"w\\\\\"\r\n");
    EXPECT_EQ(heard_[1], "D2 UID FETCH 7 BODY[]\r\n");
}

TEST_F(ImapScript, AnswersByTheTable) {
    const std::string big_literal =
        "* 1 FETCH (BODY[] {" + std::to_string(kImapAnswerLimit) + "}\r\n";
    const std::string endless = "* " + std::string(2 * 1024 * 1024, 'x');
    struct Case {
        const char* name;
        std::string answer;
        std::expected<std::string, std::string> want;
    };
    const std::vector<Case> cases = {
        {"NO to another command", "D2 NO [NONEXISTENT] Mailbox doesn't exist\r\n",
         std::unexpected("api: NO [NONEXISTENT] Mailbox doesn't exist")},
        {"BAD", "D2 BAD Error in IMAP command\r\n",
         std::unexpected("api: BAD Error in IMAP command")},
        {"lines of another tag are data", "D1 OK late\r\nD2OK\r\nD2 OK\r\n",
         "D1 OK late\r\nD2OK\r\n"},
        {"a literal beyond the limit, before its bytes", big_literal,
         std::unexpected("api: answer too large")},
        {"the stream ends", "* 1 EXISTS\r\n", std::unexpected("offline")},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.answer), c.want) << c.name;
}

TEST_F(ImapScript, LimitsAndStalls) {
    // A literal whose bytes stop coming, and a line that never ends.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run("* 1 FETCH (BODY[] {10}\r\nabc", "NOOP", 300ms),
              std::unexpected(std::string("offline")));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_EQ(run("* 1 EXISTS", "NOOP", 300ms), std::unexpected(std::string("offline")));
    EXPECT_EQ(kImapLineLimit, 30s);
    EXPECT_EQ(kImapAnswerLimit, 13'631'488u);
    EXPECT_EQ(ImapOptions{}.line_limit, 30s);
}

TEST_F(ImapScript, LinesCountAgainstTheLimitAsTheyArrive) {
    // Lines without literals, and a line without end, stop at the limit
    // instead of growing without bound.
    heard_.clear();
    TlsPeer peer([&](PeerSession& s) {
        s.send("* OK ready\r\n");
        if (!s.read_line()) return;
        s.send("D1 OK\r\n");
        if (!s.read_line()) return;
        const std::string block(256 * 1024, 'x');
        s.send("* ");
        for (int i = 0; i < 60; ++i) s.send(block);  // 15 MiB, no line end
        s.hold();
    });
    ImapOptions options;
    options.server = {"127.0.0.1", peer.port()};
    auto got =
        run_task(blocking_, [&]() -> asio::awaitable<std::expected<std::string, std::string>> {
            auto session = co_await imap_connect(blocking_, "a@x", "p", options);
            if (!session) co_return std::unexpected(session.error());
            co_return co_await imap_read_response(*session, "NOOP");
        }());
    EXPECT_EQ(got, std::unexpected(std::string("api: answer too large")));
}

TEST_F(ImapScript, GreetingAndLoginFailures) {
    EXPECT_EQ(run("", "NOOP", 5s, "* BYE go away  \r\n"),
              std::unexpected(std::string("connect: api: * BYE go away")));
    // A refused login is a bad password.
    TlsPeer refusing([](PeerSession& s) {
        s.send("* OK ready\r\n");
        if (s.read_line()) s.send("D1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n");
        s.hold();
    });
    ImapOptions options;
    options.server = {"127.0.0.1", refusing.port()};
    auto login = run_task(blocking_, [&]() -> asio::awaitable<std::string> {
        auto session = co_await imap_connect(blocking_, "a@x", "p", options);
        co_return session ? std::string("logged in") : session.error();
    }());
    EXPECT_EQ(login, "badPassword");
    // A search word with a line break never reaches the server.
    auto sneaky = run_task(blocking_, [&]() -> asio::awaitable<std::string> {
        auto session = co_await imap_connect(blocking_, "a@x\r\nD9 DELETE INBOX", "p", options);
        co_return session ? std::string("logged in") : session.error();
    }());
    EXPECT_TRUE(sneaky.starts_with("api: ")) << sneaky;
    EXPECT_EQ(refusing.connections(), 1);
}

}  // namespace
}  // namespace tovel::mail
